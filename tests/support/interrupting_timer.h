// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_INTERRUPTING_TIMER_H
#define TEST_INTERRUPTING_TIMER_H

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

// A periodic POSIX timer whose signal goes to one thread, handled without SA_RESTART, as in
// an application with SIGALRM or a profiler: every blocking call that thread makes is cut
// short with EINTR every few milliseconds. Destroying it stops the timer; the counting handler
// stays installed, so a signal still on its way never meets the default action.
class InterruptingTimer {
public:
    // Signals thread `tid` (a kernel thread id, see CurrentTid) every `period_ms`.
    InterruptingTimer(pid_t tid, int period_ms, int signo = SIGALRM);
    ~InterruptingTimer();
    InterruptingTimer(const InterruptingTimer&) = delete;
    InterruptingTimer& operator=(const InterruptingTimer&) = delete;

    // False when the handler or the timer could not be set up.
    bool Ok() const { return m_ok; }
    // Signals handled since this timer was created.
    int Count() const;

    static pid_t CurrentTid();

private:
    bool m_ok = false;
    bool m_created = false;
    timer_t m_timer{};
    int m_start = 0;
};

// Sends SIGALRM every `period_ms` to each thread of this process named `name` while it exists
// (at most 20,000 rounds); the caller installs the handler.
class SignalPump {
public:
    explicit SignalPump(const std::string& name, int period_ms = 10);
    ~SignalPump();
    SignalPump(const SignalPump&) = delete;
    SignalPump& operator=(const SignalPump&) = delete;

    // Signals sent so far.
    int Sent() const { return m_sent; }

private:
    void Run();

    const std::string m_name;
    const int m_periodMs;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

#endif
