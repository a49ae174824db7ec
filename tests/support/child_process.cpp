// SPDX-License-Identifier: Apache-2.0
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

// Starts a program with posix_spawn, its output and error tied to two pipes, and gathers both into
// strings. Nothing reads in the background: the pipes are drained only inside the waits, so a
// child that writes much stalls on a full pipe until a wait runs. WaitExit uses the same loop and
// then collects the exit status; from then on Signal and the destructor leave the pid alone, since
// it may belong to another process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads at most 4096 bytes a call; the next poll reports what is left. End of stream or a read
// error closes the descriptor and sets it to -1, which poll ignores.
void Drain(const struct pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
    } else {
        CloseFd(fd);
    }
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_exited) {
        kill(m_pid, SIGKILL);
        int status;
        waitpid(m_pid, &status, 0);
    }
    CloseFd(m_out);
    CloseFd(m_err);
}

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int stdin_fd,
                         bool stop_signals_blocked) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv_text = {path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must be complete by now: a later insertion could
    // move the strings.
    for (std::string& a : argv_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.push_back(*e);
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (stop_signals_blocked) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGINT);
        posix_spawnattr_setsigmask(&attr, &blocked);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    }
    int rc = posix_spawn(&m_pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (stdin_fd < 0 && in >= 0) close(in);
    // The parent's copies of the write ends must go, or the reads would never see the end of the
    // stream after the child's exit.
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
    if (rc != 0) m_pid = -1;
    return rc == 0;
}

bool ChildProcess::WaitForOutput(const std::function<bool()>& cond, int timeout_ms) {
    Clock::time_point start = Clock::now();
    for (;;) {
        if (cond()) return true;
        long left = timeout_ms - MsSince(start);
        if (left <= 0 || (m_out < 0 && m_err < 0)) return cond();
        struct pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        // Waits at most 100 ms at a time, so a condition that does not depend on the output is
        // looked at again too.
        if (poll(fds, 2, static_cast<int>(left < 100 ? left : 100)) < 0) return cond();
        Drain(fds[0], m_out, out);
        Drain(fds[1], m_err, err);
    }
}

bool ChildProcess::WaitForStdout(const std::string& part, int timeout_ms) {
    return WaitForOutput([&] { return out.find(part) != std::string::npos; }, timeout_ms);
}

bool ChildProcess::WaitExit(int timeout_ms) {
    if (m_pid <= 0) return false;
    Clock::time_point start = Clock::now();
    // A condition that never holds makes this read until both streams end or the time is up; the
    // exit status is asked for only after that.
    WaitForOutput([] { return false; }, timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exited = true;
            // A child ended by SIGKILL, number 9, gives 137.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (MsSince(start) >= timeout_ms) return false;
        usleep(10 * 1000);
    }
}

void ChildProcess::Signal(int sig) {
    if (m_pid > 0 && !m_exited) kill(m_pid, sig);
}
