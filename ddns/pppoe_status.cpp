// SPDX-License-Identifier: Apache-2.0
#include "pppoe_status.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PFHelper.h"
#include "ddns_wait.h"
#include "pf_log.h"

namespace {

// Logged as the lines of BaseDdns::IsPPPoEEnable, whose answer this is.
const char kFile[] = "base_ddns";

const char kPppoeFile[] = "/tmp/pppoe-status.txt";
const char kPppoeProgram[] = "/usr/sbin/pppoe-status";
// The command answers at once on a device; one that hangs must not hold a bind for ever.
const int kPppoeWaitMs = 3000;
// Whether the last look at the status file found something planted there, so that it is
// logged once and not at every bind.
std::atomic<bool> g_statusFileRefused{false};

// A descriptor on the status file, opened without following a link, or -1 when what stands at
// its path is not a plain file of this process's own (a link, a pipe, a device, a file of
// another user or with a second name): the library runs as root, and truncating or writing
// through such a thing would reach a file it was never meant to touch.
int OpenStatusFile(int flags) {
    int fd = open(kPppoeFile, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EISDIR) return -1;
    struct stat st;
    bool own = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
               st.st_uid == geteuid();
    if (own) {
        g_statusFileRefused.store(false);
        return fd;
    }
    if (fd >= 0) close(fd);
    if (!g_statusFileRefused.exchange(true)) {
        PF_LOG(PF_LOG_WARN, kFile, "IsPPPoEEnable",
               "%s is not a plain file of this process, left alone", kPppoeFile);
    }
    errno = ELOOP;
    return -2;
}

// Reaps the status command; one that outlives kPppoeWaitMs or the client's run is killed.
// False when it had to be killed.
bool WaitForCommand(pid_t pid, const std::atomic<bool>& run) {
    uint32_t start = CPFHelper::GetTickCount();
    unsigned int pauseMs = 1;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        // ECHILD: an application that ignores SIGCHLD has it reaped by the kernel.
        if (done != 0) return true;
        if (!run || RemainingMs(start, kPppoeWaitMs) == 0) break;
        // Short pauses first: the command usually ends within a few milliseconds.
        CPFHelper::Sleep(pauseMs);
        if (pauseMs < 32) pauseMs *= 2;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
}

}  // namespace

int ReadPppoeStatus(const std::atomic<bool>& run) {
    // The command runs without a shell, its output on a descriptor opened here.
    int out = OpenStatusFile(O_WRONLY | O_CREAT);
    if (out == -2) return 0;
    bool finished = true;
    if (out >= 0) {
        // Emptied only once it is known to be this process's own file.
        if (ftruncate(out, 0) == 0) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
            // The worker's blocked signals are no business of the command.
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            sigset_t none;
            sigemptyset(&none);
            posix_spawnattr_setsigmask(&attr, &none);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
            char* argv[] = {const_cast<char*>(kPppoeProgram), nullptr};
            pid_t pid = 0;
            // Off the device there is no command: the file stays empty, as the shell left it.
            if (access(kPppoeProgram, X_OK) == 0 &&
                posix_spawn(&pid, kPppoeProgram, &actions, &attr, argv, environ) == 0) {
                finished = WaitForCommand(pid, run);
            }
            posix_spawnattr_destroy(&attr);
            posix_spawn_file_actions_destroy(&actions);
        }
        close(out);
    }
    int in = OpenStatusFile(O_RDONLY);
    if (in == -2) return 0;
    if (in < 0) {
        PF_LOG(PF_LOG_INFO, kFile, "IsPPPoEEnable", "fail to open /tmp/pppoe-status.txt");
        return 0;
    }
    char text[1024] = {0};
    size_t n = 0;
    while (n < sizeof(text) - 1) {
        ssize_t got = read(in, text + n, sizeof(text) - 1 - n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        n += static_cast<size_t>(got);
    }
    close(in);
    text[n] = '\0';
    if (!finished) {
        PF_LOG(PF_LOG_INFO, kFile, "IsPPPoEEnable", "%s killed after %d ms", kPppoeProgram,
               kPppoeWaitMs);
        return 0;
    }
    return strstr(text, "running") != nullptr ? 1 : 0;
}
