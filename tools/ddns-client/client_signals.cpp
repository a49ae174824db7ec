// SPDX-License-Identifier: Apache-2.0
#include "client_signals.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

volatile sig_atomic_t g_stopSignal = 0;
volatile sig_atomic_t g_reloadAsked = 0;
volatile sig_atomic_t g_updateAsked = 0;

// The mask of the waits: the blocked set without the handled signals.
sigset_t g_waitMask;

// Counts the library's log entries since the main thread last looked; -1 when none could be
// made.
int g_entryFd = -1;
// The library's log entries so far.
std::atomic<uint32_t> g_entries{0};

extern "C" void NoteSignal(int sig) {
    if (sig == SIGHUP) {
        g_reloadAsked = 1;
    } else if (sig == SIGUSR1) {
        g_updateAsked = 1;
    } else {
        g_stopSignal = sig;
    }
}

}  // namespace

void InstallSignalHandlers() {
    sigset_t handled;
    sigemptyset(&handled);
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
    for (int sig : kSignals) sigaddset(&handled, sig);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = NoteSignal;
    sa.sa_mask = handled;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    pthread_sigmask(SIG_BLOCK, &handled, &g_waitMask);
    for (int sig : kSignals) sigdelset(&g_waitMask, sig);
    // A vanished peer must not end the process.
    signal(SIGPIPE, SIG_IGN);
}

SignalRequest TakeSignalRequest() {
    if (g_stopSignal != 0) return SignalRequest::kStop;
    if (g_reloadAsked != 0) {
        g_reloadAsked = 0;
        g_updateAsked = 0;  // the restart of a reload is an update too
        return SignalRequest::kReload;
    }
    if (g_updateAsked != 0) {
        g_updateAsked = 0;
        return SignalRequest::kUpdate;
    }
    return SignalRequest::kNone;
}

int StopSignal() { return static_cast<int>(g_stopSignal); }

void WatchLibraryEntries() {
    if (g_entryFd < 0) g_entryFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void NoteLibraryEntry() {
    // Counted before the wake-up, so that a wait it ends sees it counted.
    g_entries.fetch_add(1);
    if (g_entryFd < 0) return;
    const int saved = errno;
    const uint64_t one = 1;
    // A full counter (never reached) already wakes the wait.
    while (write(g_entryFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    errno = saved;
}

bool CanNoteLibraryEntries() { return g_entryFd >= 0; }

uint32_t LibraryEntries() { return g_entries.load(); }

SignalRequest WaitForSignal(long ms) {
    SignalRequest request = TakeSignalRequest();
    if (request != SignalRequest::kNone) return request;
    const struct timespec period = {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
    struct pollfd pfd = {g_entryFd, POLLIN, 0};
    // Returns early with EINTR once a handler has run; the caller then looks again.
    const int ready = ppoll(&pfd, 1, &period, &g_waitMask);
    request = TakeSignalRequest();
    if (request != SignalRequest::kNone || ready <= 0 || (pfd.revents & POLLIN) == 0) {
        return request;
    }
    // Emptied before the caller reads the library's state: an entry made after this wakes the
    // next wait.
    uint64_t count = 0;
    while (read(g_entryFd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
    return SignalRequest::kLibraryEntry;
}

int ReadableOrStop(int fd) {
    for (;;) {
        if (g_stopSignal != 0) return 0;
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = ppoll(&pfd, 1, nullptr, &g_waitMask);
        if (ready > 0) return 1;
        if (ready < 0 && errno != EINTR) return -1;
    }
}
