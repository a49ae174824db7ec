// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PFHelper.h"
#include "gtest/gtest.h"
#include "log_capture.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

// The buffer is longer than needed and filled with 'z' beforehand, so the untouched byte at index
// 65 shows that the call writes 64 digits and a terminator and nothing after them. The value 5
// must come out as 61 zeros and then 101.
TEST(BitStrings, UllToStringWritesAllSixtyFourDigits) {
    char out[80];
    memset(out, 'z', sizeof(out));
    EXPECT_EQ(1, CPFHelper::UllToString(5, out));
    EXPECT_EQ(std::string(61, '0') + "101", std::string(out));
    EXPECT_EQ('\0', out[64]);
    EXPECT_EQ('z', out[65]);
}

TEST(BitStrings, RoundTrip) {
    const unsigned long long values[] = {0ull, 1ull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull,
                                         0x0123456789ABCDEFull};
    for (unsigned long long v : values) {
        SCOPED_TRACE(v);
        // Sixty-four digits and the terminator, the least room that UllToString needs.
        char out[65];
        ASSERT_EQ(1, CPFHelper::UllToString(v, out));
        // Starts at a number that is not among the values, so a call that reported success without
        // storing anything would be caught.
        unsigned long long back = 12345;
        EXPECT_EQ(1, CPFHelper::StringToUll(out, back));
        EXPECT_EQ(v, back);
    }
}

TEST(BitStrings, StringToUll) {
    struct Case {
        const char* name;
        std::string text;
        unsigned long long value;
        int result;
        int asserts;
    };
    // A refused text must leave 0 in the output, not the bits read so far: "1110x" fails only at
    // its last character, after three set bits. An empty text is no error and gives 0. The
    // 65-digit text stands for 2 to the power 64, one more than the type can hold.
    const Case cases[] = {
        {"101", "101", 5, 1, 0},
        {"empty", "", 0, 1, 0},
        {"bad digit", "12", 0, 0, 1},
        {"bad character after set bits", "1110x", 0, 0, 1},
        {"leading zeros", "0000011", 3, 1, 0},
        {"64 ones", std::string(64, '1'), 0xFFFFFFFFFFFFFFFFull, 1, 0},
        {"65 digits refused", "1" + std::string(64, '0'), 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture cap;
        // Neither 0 nor any expected value, so every case proves that the output was written, the
        // refused ones included.
        unsigned long long value = 777;
        EXPECT_EQ(c.result, CPFHelper::StringToUll(c.text.c_str(), value));
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.asserts, cap.Count("ASSERT", UTILLIB_LOG_ASSERT)) << cap.Dump();
    }
}

TEST(CompareTime, OrdersSecondsThenMicroseconds) {
    struct Case {
        _FRAME_TIME_S a, b;
        int expected;
    };
    // The carry case works out as 3 * 1000000 + 1000000 = 4000000 microseconds, the same as 4
    // seconds and 0, hence equal. The case with 0xFFFFFFFF seconds guards the unsigned reading:
    // taken as -1 it would sort before the other time.
    const Case cases[] = {
        {{1, 999999}, {2, 0}, -1},
        {{2, 0}, {1, 999999}, 1},
        {{7, 42}, {7, 42}, 0},
        {{0, 0}, {0, 1}, -1},
        {{0xFFFFFFFFu, 0}, {0, 999999}, 1},
        {{3, 1000000}, {4, 0}, 0},  // microseconds carry into the seconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.dwSec) + "." + std::to_string(c.a.dwUsec) + " vs " +
                     std::to_string(c.b.dwSec) + "." + std::to_string(c.b.dwUsec));
        EXPECT_EQ(c.expected, CPFHelper::CompareTime(c.a, c.b));
    }
}

TEST(Guid, ToStringReadsNumbersInMachineOrder) {
    // On a little-endian machine the first four bytes, 00 11 22 33, read as one number give
    // 33221100, and the next two pairs give 5544 and 7766. The last eight bytes are printed in the
    // order they are stored.
    const unsigned char bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    static_assert(sizeof(_GUID) == 16, "a GUID is 16 bytes");
    _GUID guid;
    memcpy(&guid, bytes, sizeof(guid));
    EXPECT_EQ("{33221100-5544-7766-8899-AABBCCDDEEFF}", CPFHelper::GuidToString(guid));
}

TEST(Guid, CreateGivesDistinctValues) {
    std::set<std::string> seen;
    const _GUID zero = {};
    for (int i = 0; i < 64; ++i) {
        _GUID g = {};
        ASSERT_EQ(1, CPFHelper::CreateGUID(g));
        EXPECT_NE(0, memcmp(&g, &zero, sizeof(g)));
        std::string text = CPFHelper::GuidToString(g);
        // 32 hexadecimal digits, four hyphens and two braces make 38 characters.
        EXPECT_EQ(38u, text.size());
        seen.insert(text);
    }
    // A set keeps equal texts once, so a single repeated GUID would leave fewer than 64.
    EXPECT_EQ(64u, seen.size());
}

// A thread made by CreateThread that waits until told to end (bounded).
struct Parked {
    // Atomic because the test's thread sets it while the made thread polls it; `ran` goes the
    // other way.
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    static void* Entry(void* arg) {
        Parked* self = static_cast<Parked*>(arg);
        self->ran = true;
        // The limit lets the thread end by itself after ten seconds even if `release` is never
        // set, so joining it cannot hang the run.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!self->release && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }
};

TEST(Threads, CreateDestroyAndIdentity) {
    Parked parked;
    unsigned long long handle = 0;
    unsigned long long ret = CPFHelper::CreateThread(&Parked::Entry, &parked, &handle);
    ASSERT_NE(0ull, ret);
    // The handle is both returned and stored through the third argument, which may also be null,
    // as the tests below pass it.
    EXPECT_EQ(ret, handle);
    // Must come before DestroyThread, which waits for the thread to end; otherwise the call would
    // last until the thread's own time limit.
    parked.release = true;
    EXPECT_EQ(0, CPFHelper::DestroyThread(handle));
    EXPECT_TRUE(parked.ran);
    EXPECT_EQ(ret, handle);

    // The id is the pthread handle, not the kernel's thread number that SetCurrentThreadName logs.
    EXPECT_EQ(static_cast<unsigned long long>(pthread_self()), CPFHelper::GetThreadID());

    LogCapture cap;
    // A zero handle stands for no thread: both calls must return an error and log one assertion
    // each, which makes the two counted below.
    unsigned long long none = 0;
    EXPECT_NE(0, CPFHelper::DestroyThread(none));
    EXPECT_NE(0, CPFHelper::DetachThread(none));
    EXPECT_EQ(2, cap.Count("ASSERT", UTILLIB_LOG_ASSERT)) << cap.Dump();
}

TEST(Threads, DetachedThreadRunsOn) {
    // Static for two reasons: a lambda without captures can still use it, as conversion to a plain
    // function pointer demands, and it outlives the test should the detached thread run late.
    static std::atomic<bool> ran{false};
    unsigned long long handle = CPFHelper::CreateThread(
        [](void*) -> void* {
            ran = true;
            return nullptr;
        },
        nullptr, nullptr);
    ASSERT_NE(0ull, handle);
    EXPECT_EQ(0, CPFHelper::DetachThread(handle));
    // A detached thread cannot be joined, so its flag is polled, for five seconds at most.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!ran && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ran);
}

TEST(Threads, AttachToCpuTakesNumberModuloConfiguredCount) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(allowed), &allowed));
    int target = -1;
    // Takes the first processor this process may run on, not simply 0, because the allowed set can
    // be narrower than the machine.
    for (int i = 0; i < CPU_SETSIZE && target < 0; ++i) {
        if (CPU_ISSET(i, &allowed)) target = i;
    }
    ASSERT_GE(target, 0);
    const int configured = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
    // The modulo must map the target to itself. With 8 configured processors and target 2, the
    // cases pass 2, 10 and 18, and all of them must end on processor 2.
    ASSERT_GT(configured, target);

    Parked parked;
    unsigned long long handle = CPFHelper::CreateThread(&Parked::Entry, &parked, nullptr);
    ASSERT_NE(0ull, handle);
    struct Case {
        const char* name;
        int cpu;
        int expected;
    };
    const Case cases[] = {
        {"the processor itself", target, 1},
        {"one round further", target + configured, 1},
        {"two rounds further", target + 2 * configured, 1},
        {"-1 leaves the set empty", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask is read before each call so that the failing case can show it unchanged. That
        // case comes last, when the thread is already bound to the target alone.
        cpu_set_t before;
        pthread_getaffinity_np(static_cast<pthread_t>(handle), sizeof(before), &before);
        EXPECT_EQ(c.expected, CPFHelper::AttachThreadToCPU(handle, c.cpu));
        cpu_set_t now;
        pthread_getaffinity_np(static_cast<pthread_t>(handle), sizeof(now), &now);
        if (c.expected == 1) {
            EXPECT_EQ(1, CPU_COUNT(&now));
            EXPECT_TRUE(CPU_ISSET(target, &now));
        } else {
            EXPECT_TRUE(CPU_EQUAL(&before, &now));
        }
    }
    // The thread has to stay alive through all the cases, since its affinity is set and read by
    // handle; only now may it end.
    parked.release = true;
    EXPECT_EQ(0, CPFHelper::DestroyThread(handle));
}

TEST(Threads, SetCurrentThreadNameLogsAndCutsToFifteen) {
    LogCapture cap;
    std::string kernelName;
    long tid = 0;
    // Runs in a thread of its own so that the test runner's thread keeps its name.
    std::thread t([&] {
        tid = static_cast<long>(syscall(SYS_gettid));
        EXPECT_EQ(1, CPFHelper::SetCurrentThreadName("ddns-worker-long-name", "probe", 7));
        char buf[32] = {0};
        prctl(PR_GET_NAME, buf, 0, 0, 0);
        kernelName = buf;
    });
    // The join also makes `kernelName` and `tid`, written by the other thread, ready to read here.
    t.join();
    // Linux keeps 16 bytes for a thread name, terminator included, so 15 characters remain. The
    // log entry checked next still has the full name.
    EXPECT_EQ("ddns-worker-lon", kernelName);
    EXPECT_EQ(1, cap.Count("THREADDDD=ddns-worker-long-name," + std::to_string(tid) + ",probe,7",
                           UTILLIB_LOG_DEBUG))
        << cap.Dump();
}

TEST(SystemValues, CountsSizesAndLastError) {
    // This is the count of processors online, which can be lower than the configured count that
    // AttachThreadToCPU works with.
    EXPECT_EQ(sysconf(_SC_NPROCESSORS_ONLN), CPFHelper::GetCPUCount());
    EXPECT_EQ(sysconf(_SC_PAGESIZE), CPFHelper::GetPageSize());
    EXPECT_EQ(static_cast<uint32_t>(sysconf(_SC_PAGESIZE)), CPFHelper::m_dwPageSize);

    // The last error is errno itself, checked in both directions: set through the helper and read
    // directly, then the reverse.
    CPFHelper::SetLastError(EAGAIN);
    EXPECT_EQ(EAGAIN, errno);
    errno = ENOENT;
    EXPECT_EQ(ENOENT, CPFHelper::GetLastError());
}

TEST(SystemValues, VirtualAllocIsPageAligned) {
    // One byte, a common page size, and a size that is no multiple of it: each block must start on
    // a page boundary and be writable over its full length.
    const unsigned int sizes[] = {1, 4096, 100000};
    for (unsigned int size : sizes) {
        SCOPED_TRACE(size);
        void* block = CPFHelper::VirtualAlloc(reinterpret_cast<void*>(0x1000), size, 3, 4);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % sysconf(_SC_PAGESIZE));
        memset(block, 0xA5, size);
        EXPECT_EQ(1, CPFHelper::VirtualFree(block, 0, 0));
    }
}

TEST(ProcFiles, MemoryRssStoresPidAndMatchesStatus) {
    // An output: the call stores the id of the calling process here.
    unsigned int pid = 0;
    unsigned int rss = CPFHelper::GetAppCurrentMemoryRSS(pid);
    EXPECT_EQ(static_cast<unsigned int>(getpid()), pid);
    EXPECT_GT(rss, 0u);
    // Compare with the status file read here; resident size moves a little between reads.
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long expected = 0;
    while (std::getline(status, line)) {
        // The number follows the six characters of the label; strtoul skips the blanks and stops
        // before the unit.
        if (line.compare(0, 6, "VmRSS:") == 0) expected = strtoul(line.c_str() + 6, nullptr, 10);
    }
    ASSERT_GT(expected, 0ul);
    // Both figures are in kilobytes, so the allowed difference is 64 MB.
    EXPECT_LT(labs(static_cast<long>(expected) - static_cast<long>(rss)), 64L * 1024);
}

// Processes started for the test under names of their own, and a directory put first on
// PATH holding a `ps` that prints the procps listing (user first) and leaves a mark when it
// runs: the process table must be read without it.
class ProcessIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/ddns_ps_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_dir = tmpl;
        m_mark = m_dir + "/ps-ran";
        m_touched = m_dir + "/touched";
        std::ofstream ps(m_dir + "/ps");
        ps << "#!/bin/sh\n: > '" << m_mark << "'\nexec /bin/ps -ef\n";
        // Closed here so that the whole script is on disk before it is made executable and could
        // be run.
        ps.close();
        ASSERT_EQ(0, chmod((m_dir + "/ps").c_str(), 0755));
        const char* path = getenv("PATH");
        m_oldPath = path ? path : "/usr/bin:/bin";
        setenv("PATH", (m_dir + ":" + m_oldPath).c_str(), 1);
    }
    void TearDown() override {
        // Killing alone would leave a zombie; waitpid removes the entry from the process table.
        for (pid_t child : m_children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        setenv("PATH", m_oldPath.c_str(), 1);
        unlink(m_mark.c_str());
        unlink(m_touched.c_str());
        if (!m_program.empty()) unlink(m_program.c_str());
        // rmdir removes only an empty directory, so the files go first. Unlinking a mark that was
        // never made just fails, and the result is ignored.
        unlink((m_dir + "/ps").c_str());
        rmdir(m_dir.c_str());
    }
    // Starts a process whose first argument is `name`; its id once it shows under that name,
    // -1 if it never did.
    pid_t StartNamed(const std::string& name) {
        pid_t child = fork();
        if (child < 0) return -1;
        if (child == 0) {
            // The name goes in as argv[0], so the command line starts with it although the program
            // is sleep. The 30 seconds bound the child's life if TearDown never runs.
            execl("/bin/sleep", name.c_str(), "30", static_cast<char*>(nullptr));
            // _exit skips the exit handlers and stream buffers that the child copied from the test
            // process.
            _exit(127);
        }
        // Recorded before the wait, so TearDown ends the child even when it never shows its name.
        m_children.push_back(child);
        const std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
        // Until exec takes effect the child still shows the test program's command line. Arguments
        // in that file end with a zero byte, so reading up to the first one gives argv[0].
        bool shown = WaitFor(
            [&] {
                std::ifstream f(cmdline);
                std::string first;
                std::getline(f, first, '\0');
                return first == name;
            },
            5000);
        return shown ? child : -1;
    }
    bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // `m_mark` exists only if the fake ps ran, `m_touched` only if a shell executed the text in a
    // name. `m_program` stays empty unless a test copies a program.
    std::string m_dir, m_mark, m_touched, m_oldPath, m_program;
    std::vector<pid_t> m_children;
};

TEST_F(ProcessIdTest, FindsTheProcessStartedUnderTheName) {
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"plain name", "ddns-probe-" + std::to_string(getpid())},
        // No shell sees the name, so a quote is an ordinary character.
        {"name with quotes and shell text",
         "ddns-q'; : > '" + m_touched + "'; echo '" + std::to_string(getpid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = StartNamed(c.name);
        ASSERT_GT(child, 0);
        LogCapture cap;
        int pid = 0;
        EXPECT_EQ(0, CPFHelper::GetProcessID(c.name.c_str(), &pid)) << cap.Dump();
        EXPECT_EQ(child, pid);
        // A part of the command line names the process as well.
        pid = 0;
        // The arguments are matched as if joined by blanks, so the name followed by sleep's
        // argument must find the same child.
        EXPECT_EQ(0, CPFHelper::GetProcessID((c.name + " 30").c_str(), &pid));
        EXPECT_EQ(child, pid);
        EXPECT_FALSE(Exists(m_mark)) << "ps was run";
        EXPECT_FALSE(Exists(m_touched)) << "the name ran as shell text";
    }
}

TEST_F(ProcessIdTest, ProcessWithoutCommandLineGoesByItsNameInBrackets) {
    // A process that has ended and is not yet waited for keeps only its short name.
    const std::string shortName = "ddnsz" + std::to_string(getpid() % 100000);
    // The kernel takes the short name from the executed file, not from argv[0], so a copy of a
    // program is made under that name. Five letters and up to five digits stay within the 15
    // characters it keeps.
    m_program = m_dir + "/" + shortName;
    const std::string& program = m_program;
    {
        // The inner block closes the output stream before the exec; Linux refuses to execute a
        // file that is open for writing.
        std::ifstream in("/bin/true", std::ios::binary);
        std::ofstream out(program, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(program.c_str(), shortName.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Nothing waits for the child before TearDown, so it stays a zombie while the search runs.
    m_children.push_back(child);
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    ASSERT_TRUE(WaitFor(
        [&] {
            std::ifstream f(stat);
            std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // The state letter stands two places after the closing parenthesis, as in "123 (name)
            // Z". The search goes from the end because a name may itself hold a parenthesis.
            size_t paren = all.rfind(')');
            return all.find("(" + shortName + ")") != std::string::npos && paren + 2 < all.size() &&
                   all[paren + 2] == 'Z';
        },
        5000));
    int pid = 0;
    EXPECT_EQ(0, CPFHelper::GetProcessID(("[" + shortName + "]").c_str(), &pid));
    EXPECT_EQ(child, pid);
}

TEST_F(ProcessIdTest, NameNoProcessHasStoresMinusOneAndLogs) {
    struct Case {
        const char* what;
        std::string name;
    };
    // Were the search a program of its own, its command line would hold each of these names.
    const Case cases[] = {
        {"unused name", "no-such-process-" + std::to_string(getpid())},
        {"empty name", ""},
        {"quote and shell text", "x'; : > '" + m_touched + "'; echo '"},
        {"longer than any command line read", std::string(5000, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture cap;
        // Any value but -1, to show that a failed search overwrites it.
        int pid = 123;
        EXPECT_EQ(-1, CPFHelper::GetProcessID(c.name.c_str(), &pid));
        EXPECT_EQ(-1, pid);
        // A log entry holds at most 511 characters.
        const std::string line = "not found " + c.name + " pid szProQuery /proc/[pid]/cmdline";
        // The prefix "not found " takes 10 characters, so for the name of 5000 letters the entry
        // compared holds the first 501 of them.
        EXPECT_EQ(1, cap.Count(line.substr(0, 511), UTILLIB_LOG_WARN)) << cap.Dump();
        EXPECT_FALSE(Exists(m_mark)) << "ps was run";
        EXPECT_FALSE(Exists(m_touched)) << "the name ran as shell text";
    }
}

}  // namespace
