// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PFHelper.h"
#include "gtest/gtest.h"
#include "interrupting_timer.h"
#include "log_capture.h"
#include "process_census.h"

namespace {

using Clock = std::chrono::steady_clock;

// Expected from event waits whose time runs out and from refused arguments. It differs from 0 and
// from the small event indexes these tests use, so the outcomes cannot be confused.
const int kTimeout = 258;

// The cast truncates to whole milliseconds, so 99.9 ms reads as 99. That is why the lower bounds
// in the tests sit one below the requested wait.
long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Stops calling cond as soon as it returns true. Callers rely on this when cond has a side effect,
// such as a waitpid that reaps the child and would fail on a second call.
bool PollUntil(const std::function<bool()>& cond, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        // One last check after the deadline, so a condition that came true during the final sleep
        // still counts.
        if (Clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The kernel's thread id, which names the directory under /proc/self/task; a pthread_t or
// std::thread::id would not.
long CurrentTid() { return static_cast<long>(syscall(SYS_gettid)); }

// Waits (bounded) until every thread has reported its id and is blocked.
bool AllAsleep(const std::vector<std::atomic<long>>& tids) {
    return PollUntil(
        [&] {
            for (auto& t : tids) {
                if (t == 0 || !ThreadAsleep(t)) return false;
            }
            return true;
        },
        5000);
}

// Takes units with trylock until none is left; bounded.
int DrainCount(CMySemaphore& sem) {
    // Empties the semaphore as it counts, so a test can use the result only once per state. The
    // cap of 1000 ends the loop even if trylock kept succeeding.
    int n = 0;
    while (n < 1000 && sem.trylock() == 1) ++n;
    return n;
}

TEST(MySemaphore, EmptyRefusesAndTimesOut) {
    CMySemaphore sem(0, 10);
    EXPECT_EQ(0, sem.trylock());
    EXPECT_EQ(0, sem.lock(0));

    auto start = Clock::now();
    // A timed lock on an empty semaphore must use up its whole bound before it returns 0, unlike
    // lock(0) above, which only tries.
    EXPECT_EQ(0, sem.lock(100));
    long ms = ElapsedMs(start);
    EXPECT_GE(ms, 99);
    EXPECT_LT(ms, 5000);

    // Shows that the failed attempts left the count at 0: one unlock yields exactly one successful
    // trylock.
    sem.unlock();
    EXPECT_EQ(1, sem.trylock());
    EXPECT_EQ(0, sem.trylock());
}

TEST(MySemaphore, TakesFreeUnitsAtOnce) {
    CMySemaphore sem(2, 0);
    EXPECT_EQ(1, sem.lock(0));
    // The untimed form returns nothing, so the trylock after it proves that it took the second
    // unit.
    sem.lock();
    EXPECT_EQ(0, sem.trylock());
    // The second value is no limit.
    for (int i = 0; i < 5; ++i) sem.unlock();
    EXPECT_EQ(5, DrainCount(sem));
}

TEST(MySemaphore, UnlockManyReportsPreviousCount) {
    CMySemaphore sem(2, 2);
    // Starts at a value no count can have, so a prev that was never written shows up.
    int prev = -1;
    sem.unlock(3, &prev);
    EXPECT_EQ(2, prev);
    sem.unlock(1, nullptr);
    // 2 initial units, plus 3, plus 1 give 6. The null pointer in the second call means the
    // previous count is not wanted, and the unit must still be added.
    EXPECT_EQ(6, DrainCount(sem));
}

TEST(MySemaphore, UnlockManyRefusesNegativeCount) {
    // INT_MIN is tried as well because it has no positive counterpart in an int, so code that
    // negates the count would overflow.
    for (int count : {-1, INT_MIN}) {
        SCOPED_TRACE(count);
        CMySemaphore sem(2, 0);
        LogCapture cap;
        int prev = -7;
        sem.unlock(count, &prev);
        EXPECT_EQ(1, cap.Count("ASSERT", UTILLIB_LOG_ASSERT)) << cap.Dump();
        // A refused call must leave both the output and the count alone: prev keeps its marker -7
        // and the two initial units are still there.
        EXPECT_EQ(-7, prev);
        EXPECT_EQ(2, DrainCount(sem));
    }
}

TEST(MySemaphore, UnlockManyWakesEveryBlockedTaker) {
    CMySemaphore sem(0, 0);
    std::atomic<int> taken{0};
    std::vector<std::atomic<long>> tids(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        tids[i] = 0;
        threads.emplace_back([&, i] {
            tids[i] = CurrentTid();
            sem.lock();
            ++taken;
        });
    }
    // Without this wait the units could be posted before the threads block, and the test would no
    // longer show that one call wakes several sleepers.
    ASSERT_TRUE(AllAsleep(tids));
    EXPECT_EQ(0, taken.load());

    int prev = -1;
    sem.unlock(3, &prev);
    // All three takers are blocked, so the count before the call is 0.
    EXPECT_EQ(0, prev);
    bool allTaken = PollUntil([&] { return taken == 3; }, 5000);
    EXPECT_TRUE(allTaken) << taken.load() << " of 3 woke";
    // Let any stragglers go, one unit each, so the test can end.
    for (int i = taken; i < 3; ++i) sem.unlock();
    for (auto& t : threads) t.join();
    // Checked only when the three units sufficed. After a rescue loop, spare units could remain
    // and say nothing about unlock(3).
    if (allTaken) {
        EXPECT_EQ(0, sem.trylock());
    }
}

TEST(MySemaphore, TimedTakeSucceedsWhenUnitArrives) {
    CMySemaphore sem(0, 0);
    // -1 stands for "not returned yet"; lock(ms) itself gives 0 or 1.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = sem.lock(10000); });
    // May run before or after the waiter blocks. A posted unit stays in the count, so the waiter
    // gets it in either order.
    sem.unlock();
    ASSERT_TRUE(PollUntil([&] { return result != -1; }, 5000));
    waiter.join();
    EXPECT_EQ(1, result.load());
}

struct ResetCase {
    const char* name;
    bool manualReset;
};

// Runs each body below once per reset mode, so these tests hold only behaviour that automatic and
// manual events share.
class MyEventReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(MyEventReset, StateNeverExceedsOne) {
    CMyEvent ev(GetParam().manualReset);
    EXPECT_EQ(1, ev.SetEvent());
    // Two sets followed by one reset must leave the event clear. If sets were counted, an
    // automatic event would still have one left and the wait would return 0.
    EXPECT_EQ(1, ev.SetEvent());
    EXPECT_EQ(1, ev.ResetEvent());
    EXPECT_EQ(kTimeout, ev.WaitEvent(20));
}

TEST_P(MyEventReset, StartsClearAndTimesOut) {
    CMyEvent ev(GetParam().manualReset);
    auto start = Clock::now();
    EXPECT_EQ(kTimeout, ev.WaitEvent(50));
    long ms = ElapsedMs(start);
    EXPECT_GE(ms, 49);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(kTimeout, ev.WaitEvent(0));
}

TEST_P(MyEventReset, SetWakesBlockedWaiter) {
    CMyEvent ev(GetParam().manualReset);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = ev.WaitEvent(10000); });
    // The event stays set until a wait or a reset clears it, so the result is 0 even if this runs
    // before the waiter has blocked.
    ev.SetEvent();
    ASSERT_TRUE(PollUntil([&] { return result != -1; }, 5000));
    waiter.join();
    EXPECT_EQ(0, result.load());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MyEventReset,
                         ::testing::Values(ResetCase{"automatic", false},
                                           ResetCase{"manual", true}),
                         [](const ::testing::TestParamInfo<ResetCase>& info) {
                             // Becomes the suffix of the test name, for which gtest accepts only
                             // letters, digits and underscores; a new case name must keep to that.
                             return std::string(info.param.name);
                         });

TEST(MyEvent, AutomaticResetLetsOneWaitThrough) {
    CMyEvent ev(false);
    ev.SetEvent();
    EXPECT_EQ(0, ev.WaitEvent(0));
    auto start = Clock::now();
    // The first wait cleared the event, so this one runs its full 30 ms.
    EXPECT_EQ(kTimeout, ev.WaitEvent(30));
    EXPECT_GE(ElapsedMs(start), 29);
}

TEST(MyEvent, ManualResetStaysSetUntilReset) {
    CMyEvent ev(true);
    ev.SetEvent();
    // Successful waits do not clear a manual event; only the explicit reset below does.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, ev.WaitEvent(10)) << "wait " << i;
    ev.ResetEvent();
    EXPECT_EQ(kTimeout, ev.WaitEvent(10));
}

TEST(MyEvent, ManualSetReleasesEveryWaiter) {
    CMyEvent ev(true);
    std::atomic<int> done{0};
    std::atomic<int> zeros{0};
    std::vector<std::atomic<long>> tids(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        tids[i] = 0;
        threads.emplace_back([&, i] {
            tids[i] = CurrentTid();
            // Successes are counted apart from finished threads, so a waiter that timed out shows
            // up as a missing zero and not as a thread that never ended.
            if (ev.WaitEvent(10000) == 0) ++zeros;
            ++done;
        });
    }
    ASSERT_TRUE(AllAsleep(tids));
    ev.SetEvent();
    EXPECT_TRUE(PollUntil([&] { return done == 3; }, 5000));
    for (auto& t : threads) t.join();
    EXPECT_EQ(3, zeros.load());
}

struct MultiCase {
    const char* name;
    // One entry per event to create; true means it is set before the wait starts.
    std::vector<bool> set;
    bool manualReset;
    bool waitAll;
    unsigned int ms;
    // Index of the first set event for an "any" wait, 0 for a satisfied "all" wait, kTimeout when
    // the time runs out. With {false, true, true} and "any" the result is 1.
    int expected;
};

TEST(WaitForMultipleObjects, AnyAndAll) {
    const MultiCase cases[] = {
        {"any, only third set", {false, false, true}, false, false, 100, 2},
        {"any, second and third set: first found", {false, true, true}, false, false, 100, 1},
        {"any, none set", {false, false, false}, false, false, 25, kTimeout},
        {"all, all set", {true, true, true}, false, true, 100, 0},
        {"all, all set manual", {true, true, true}, true, true, 100, 0},
        {"all, one never set", {true, false, true}, false, true, 25, kTimeout},
        {"single, set", {true}, false, false, 0, 0},
    };
    for (const MultiCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Owns the events for the length of the case, since the array passed to the wait holds
        // only raw pointers.
        std::vector<std::unique_ptr<CMyEvent>> owned;
        std::vector<const CMyEvent*> events;
        for (bool s : c.set) {
            owned.emplace_back(new CMyEvent(c.manualReset));
            if (s) owned.back()->SetEvent();
            events.push_back(owned.back().get());
        }
        auto start = Clock::now();
        EXPECT_EQ(c.expected, WaitForMultipleObjects(static_cast<int>(events.size()), events.data(),
                                                     c.waitAll, c.ms));
        EXPECT_LT(ElapsedMs(start), 5000);
    }
}

TEST(WaitForMultipleObjects, AllConsumesAutomaticEvents) {
    CMyEvent a(false), b(false);
    a.SetEvent();
    b.SetEvent();
    const CMyEvent* events[] = {&a, &b};
    EXPECT_EQ(0, WaitForMultipleObjects(2, events, true, 100));
    // A successful wait for all must clear every automatic event it covered, so polling each one
    // afterwards times out.
    EXPECT_EQ(kTimeout, a.WaitEvent(0));
    EXPECT_EQ(kTimeout, b.WaitEvent(0));
}

TEST(WaitForMultipleObjects, EventSetDuringWaitIsSeen) {
    CMyEvent a(false), b(false);
    const CMyEvent* events[] = {&a, &b};
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, events, false, 10000); });
    // Only the second event is set, so the wait must return its index, 1.
    b.SetEvent();
    ASSERT_TRUE(PollUntil([&] { return result != -1; }, 5000));
    waiter.join();
    EXPECT_EQ(1, result.load());
}

TEST(WaitForMultipleObjects, BadArgumentsAreRefused) {
    CMyEvent a(true);
    // Set on purpose, so that a refusal cannot be put down to an event that was merely clear.
    a.SetEvent();
    const CMyEvent* events[] = {&a, nullptr};
    struct Case {
        const char* name;
        int count;
        const CMyEvent** events;
        bool waitAll;
    };
    const Case cases[] = {
        {"no events, any", 0, events, false},  {"no events, all", 0, events, true},
        {"negative count", -1, events, false}, {"null array", 1, nullptr, false},
        {"null entry", 2, events, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture cap;
        auto start = Clock::now();
        EXPECT_EQ(kTimeout, WaitForMultipleObjects(c.count, c.events, c.waitAll, 1000));
        // A refusal and a timeout return the same value. Ending well under the 1000 ms bound,
        // together with the ASSERT entry, tells them apart.
        EXPECT_LT(ElapsedMs(start), 500);
        EXPECT_EQ(1, cap.Count("ASSERT", UTILLIB_LOG_ASSERT)) << cap.Dump();
    }
}

// A timer signal without SA_RESTART reaches the waiting thread every 3 ms: no wait may end
// early, and none may miss what it waits for.
const int kSignalPeriodMs = 3;

TEST(WaitsUnderSignals, TimedWaitsRunToTheirBound) {
    CMySemaphore sem(0, 0);
    CMyEvent automatic(false);
    CMyEvent manual(true);
    const CMyEvent* events[] = {&automatic, &manual};
    struct Case {
        const char* name;
        // Wraps calls of different shapes as one int result. Sleep returns nothing, so its wrapper
        // gives a fixed 1 and only the elapsed time matters there.
        std::function<int()> wait;
        int expected;
    };
    const Case cases[] = {
        {"semaphore lock(300)", [&] { return sem.lock(300); }, 0},
        {"automatic event WaitEvent(300)", [&] { return automatic.WaitEvent(300); }, kTimeout},
        {"manual event WaitEvent(300)", [&] { return manual.WaitEvent(300); }, kTimeout},
        {"WaitForMultipleObjects any, 300",
         [&] { return WaitForMultipleObjects(2, events, false, 300); }, kTimeout},
        {"CPFHelper::Sleep(300)",
         [] {
             CPFHelper::Sleep(300);
             return 1;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Aimed at this thread, because c.wait() runs here. A new timer per case starts the signal
        // count afresh.
        InterruptingTimer timer(InterruptingTimer::CurrentTid(), kSignalPeriodMs);
        ASSERT_TRUE(timer.Ok());
        auto start = Clock::now();
        EXPECT_EQ(c.expected, c.wait());
        long ms = ElapsedMs(start);
        EXPECT_GE(ms, 299);
        EXPECT_LT(ms, 5000);
        // 300 ms at one signal per 3 ms is about 100. Asking for more than 10 proves the wait was
        // interrupted repeatedly without depending on exact timer delivery.
        EXPECT_GT(timer.Count(), 10);
    }
}

TEST(WaitsUnderSignals, BlockingWaitsEndOnlyWhenGiven) {
    const std::string lockName = "/ddns_test_signal_namelock_" + std::to_string(getpid());
    sem_unlink(lockName.c_str());
    CMySemaphore sem(0, 0);
    CMyEvent automatic(false);
    CMyEvent manual(true);
    CNameLock waiterLock(lockName.c_str());
    CNameLock holderLock(lockName.c_str());
    struct Case {
        const char* name;
        std::function<void()> take;  // by the other thread, before the wait
        std::function<int()> wait;
        int expected;
        std::function<void()> give;
    };
    const Case cases[] = {
        {"semaphore lock()", [] {},
         [&] {
             sem.lock();
             return 1;
         },
         1, [&] { sem.unlock(); }},
        {"semaphore lock(10000)", [] {}, [&] { return sem.lock(10000); }, 1, [&] { sem.unlock(); }},
        {"automatic event WaitEvent(10000)", [] {}, [&] { return automatic.WaitEvent(10000); }, 0,
         [&] { automatic.SetEvent(); }},
        {"manual event WaitEvent(10000)", [] {}, [&] { return manual.WaitEvent(10000); }, 0,
         [&] { manual.SetEvent(); }},
        {"CNameLock::Lock", [&] { holderLock.Lock(); },
         [&] {
             waiterLock.Lock();
             waiterLock.Unlock();
             return 1;
         },
         1, [&] { holderLock.Unlock(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.take();
        const long waiterTid = CurrentTid();
        InterruptingTimer timer(static_cast<pid_t>(waiterTid), kSignalPeriodMs);
        ASSERT_TRUE(timer.Ok());
        std::atomic<bool> given{false};
        std::thread giver([&] {
            // Gives once the waiter is blocked and has been interrupted many times over.
            PollUntil([&] { return timer.Count() > 30 && ThreadAsleep(waiterTid); }, 5000);
            given = true;
            c.give();
        });
        int result = c.wait();
        bool wasGiven = given.load();
        giver.join();
        EXPECT_TRUE(wasGiven) << "the wait ended before it was given";
        EXPECT_EQ(c.expected, result);
        EXPECT_GT(timer.Count(), 30);
    }
    sem_unlink(lockName.c_str());
}

// Gives each test a name of its own process and removes it before and after, so a leftover
// semaphore cannot supply a wrong starting count.
class NameLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_name = "/ddns_test_namelock_" + std::to_string(getpid());
        sem_unlink(m_name.c_str());
    }
    void TearDown() override { sem_unlink(m_name.c_str()); }
    std::string m_name;
};

// Reads one byte within the time limit; 0 when none came.
char ReadByte(int fd, int timeoutMs) {
    struct pollfd p = {fd, POLLIN, 0};
    // Poll also reports a closed pipe as ready; the read then returns 0 bytes and the result is 0,
    // the same as for a timeout.
    if (poll(&p, 1, timeoutMs) != 1) return 0;
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

TEST_F(NameLockTest, ExcludesAnotherProcess) {
    CNameLock lock(m_name.c_str());
    // Taken before the fork, so the child can never reach the lock first.
    lock.Lock();

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // Opened by name in the child, so exclusion is tested through the system-wide semaphore
        // and not through an object copied by the fork.
        CNameLock other(m_name.c_str());
        // Tells the parent that the child is about to call Lock; the different exit codes show
        // which step failed.
        if (write(fds[1], "a", 1) != 1) _exit(2);
        other.Lock();
        if (write(fds[1], "b", 1) != 1) _exit(3);
        other.Unlock();
        // Leaves at once, without returning into gtest or running TearDown, which would unlink the
        // name the parent still uses.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early gives end of file
    // instead of a full timeout.
    close(fds[1]);
    EXPECT_EQ('a', ReadByte(fds[0], 5000));
    // While this process holds the lock the child must stay out.
    EXPECT_EQ(0, ReadByte(fds[0], 300));
    lock.Unlock();
    EXPECT_EQ('b', ReadByte(fds[0], 5000));

    int status = -1;
    bool exited = PollUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 5000);
    // A child still stuck in Lock is killed and reaped, so a failure leaves no process behind.
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(exited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(fds[0]);

    // The semaphore outlives every handle with its one unit back.
    sem_t* sem = sem_open(m_name.c_str(), 0);
    ASSERT_NE(SEM_FAILED, sem);
    int value = -1;
    sem_getvalue(sem, &value);
    // Exactly 1: 0 would mean a lost unlock, 2 a unit too many that would let two holders in.
    EXPECT_EQ(1, value);
    sem_close(sem);
}

TEST_F(NameLockTest, CreatesWithOneUnitAndReopens) {
    {
        CNameLock first(m_name.c_str());
        first.Lock();
        CNameLock second(m_name.c_str());
        // Not recursive: the one unit is taken.
        sem_t* sem = sem_open(m_name.c_str(), 0);
        ASSERT_NE(SEM_FAILED, sem);
        // Still taken although a second object has just been constructed: opening an existing name
        // must not add a unit or reset the count.
        EXPECT_EQ(-1, sem_trywait(sem));
        first.Unlock();
        // Takes the unit that Unlock returned; the post after it gives the unit back.
        EXPECT_EQ(0, sem_trywait(sem));
        sem_post(sem);
        sem_close(sem);
    }
    // Both objects are destroyed by now. Without O_CREAT, sem_open finds only a name that already
    // exists, so success shows the destructors left it in place.
    sem_t* sem = sem_open(m_name.c_str(), 0);
    EXPECT_NE(SEM_FAILED, sem) << "the name was removed with the objects";
    if (sem != SEM_FAILED) sem_close(sem);
}

TEST(NameLock, WithoutSemaphoreLockAndUnlockOnlyReport) {
    struct Case {
        const char* name;
        const char* semName;
    };
    // Linux allows no slash inside a semaphore name after the leading one, so no semaphore can be
    // opened for "bad/name".
    const Case cases[] = {{"null name", nullptr}, {"name that cannot exist", "bad/name"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture cap;
        CNameLock lock(c.semName);
        // Drops whatever the constructor logged, so the two ASSERT entries counted below come from
        // Lock and Unlock, one each.
        cap.Clear();
        auto start = Clock::now();
        lock.Lock();
        lock.Unlock();
        EXPECT_LT(ElapsedMs(start), 1000);
        EXPECT_EQ(2, cap.Count("ASSERT", UTILLIB_LOG_ASSERT)) << cap.Dump();
    }
}

}  // namespace
