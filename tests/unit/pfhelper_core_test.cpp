// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "PFHelper.h"
#include "log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or `limit` passes; the result is its last value.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        // Asked once more, as the condition may have turned true since the check above.
        if (Clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs once for each way of making a recursive lock. With the lock taken twice, the first Unlock
// leaves one level held and the other thread must still wait; the second lets it in.
TEST(CLockTest, RecursiveLockIsFreeOnlyAfterAsManyUnlocks) {
    for (bool useDefault : {true, false}) {
        SCOPED_TRACE(useDefault ? "CLock()" : "CLock(true)");
        CLock defaultLock;
        CLock flaggedLock(true);
        CLock& lock = useDefault ? defaultLock : flaggedLock;

        EXPECT_EQ(lock.Lock(), 0);
        EXPECT_EQ(lock.Lock(), 0);  // a normal mutex would hang here
        std::atomic<bool> taken(false);
        std::thread other([&] {
            lock.Lock();
            taken = true;
            lock.Unlock();
        });
        // The other thread must stay out while this one holds the lock.
        EXPECT_FALSE(WaitFor([&] { return taken.load(); }, std::chrono::milliseconds(150)));
        EXPECT_EQ(lock.Unlock(), 0);
        EXPECT_FALSE(WaitFor([&] { return taken.load(); }, std::chrono::milliseconds(150)));
        EXPECT_EQ(lock.Unlock(), 0);
        EXPECT_TRUE(WaitFor([&] { return taken.load(); }, std::chrono::seconds(5)));
        // The checks before this line are EXPECT and not ASSERT: leaving early would destroy a
        // thread that has not been joined, which ends the process.
        other.join();
    }
}

TEST(CLockTest, NormalLockExcludesOtherThreads) {
    CLock lock(false);
    lock.Lock();
    std::atomic<bool> taken(false);
    std::thread other([&] {
        lock.Lock();
        taken = true;
        lock.Unlock();
    });
    EXPECT_FALSE(WaitFor([&] { return taken.load(); }, std::chrono::milliseconds(150)));
    lock.Unlock();
    EXPECT_TRUE(WaitFor([&] { return taken.load(); }, std::chrono::seconds(5)));
    other.join();
}

// Atomic because the handler can run in the middle of other code.
std::atomic<int> g_signals(0);
void CountSignal(int) { ++g_signals; }

// Signals arrive about 150 and 300 ms into a 600 ms sleep. Sleep has to go on with the remaining
// time after each one; if it gave up at the first, the elapsed time would be near 150 ms.
TEST(CPFHelperTest, SleepResumesAfterSignals) {
    struct sigaction act;
    struct sigaction old;
    memset(&act, 0, sizeof(act));
    act.sa_handler = CountSignal;
    act.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
    g_signals = 0;

    const pthread_t sleeper = pthread_self();
    std::atomic<bool> sleeping(false);
    std::thread sender([&] {
        if (!WaitFor([&] { return sleeping.load(); }, std::chrono::seconds(5))) return;
        // Well inside the 600 ms sleep, twice, so the remainder is slept more than once.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Aimed at the sleeping thread, since a signal to the process could be handled by another
        // thread and leave nanosleep undisturbed.
        pthread_kill(sleeper, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pthread_kill(sleeper, SIGUSR1);
    });
    sleeping = true;
    const auto start = Clock::now();
    CPFHelper::Sleep(600);
    const auto elapsed = Clock::now() - start;
    sender.join();
    // Restored only after the join: under the default action a late SIGUSR1 would end the process.
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(g_signals.load(), 2);
    EXPECT_GE(elapsed, std::chrono::milliseconds(600));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(CPFHelperTest, SleepOfWholeSecondsLastsThatLong) {
    // Whole seconds go into the seconds field: nanoseconds of a second or more are refused by
    // nanosleep, and the sleep would end at once.
    for (unsigned int ms : {1000u, 1500u}) {
        SCOPED_TRACE(ms);
        const auto start = Clock::now();
        CPFHelper::Sleep(ms);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(ms));
        EXPECT_LT(elapsed, std::chrono::milliseconds(ms) + std::chrono::seconds(3));
    }
}

TEST(CPFHelperTest, SleepZeroReturnsAtOnce) {
    const auto start = Clock::now();
    CPFHelper::Sleep(0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST(CPFHelperTest, GetTickCountIsTheMonotonicClockInMilliseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The count wraps at 2^32 ms, about 49.7 days of uptime, and the unsigned differences below
    // stay right across the wrap: 5 - 4294967290 gives 11.
    const uint32_t expected =
        static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000L);
    const uint32_t first = CPFHelper::GetTickCount();
    EXPECT_NE(first, 0u);
    EXPECT_LT(first - expected, 1000u);  // unsigned difference, as callers measure
    CPFHelper::Sleep(50);
    EXPECT_GE(CPFHelper::GetTickCount() - first, 50u);
}

// An exit code sits in the second byte of the status, so 3 shows as 768, and a signal number in
// the low bits. A null command asks whether a shell is there, and 1 says yes.
TEST(CPFHelperTest, SystemCallReturnsTheRawWaitStatus) {
    struct {
        const char* cmd;
        int status;
    } const kCases[] = {
        {nullptr, 1},
        {"exit 0", 0},
        {"exit 1", 256},
        {"exit 3", 3 * 256},
        {"kill -9 $$", 9},  // killed by a signal: not decoded into an exit code
        // The shell's "not found" code; a missing /bin/sh itself would give the same status.
        {"/nonexistent/ddns-test-no-such-program", 127 * 256},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.cmd ? c.cmd : "null");
        EXPECT_EQ(CPFHelper::SystemCall(c.cmd), c.status);
    }
}

// Redirection and && are the shell's work, so the line succeeds only if the shell ran all of it;
// test -s turns an empty file into a non-zero status.
TEST(CPFHelperTest, SystemCallRunsTheLineThroughTheShell) {
    char dir[] = "/tmp/pfhelper_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/out";
    EXPECT_EQ(CPFHelper::SystemCall(("echo ran > " + file + " && test -s " + file).c_str()), 0);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    unlink(file.c_str());
    rmdir(dir);
}

// Failure is 0 with the buffer untouched, which the 0xA5 pattern shows. The log text is checked
// just for a name that fits 16 bytes with its terminator.
TEST(CPFHelperTest, GetMacAddressOfMissingInterfaceLeavesBufferAlone) {
    for (const char* name : {"ddnsnoif0", "a-name-longer-than-the-field"}) {
        SCOPED_TRACE(name);
        unsigned char out[64];
        memset(out, 0xA5, sizeof(out));
        LogCapture cap;
        EXPECT_EQ(CPFHelper::GetMacAddressByEthName(name, out), 0);
        for (unsigned char b : out) ASSERT_EQ(b, 0xA5);
        if (strlen(name) < 16) {
            ASSERT_EQ(
                cap.Count(std::string("fail to ioctl socket eth_name = ") + name, UTILLIB_LOG_INFO),
                1)
                << cap.Dump();
            EXPECT_EQ(cap.Entries()[0].file, "PFHelper");
            EXPECT_EQ(cap.Entries()[0].func, "GetMacAddressByEthName");
        }
    }
}

TEST(CPFHelperTest, GetMacAddressOfLoopbackIsAllZeros) {
    unsigned char out[64];
    memset(out, 0xA5, sizeof(out));
    LogCapture cap;
    ASSERT_EQ(CPFHelper::GetMacAddressByEthName("lo", out), 1) << cap.Dump();
    EXPECT_STREQ(reinterpret_cast<char*>(out), "00:00:00:00:00:00");
    // The text takes 17 characters and a zero, bytes 0 to 17, so byte 18 is beyond it and keeps
    // the pattern.
    EXPECT_EQ(out[18], 0xA5);
    // A null buffer is accepted: the call still reports success and, as checked next, logs
    // nothing.
    EXPECT_EQ(CPFHelper::GetMacAddressByEthName("lo", nullptr), 1);
    EXPECT_TRUE(cap.Entries().empty()) << cap.Dump();
}

}  // namespace
