// SPDX-License-Identifier: Apache-2.0
#include "bench_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Gives the benchmark its sleeps, process figures read from /proc, child process control and small
// file helpers. The /proc readers build their paths with ProcPath and take one snapshot per call,
// so a caller measures a span by subtracting two readings. Spawn leaves a child that must be
// waited for: WaitExit polls for its end, EndProcess adds signals, and RunCapture does the whole
// round from start to exit status.
void SleepMs(double ms) {
    if (ms <= 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    // For 1500.5 ms, tv_sec is 1 and the remaining 500.5 ms become 500500000 ns.
    ts.tv_nsec = static_cast<long>((ms - ts.tv_sec * 1000.0) * 1e6);
    // nanosleep stores the unslept time back into ts, so a signal does not shorten the total
    // sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {

std::string ProcPath(pid_t pid, const char* what) {
    return (pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid)) + "/" + what;
}

}  // namespace

std::map<std::string, long> ProcStatus(pid_t pid) {
    std::map<std::string, long> fields;
    std::ifstream in(ProcPath(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const char* value = line.c_str() + colon + 1;
        char* end = nullptr;
        long v = strtol(value, &end, 10);
        // strtol stops before the unit, so "VmRSS: 1234 kB" is stored as 1234; a value that does
        // not begin with a number, such as the State letter, leaves end at value and is skipped.
        if (end != value) fields[line.substr(0, colon)] = v;
    }
    return fields;
}

int CountFds(pid_t pid) {
    DIR* dir = opendir(ProcPath(pid, "fd").c_str());
    if (dir == nullptr) return -1;
    int n = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    // The directory's own descriptor is counted when the process reads its own table.
    return pid == 0 ? n - 1 : n;
}

long ContextSwitches(pid_t pid) {
    std::string task = ProcPath(pid, "task");
    DIR* dir = opendir(task.c_str());
    if (dir == nullptr) return -1;
    long total = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // A thread that ended since the folder was listed has no file to open and adds nothing.
        std::ifstream in(task + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line)) {
            // The comparison is anchored at the line's start, so the nonvoluntary line does not
            // match here.
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) {
                total += strtol(line.c_str() + 24, nullptr, 10);
            } else if (line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0) {
                total += strtol(line.c_str() + 27, nullptr, 10);
            }
        }
    }
    closedir(dir);
    return total;
}

double CpuSeconds(pid_t pid) {
    std::string text = ReadText(ProcPath(pid, "stat"));
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Skipping two characters passes the parenthesis and the blank after it, which puts field 3
    // first in the stream.
    std::istringstream in(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Field 3 is the state; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && (in >> field); ++i) {
        if (i == 14) utime = strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = strtoull(field.c_str(), nullptr, 10);
    }
    // The kernel counts these in clock ticks: at 100 ticks per second, 250 ticks give 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long CpuNs(pid_t pid) {
    std::string task = ProcPath(pid, "task");
    DIR* dir = opendir(task.c_str());
    if (dir == nullptr) return -1;
    long long total = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // The first number in schedstat is the time on the CPU; strtoll stops at the blank after
        // it, and the empty text of a vanished thread counts as 0.
        total += strtoll(ReadText(task + "/" + e->d_name + "/schedstat").c_str(), nullptr, 10);
    }
    closedir(dir);
    return total;
}

pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd,
            const std::vector<std::string>& env_extra) {
    // The argument array is built before the fork, so the child does not have to allocate memory
    // for it; its pointers refer to the strings in argv.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null_fd = open("/dev/null", O_RDWR);
    dup2(in_fd >= 0 ? in_fd : null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    // Without this the child would inherit the parent's pipe ends, and a reader waiting for end of
    // file could hang while the child lives.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // putenv keeps the pointer itself; the strings in env_extra last until execvp replaces the
    // process.
    for (const std::string& e : env_extra) putenv(const_cast<char*>(e.c_str()));
    execvp(args[0], args.data());
    // Reached when execvp fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
}

bool WaitExit(pid_t pid, int timeout_ms, int* status) {
    BenchClock::time_point start = BenchClock::now();
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            if (status != nullptr) *status = st;
            return true;
        }
        // An error such as ECHILD means there is no such child left to wait for, so it counts as
        // ended and *status stays untouched.
        if (r < 0 && errno != EINTR) return true;
        // Checked after waitpid, so a timeout of 0 still probes once.
        if (MsSince(start) >= timeout_ms) return false;
        SleepMs(2);
    }
}

void EndProcess(pid_t pid, int term_wait_ms) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (WaitExit(pid, term_wait_ms)) return;
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
}

std::string RunCapture(const std::vector<std::string>& argv, int* exit_status) {
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    pid_t pid = Spawn(argv, -1, fds[1], -1);
    // The parent's own write end must go first, or the read loop below would not see end of file.
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    // Waiting comes after the output is drained, since a child blocked on a full pipe could not
    // exit.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and is reported as -1.
    if (exit_status != nullptr) *exit_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string SelfDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    // readlink adds no terminator, which is why one byte of buf was held back.
    buf[n] = '\0';
    std::string path = buf;
    return path.substr(0, path.rfind('/'));
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // Copying until end of file also works for /proc files, whose reported size is 0; a file that
    // cannot be opened gives an empty string.
    all << in.rdbuf();
    return all.str();
}

long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}
