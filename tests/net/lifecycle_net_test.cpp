// SPDX-License-Identifier: Apache-2.0
// The manager's lifecycle against what holds a worker up: a silent provider, a status command
// that hangs, a resolver that never answers, and a log sink that calls the manager.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "base_ddns.h"
#include "client_fixture.h"
#include "process_census.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A name server that reads every query and answers none: host lookups go to DNS after the
// hosts file, and the name server of resolv.conf is 127.0.0.1.
class SilentDns {
public:
    bool Start(std::string* why) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            *why = std::string("bind 127.0.0.1:53: ") + strerror(errno);
            return false;
        }
        const std::pair<const char*, const char*> files[] = {
            {"/etc/nsswitch.conf", "hosts: files dns\n"},
            {"/etc/resolv.conf", "nameserver 127.0.0.1\n"},
        };
        for (const auto& f : files) {
            std::string stage = std::string("/tmp/silent-dns-") + (strrchr(f.first, '/') + 1);
            std::ofstream(stage, std::ios::trunc) << f.second;
            // The namespace's own file is a mount of a file already unlinked, which no mount
            // can cover: it goes first.
            umount2(f.first, MNT_DETACH);
            if (access(f.first, F_OK) != 0) std::ofstream(f.first, std::ios::trunc);
            if (mount(stage.c_str(), f.first, nullptr, MS_BIND, nullptr) != 0) {
                *why = std::string("bind mount over ") + f.first + ": " + strerror(errno);
                return false;
            }
        }
        return true;
    }
    // Host lookups use the hosts file alone again, as in the rest of the namespace.
    ~SilentDns() {
        if (m_fd < 0) return;
        close(m_fd);
        std::ofstream("/etc/nsswitch.conf", std::ios::trunc) << "hosts: files\n";
    }
    // Whether a query has arrived (and is left unanswered).
    bool Asked() const {
        int pending = 0;
        return ioctl(m_fd, FIONREAD, &pending) == 0 && pending > 0;
    }

private:
    int m_fd = -1;
};

class LifecycleNetTest : public ClientTest {};

TEST_F(LifecycleNetTest, StatusReadsAnswerAtOnceWhileAStopWaitsForTheWorker) {
    struct Case {
        const char* name;
        int type;
        long stopWithinMs;  // how long the Stop itself may take
    };
    const Case cases[] = {
        // A receive pass that has begun is waited out.
        {"silent provider", DDNS_TYPE_TIRVO, 4500},
        {"status command that hangs", DDNS_TYPE_TIRVO, 1500},
        {"resolver that never answers", DDNS_TYPE_TIRVO, 1500},
    };
    SilentDns dns;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRequests();
        std::string why;
        std::function<bool()> held;
        m_server.SetDefault(Script::Reply(HttpReply("200 OK", "good")));
        if (strcmp(c.name, "silent provider") == 0) {
            m_server.SetDefault(Script::NeverAnswer());
            held = [&] { return m_server.RequestCount() > 0; };
        } else if (strcmp(c.name, "status command that hangs") == 0) {
            ASSERT_TRUE(
                InstallPppoeStatusScript("touch /tmp/status-started\nexec sleep 60\n", &why))
                << why;
            held = [] { return access("/tmp/status-started", F_OK) == 0; };
        } else {
            ASSERT_TRUE(RemovePppoeStatus(&why)) << why;
            ASSERT_TRUE(dns.Start(&why)) << why;
            ASSERT_TRUE(UnmapHost("tirvo.com", &why)) << why;
            held = [&] { return dns.Asked(); };
        }
        ASSERT_EQ(1, StartClient(c.type));
        ASSERT_TRUE(WaitFor(held, 10000)) << m_log.Dump();

        Clock::time_point start = Clock::now();
        std::future<void> stop = std::async(std::launch::async, [] { DDNS_MANAGER_Stop(); });
        long slowest = 0;
        int reads = 0;
        while (stop.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               MsSince(start) < 10000) {
            Clock::time_point read = Clock::now();
            int status = DDNS_GetConnectStatus();
            ddns_report_t report;
            memset(&report, 0, sizeof(report));
            report.size = sizeof(report);
            DDNS_GetReport(report);
            slowest = std::max(slowest, MsSince(read));
            EXPECT_GE(status, DDNS_STATUS_INIT);
            EXPECT_LE(status, DDNS_STATUS_SUCCESS);
            ++reads;
        }
        ASSERT_EQ(std::future_status::ready, stop.wait_for(std::chrono::seconds(10)));
        long stopMs = MsSince(start);
        EXPECT_GT(reads, 0);
        // Generous beside the sub-millisecond answer, far below the waits of a Stop.
        EXPECT_LT(slowest, 100) << "slowest read " << slowest << " ms of " << reads;
        EXPECT_LT(stopMs, c.stopWithinMs);
        EXPECT_EQ(0, DDNS_MANAGER_IsRun());
        EXPECT_EQ(DDNS_STATUS_INIT, DDNS_GetConnectStatus());
    }
    std::string why;
    EXPECT_TRUE(MapHostTo("tirvo.com", "127.0.0.1", &why)) << why;
    EXPECT_TRUE(RemovePppoeStatus(&why)) << why;
}

TEST_F(LifecycleNetTest, NameLookupIsBoundedByTheConnectTimeOut) {
    SilentDns dns;
    std::string why;
    ASSERT_TRUE(dns.Start(&why)) << why;
    BaseDdns client;
    client.m_bRun = true;
    struct Case {
        const char* name;
        const char* host;
        int stopAfterMs;  // the run flag is cleared then; -1: never
        int result;
        long minMs, maxMs;
    };
    const Case cases[] = {
        // Names of the hosts file still resolve, with the system's resolver behind them.
        {"name of the hosts file", "members.dyndns.org", -1, 1, 0, 1000},
        {"resolver silent", "silent.example.org", -1, 0, 2900, 4500},
        {"client stopping mid-lookup", "silent.example.org", 300, 0, 250, 1300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        client.m_bRun = true;
        std::string ip = "untouched";
        Clock::time_point start = Clock::now();
        std::future<int> lookup =
            std::async(std::launch::async, [&] { return client.GetIpAddr(c.host, ip); });
        if (c.stopAfterMs >= 0) {
            lookup.wait_for(std::chrono::milliseconds(c.stopAfterMs));
            client.m_bRun = false;
        }
        ASSERT_EQ(std::future_status::ready, lookup.wait_for(std::chrono::seconds(15)));
        long ms = MsSince(start);
        EXPECT_EQ(c.result, lookup.get());
        EXPECT_EQ(c.result == 1 ? "127.0.0.1" : "untouched", ip);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LT(ms, c.maxMs);
        if (c.result == 0) {
            EXPECT_EQ(1, m_log.CountContaining(std::string(" fail to getaddrinfo host=") + c.host,
                                               UTILLIB_LOG_INFO));
        }
    }
}

// Calls the manager from the log sink when the worker is about to connect to the provider.
struct SinkCalls {
    std::atomic<bool> done{false};
    int runBefore = -1, runAfter = -1, statusAfter = -1, reportAfter = -1, startAfter = -1;
};

void StoppingSink(int, const char*, int, const char*, const char* text, void* user) {
    SinkCalls* calls = static_cast<SinkCalls*>(user);
    if (calls->done || strstr(text, "ConnectSocket server_url tirvo.com") == nullptr) return;
    calls->runBefore = DDNS_MANAGER_IsRun();
    DDNS_MANAGER_Stop();
    calls->runAfter = DDNS_MANAGER_IsRun();
    calls->statusAfter = DDNS_GetConnectStatus();
    ddns_report_t report;
    memset(&report, 0, sizeof(report));
    report.size = sizeof(report);
    calls->reportAfter = DDNS_GetReport(report);
    // A start from here would have to wait for this very thread.
    calls->startAfter =
        DDNS_MANAGER_Start(MakeInfo(DDNS_TYPE_TIRVO, "bob", "other", "cam.example.org", 0));
    calls->done = true;
}

TEST_F(LifecycleNetTest, StopFromTheLogSinkOnTheWorkerThread) {
    // Freed memory is overwritten, so that a client deleted under its own worker shows: its
    // run flag would read as set and its tables as garbage.
    mallopt(M_PERTURB, 0x5A);
    SinkCalls calls;
    UTILLIB_SetLogSink(StoppingSink, &calls);
    ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO, "alice", "s3cret", "cam.example.org", 0));
    bool done = WaitFor([&] { return calls.done.load(); }, 10000);
    // The worker leaves without another request; the next call from this thread deletes it.
    bool quiet = !m_server.WaitForRequests(1, 1500);
    UTILLIB_SetLogSink(nullptr, nullptr);
    mallopt(M_PERTURB, 0);
    ASSERT_TRUE(done);
    EXPECT_TRUE(quiet) << m_server.RequestCount() << " requests after the Stop";
    EXPECT_EQ(1, calls.runBefore);
    EXPECT_EQ(0, calls.runAfter);
    EXPECT_EQ(DDNS_STATUS_INIT, calls.statusAfter);
    EXPECT_EQ(0, calls.reportAfter);
    EXPECT_EQ(0, calls.startAfter);
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("Tirvo DDNS") == 0; }, 3000));
    // The manager is free again: a new client runs.
    LogCapture log;
    ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO));
    EXPECT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS)) << log.Dump();
}

}  // namespace
