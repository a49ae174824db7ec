// SPDX-License-Identifier: Apache-2.0
// The update cycle: address discovery and its fall-backs, the interval wait, Stop.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "client_fixture.h"
#include "process_census.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Adds nothing to ClientTest; it gives these tests a suite name of their own.
class WorkerNetTest : public ClientTest {};

TEST_F(WorkerNetTest, FirstEchoServiceSuppliesTheAddress) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP));
    ASSERT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS)) << m_log.Dump();
    EXPECT_EQ(1u, m_server.RequestsForHost("checkip.dyndns.org").size());
    EXPECT_TRUE(m_server.RequestsForHost("api.ipify.org").empty());
    EXPECT_NE(std::string::npos, ProviderRequests().at(0).find("&myip=203.0.113.7 "));
}

// The first service is made to give no address in every case, then the two fall-backs are
// scripted. Each has an address of its own, so the one that reaches the provider tells which
// service supplied it.
TEST_F(WorkerNetTest, FallBackServicesAreTriedInOrder) {
    struct Case {
        const char* name;
        // The scripts for api.ipify.org and ipv4.icanhazip.com, in the order in which they are
        // asked.
        Script first, second;
        const char* expectIp;
        // The host name is unmapped in this case, so the first script goes unused.
        bool firstUnconnectable;
    };
    const Case cases[] = {
        {"first fall-back answers", Script::Reply(HttpReply("200 OK", "198.51.100.23\n")),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "198.51.100.23", false},
        {"first fall-back busy", Script::Reply(HttpReply("503 Service Unavailable", "busy")),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "192.0.2.99", false},
        {"first fall-back gives no address", Script::Reply(HttpReply("200 OK", "")),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "192.0.2.99", false},
        {"first fall-back's error page begins with an address",
         Script::Reply(HttpReply("503 Service Unavailable", "198.51.100.23\n")),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "192.0.2.99", false},
        {"first fall-back answers after an interim response, lines ending in LF",
         Script::Reply("HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: 14\n\n"
                       "198.51.100.23\n"),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "198.51.100.23", false},
        {"first fall-back answers in chunks",
         Script::Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "7\r\n198.51.\r\n6\r\n100.23\r\n0\r\n\r\n"),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "198.51.100.23", false},
        {"first fall-back cannot be connected", Script::Reply(HttpReply("200 OK", "198.51.100.23")),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "192.0.2.99", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRequests();
        m_log.Clear();
        std::string why;
        if (c.firstUnconnectable) {
            ASSERT_TRUE(UnmapHost("api.ipify.org", &why)) << why;
        } else {
            // Done for each case, because an earlier one may have unmapped the name and the
            // mapping outlives the case.
            ASSERT_TRUE(MapHostTo("api.ipify.org", "127.0.0.1", &why)) << why;
        }
        // A successful reply without an address in it, which is what sends the client on to the
        // fall-backs.
        m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "no label here")));
        m_server.Route("api.ipify.org", c.first);
        m_server.Route("ipv4.icanhazip.com", c.second);
        ASSERT_EQ(1, StartClient(DDNS_TYPE_DYN));
        ASSERT_TRUE(WaitFor([&] { return !ProviderRequests().empty(); }, 15000)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        // The ampersand closes the parameter, so the address has to match to its last digit.
        EXPECT_NE(std::string::npos,
                  ProviderRequests().at(0).find(std::string("&myip=") + c.expectIp + "&"));
        EXPECT_EQ(1, m_log.Count("fail to get external ip", UTILLIB_LOG_INFO));
        EXPECT_EQ(1, m_log.Count(std::string("ddns get extern ip ") + c.expectIp));
        // Only the unmapped host may log a connect failure. A busy service or one without an
        // address was reached, and is not reported that way.
        EXPECT_EQ(c.firstUnconnectable ? 1 : 0,
                  m_log.Count("ConnectSocket failed", UTILLIB_LOG_INFO));
        // The fall-back request is the browser-like one, without credentials.
        std::vector<std::string> asked =
            m_server.RequestsForHost(c.firstUnconnectable ? "ipv4.icanhazip.com" : "api.ipify.org");
        ASSERT_FALSE(asked.empty());
        std::string fallback = asked.at(0);
        // rfind with position 0 tests for a prefix: it can match only at the very start of the
        // request.
        EXPECT_EQ(0u, fallback.rfind("GET / HTTP/1.1\r\nHost: ", 0));
        EXPECT_EQ(std::string::npos, fallback.find("Authorization"));
    }
}

// The three services fail in different ways: a page without an address, a connection closed after
// the request, and an error status. None of them may lead to a request to the provider.
TEST_F(WorkerNetTest, NoAddressMeansNoUpdate) {
    m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "nothing")));
    m_server.Route("api.ipify.org", Script::CloseAfterRequest());
    m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("503 Service Unavailable", "")));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP));
    ASSERT_TRUE(
        WaitFor([&] { return m_log.Has("fail to get client ip dynupdate.no-ip.com."); }, 15000))
        << m_log.Dump();
    // Read without waiting, so the status must already be set when the line above is logged.
    EXPECT_EQ(DDNS_STATUS_FAIL, DDNS_GetConnectStatus());
    EXPECT_EQ(1, m_log.Count("fail to get backup external ip", UTILLIB_LOG_INFO));
    EXPECT_TRUE(ProviderRequests().empty());
}

TEST_F(WorkerNetTest, AddressWithNumbersAbove255IsNoAddress) {
    m_server.Route("checkip.dyndns.org",
                   Script::Reply(HttpReply("200 OK", "Current IP Address: 300.1.2.3")));
    m_server.Route("api.ipify.org", Script::Reply(HttpReply("200 OK", "1.2.3.999")));
    m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("200 OK", "")));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP));
    ASSERT_TRUE(
        WaitFor([&] { return m_log.Has("fail to get client ip dynupdate.no-ip.com."); }, 15000))
        << m_log.Dump();
    EXPECT_TRUE(ProviderRequests().empty());
}

TEST_F(WorkerNetTest, IntervalIsWaitedOutBetweenCycles) {
    struct Case {
        int interval;
        long minMs, maxMs;  // between two updates; a cycle against loopback takes a few ms
    };
    // The lower bounds allow 50 ms, because the first request is noticed a little after it
    // arrives, which shortens the measured gap. Interval 1 must give 950 to 2000 ms, interval 2
    // must give 1950 to 3000 ms.
    const Case cases[] = {{1, 950, 2000}, {2, 1950, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval));
        m_server.ClearRequests();
        ASSERT_EQ(1,
                  StartClient(DDNS_TYPE_TIRVO, "alice", "s3cret", "cam.example.org", c.interval));
        // Every request to the server is counted, so this marks cycles only as long as a Tirvo
        // cycle makes a single request.
        ASSERT_TRUE(WaitFor([&] { return m_server.RequestCount() >= 1; }, 10000)) << m_log.Dump();
        Clock::time_point first = Clock::now();
        ASSERT_TRUE(WaitFor([&] { return m_server.RequestCount() >= 2; }, 10000)) << m_log.Dump();
        long gap = MsSince(first);
        DDNS_MANAGER_Stop();
        EXPECT_GE(gap, c.minMs);
        EXPECT_LT(gap, c.maxMs);
    }
}

TEST_F(WorkerNetTest, StopDuringTheWaitIsPromptAndFinal) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 60));
    ASSERT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS));
    // Taken after success, when the cycle's requests are in. The same count after Stop shows that
    // stopping sends nothing more.
    size_t before = m_server.RequestCount();
    Clock::time_point start = Clock::now();
    DDNS_MANAGER_Stop();
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    // Stop puts the status back to its initial value; the earlier success does not remain.
    EXPECT_EQ(DDNS_STATUS_INIT, DDNS_GetConnectStatus());
    EXPECT_EQ(before, m_server.RequestCount());
}

TEST_F(WorkerNetTest, StopEndsTheIntervalWaitAtOnceNotAtTheEndOfASlice) {
    // The wait sleeps in slices of a second; a Stop must end the slice it meets. Each Stop is
    // made soon after the slice began, so one that waited the slice out would take most of a
    // second; the best of three keeps a busy machine's delays out of the bound.
    long best = -1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO, "alice", "s3cret", "cam.example.org", 60));
        ASSERT_TRUE(WaitFor(
            [] {
                ddns_report_t report;
                report.size = sizeof(report);
                // Both conditions are needed. A sleeping thread alone might be waiting for the
                // network within the cycle, and a finished cycle alone does not show that the
                // interval's sleep has begun.
                return DDNS_GetReport(report) == 1 && report.cycles >= 1 &&
                       ThreadsNamedAsleep("Tirvo DDNS");
            },
            10000))
            << m_log.Dump();
        Clock::time_point start = Clock::now();
        DDNS_MANAGER_Stop();
        const long ms = MsSince(start);
        // A negative value means that no round has been measured yet. Times of 700, 40 and 55 ms
        // would leave 40.
        if (best < 0 || ms < best) best = ms;
        // Joined; under emulation the thread's remains leave the task list a little later.
        EXPECT_TRUE(WaitFor([] { return ThreadsNamed("Tirvo DDNS") == 0; }, 5000));
    }
    EXPECT_LT(best, 300) << "the quickest of three stops took " << best << " ms";
}

TEST_F(WorkerNetTest, FailedCycleWaitsTheFullInterval) {
    // The provider refuses every update, so each cycle fails after a complete exchange and not for
    // want of a connection.
    m_server.SetDefault(Script::Reply(HttpReply("200 OK", "badauth")));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 2));
    // Only the provider's requests are counted, since this client also asks the echo service for
    // its address in every cycle.
    ASSERT_TRUE(WaitFor([&] { return ProviderRequests().size() >= 1; }, 10000));
    Clock::time_point first = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return ProviderRequests().size() >= 2; }, 10000));
    // A failed cycle must not be retried early. The bound is 100 ms below the interval of 2
    // seconds, for the delay in noticing the first request.
    EXPECT_GE(MsSince(first), 1900);
    // The second request is in; its reply is judged a moment later.
    EXPECT_TRUE(WaitForStatus(DDNS_STATUS_FAIL)) << DDNS_GetConnectStatus();
}

TEST_F(WorkerNetTest, ConnectAndBindFailuresEndOnlyTheCycle) {
    struct Case {
        const char* name;
        bool pppRunning;  // the PPPoE status says "running", but there is no ppp0 to bind to
        // Searched for as a part of the entry, because the bind message goes on with the socket's
        // number.
        const char* message;
    };
    const Case cases[] = {
        {"connect fails", false, "ConnectSocket failed"},
        {"bind fails", true, "BindSocket failed socket_id "},
    };
    std::string why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        m_server.ClearRequests();
        if (c.pppRunning) {
            // The case before this one unmapped the name. It has to resolve again, so that the
            // bind is the step that fails.
            ASSERT_TRUE(MapHostTo("tirvo.com", "127.0.0.1", &why)) << why;
            ASSERT_TRUE(InstallPppoeStatus("Link is up and running on interface ppp0\n", 0, &why))
                << why;
        } else {
            ASSERT_TRUE(RemovePppoeStatus(&why)) << why;
            ASSERT_TRUE(UnmapHost("tirvo.com", &why)) << why;
        }
        // Taken before the client starts, so a socket left open by the failed cycle shows up as a
        // higher count.
        const int fds = OpenDescriptorCount();
        ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO, "alice", "s3cret", "cam.example.org", 2));
        ASSERT_TRUE(WaitFor([&] { return m_log.CountContaining(c.message) >= 1; }, 10000))
            << m_log.Dump();
        Clock::time_point first = Clock::now();
        EXPECT_EQ(DDNS_STATUS_FAIL, DDNS_GetConnectStatus());
        // By the interval's wait the cycle has closed its socket.
        EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() == fds; }, 2000))
            << "descriptors before " << fds << ", now " << OpenDescriptorCount();
        // The second failure proves that the client lived through the first, and it gives the end
        // of the measured gap.
        ASSERT_TRUE(WaitFor([&] { return m_log.CountContaining(c.message) >= 2; }, 10000))
            << m_log.Dump();
        long gap = MsSince(first);
        DDNS_MANAGER_Stop();
        EXPECT_GE(gap, 1900);
        EXPECT_LT(gap, 3500);
        // Nothing was sent, and nothing reached the server.
        EXPECT_EQ(0u, m_server.ConnectionCount());
    }
    // The last case leaves the status command installed, and it would affect whatever runs next.
    ASSERT_TRUE(RemovePppoeStatus(&why)) << why;
}

TEST_F(WorkerNetTest, StatusCommandInheritsNoSocketOfTheCycle) {
    // Every descriptor of this process is kept from the command, so that a socket of the
    // cycle is all it could be given.
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (struct dirent* e = readdir(dir)) {
            // Skips the directory entries "." and "..", which are not descriptor numbers.
            if (e->d_name[0] == '.') continue;
            int fd = atoi(e->d_name);
            // The present flags are read first and the new one is added, so the others keep their
            // values.
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
        closedir(dir);
    }
    // The status command lists the descriptors it was started with, once.
    const char kListing[] = "/tmp/status-fds.txt";
    std::string why;
    // The listing is written under another name and then renamed, so the polling test cannot read
    // half of it. The shell replaces $$ with its own process number, so the descriptors shown are
    // those the command was given, not those of ls.
    const std::string script = std::string("[ -e ") + kListing + " ] || ls -l /proc/$$/fd > " +
                               kListing + ".part 2>&1 && mv " + kListing + ".part " + kListing +
                               "\necho down\n";
    ASSERT_TRUE(InstallPppoeStatusScript(script, &why)) << why;
    ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO));
    std::string listing;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Opened afresh on every poll. A file that is not there yet reads as empty, and the
            // wait goes on.
            std::ifstream in(kListing);
            listing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return !listing.empty();
        },
        10000))
        << m_log.Dump();
    DDNS_MANAGER_Stop();
    ASSERT_TRUE(RemovePppoeStatus(&why)) << why;
    // In /proc a descriptor that is a socket appears as a link to "socket:" and a number, so this
    // text anywhere in the listing means that one was inherited.
    EXPECT_EQ(std::string::npos, listing.find("socket:")) << listing;
}

}  // namespace
