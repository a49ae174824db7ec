// SPDX-License-Identifier: Apache-2.0
// Many start/stop cycles leave the process as it was: threads, descriptors and heap. Leaks of
// memory are also caught by LeakSanitizer when this runs in the sanitizer build.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "client_fixture.h"
#include "process_census.h"
#include "tls_server.h"
#include "utillib.h"
#include "wait_for.h"

namespace {

void DropEntry(int, const char*, int, const char*, const char*, void*) {}

size_t HeapInUse() { return mallinfo2().uordblks; }

class LifetimeTest : public NetTest {};

// Starts and stops a client of `info` 5,000 times and expects threads, descriptors and heap as
// they were.
void ExpectStartStopLeavesNothing(const CONFIG_PACK_DEFINE::ddns_info_t& info) {
    // Millions of entries would only slow the run; this test is about what stays behind.
    UTILLIB_SetLogSink(DropEntry, nullptr);
    const int before = ThreadCount();
    // One cycle first, so that lazily made process-wide state (resolver, thread caches, a
    // sanitizer's own thread) is not counted as growth.
    ASSERT_EQ(1, DDNS_MANAGER_Start(info));
    DDNS_MANAGER_Stop();
    // A joined thread can still be listed for a moment while it finishes leaving (long enough
    // to see under an emulator), so thread counts are awaited rather than read once; a
    // thread that a runtime keeps for itself stays and becomes part of the baseline.
    WaitFor([&] { return ThreadCount() <= before; }, 1000);
    const int threads = ThreadCount();
    const int fds = OpenDescriptorCount();
    const size_t heap = HeapInUse();

    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        if (DDNS_MANAGER_Start(info) != 1) ++refused;
        DDNS_MANAGER_Stop();
    }
    UTILLIB_SetLogSink(nullptr, nullptr);
    EXPECT_EQ(0, refused);
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; }, 2000))
        << "threads before " << threads << ", after " << ThreadCount();
    EXPECT_EQ(fds, OpenDescriptorCount());
    // A leak of even a few bytes per cycle would show as tens of kilobytes here; the margin
    // is for the allocator's own bookkeeping.
    const size_t after = HeapInUse();
    EXPECT_LT(after, heap + 32 * 1024) << "heap in use before " << heap << ", after " << after;
}

TEST_F(LifetimeTest, FiveThousandStartStopCyclesLeaveNothingBehind) {
    // No server listens, so every exchange is refused at once and a stopping worker is never
    // held up by a time-out; a Stop during the interval's wait ends it at once.
    ExpectStartStopLeavesNothing(MakeInfo(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 0));
}

// Resets every connection on 127.0.0.1:443 as it is accepted, keeping no record of it (a
// recording server would grow the heap by itself).
class Resetter {
public:
    bool Start() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_port = htons(443);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_fd, 64) != 0) {
            return false;
        }
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    ~Resetter() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    int Accepted() const { return m_accepted; }

private:
    void Run() {
        while (!m_stop) {
            struct pollfd pfd = {m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            struct linger hard = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
            close(fd);
            ++m_accepted;
        }
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

TEST_F(LifetimeTest, FiveThousandTlsStartStopCyclesLeaveNothingBehind) {
    // A server on 443 that resets every connection: each exchange makes a TLS session, sends its
    // greeting and fails at once, so sessions are made and ended as fast as cycles go.
    TempDir dir;
    std::string why;
    if (FindProgram({"/usr/bin/openssl"}).empty()) {
        if (NetTestsRequired()) FAIL() << "openssl is not installed";
        GTEST_SKIP() << "openssl is not installed";
    }
    ASSERT_TRUE(MakeTestCertificates(dir.Path(), &why)) << why;
    Resetter resetting;
    ASSERT_TRUE(resetting.Start()) << strerror(errno);
    ddns_options_t options;
    memset(&options, 0, sizeof(options));
    options.size = sizeof(options);
    options.flags = DDNS_OPTION_TLS;
    snprintf(options.ca_file, sizeof(options.ca_file), "%s", dir.File("ca.crt").c_str());
    ASSERT_EQ(1, DDNS_SetOptions(options));
    ExpectStartStopLeavesNothing(MakeInfo(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 0));
    EXPECT_GT(resetting.Accepted(), 0);
    options.flags = 0;
    DDNS_SetOptions(options);
}

class UnloadTest : public ClientTest {};

TEST_F(UnloadTest, UnloadingTheLibraryStopsAndJoinsARunningClient) {
    // A copy of the library of its own, as an application loads it.
    void* lib = dlopen(DDNS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    auto start = reinterpret_cast<decltype(&DDNS_MANAGER_Start)>(
        dlsym(lib, "_Z18DDNS_MANAGER_StartRKN18CONFIG_PACK_DEFINE11ddns_info_tE"));
    ASSERT_NE(nullptr, start) << dlerror();
    const CONFIG_PACK_DEFINE::ddns_info_t info =
        MakeInfo(DDNS_TYPE_TIRVO, "alice", "s3cret", "cam.example.org", 1);
    ASSERT_EQ(1, start(info));
    ASSERT_TRUE(WaitFor([&] { return m_server.RequestCount() >= 2; }, 10000)) << m_log.Dump();
    EXPECT_EQ(1, ThreadsNamed("Tirvo DDNS"));

    // Unloading runs the manager's destructor, which stops the client before its code goes.
    ASSERT_EQ(0, dlclose(lib)) << dlerror();
    // Joined; under emulation the thread's remains leave the task list a little later.
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("Tirvo DDNS") == 0; }, 5000));
    const size_t requests = m_server.RequestCount();
    EXPECT_FALSE(m_server.WaitForRequests(requests + 1, 1500));
}

}  // namespace
