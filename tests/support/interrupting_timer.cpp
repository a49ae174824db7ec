// SPDX-License-Identifier: Apache-2.0
#include "interrupting_timer.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>

// Older C libraries name the thread target of a signal event only through the union.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

// Cuts blocking calls short by delivering signals on a schedule. A timer installs the counting
// handler and aims a kernel timer at one thread; a pump instead finds threads by name under /proc
// and signals them itself. The handler's counter is shared by the whole process, so each timer
// remembers its value at the start and reports the difference.
std::atomic<int> g_handled{0};

void CountSignal(int) { g_handled.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

InterruptingTimer::InterruptingTimer(pid_t tid, int period_ms, int signo)
    : m_start(g_handled.load()) {
    // Each failing step returns early and leaves m_ok false; the handler must be in place before
    // the first signal.
    struct sigaction act;
    memset(&act, 0, sizeof(act));
    act.sa_handler = CountSignal;
    act.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    sigemptyset(&act.sa_mask);
    if (sigaction(signo, &act, nullptr) != 0) return;

    struct sigevent ev;
    memset(&ev, 0, sizeof(ev));
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = signo;
    ev.sigev_notify_thread_id = tid;
    if (timer_create(CLOCK_MONOTONIC, &ev, &m_timer) != 0) return;
    m_created = true;

    struct itimerspec period;
    memset(&period, 0, sizeof(period));
    // 1500 ms becomes 1 s and 500,000,000 ns. A period of 0 would leave the timer disarmed.
    period.it_interval.tv_sec = period_ms / 1000;
    period.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000L;
    period.it_value = period.it_interval;
    m_ok = timer_settime(m_timer, 0, &period, nullptr) == 0;
}

InterruptingTimer::~InterruptingTimer() {
    // Tests m_created, not m_ok: a timer that was created but could not be armed still has to be
    // deleted.
    if (m_created) timer_delete(m_timer);
}

int InterruptingTimer::Count() const { return g_handled.load() - m_start; }

pid_t InterruptingTimer::CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

SignalPump::SignalPump(const std::string& name, int period_ms)
    : m_name(name), m_periodMs(period_ms), m_thread([this] { Run(); }) {}

SignalPump::~SignalPump() {
    // The flag comes first, since the join waits for Run to see it, up to one period later.
    m_stop = true;
    m_thread.join();
}

void SignalPump::Run() {
    for (int pass = 0; !m_stop && pass < 20000; ++pass) {
        if (DIR* dir = opendir("/proc/self/task")) {
            while (struct dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
                std::string line;
                // The kernel keeps 15 characters of a thread's name, so a longer m_name matches
                // nothing.
                if (!std::getline(comm, line) || line != m_name) continue;
                if (syscall(SYS_tgkill, getpid(), atoi(e->d_name), SIGALRM) == 0) ++m_sent;
            }
            closedir(dir);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_periodMs));
    }
}
