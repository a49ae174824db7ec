// The update cycle: address discovery and its fall-backs, the interval wait, Stop.
#include <gtest/gtest.h>

#include <chrono>

#include "client_fixture.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class WorkerNetTest : public ClientTest {};

TEST_F(WorkerNetTest, FirstEchoServiceSuppliesTheAddress) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP));
    ASSERT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS)) << m_log.Dump();
    EXPECT_EQ(1u, m_server.RequestsForHost("checkip.dyndns.org").size());
    EXPECT_TRUE(m_server.RequestsForHost("api.ipify.org").empty());
    EXPECT_NE(std::string::npos, ProviderRequests().at(0).find("&myip=203.0.113.7 "));
}

TEST_F(WorkerNetTest, FallBackServicesAreTriedInOrder) {
    struct Case {
        const char* name;
        Script first, second;
        const char* expectIp;
    };
    const Case cases[] = {
        {"first fall-back answers", Script::Reply(HttpReply("200 OK", "198.51.100.23\n")),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "198.51.100.23"},
        {"first fall-back busy", Script::Reply(HttpReply("503 Service Unavailable", "busy")),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "192.0.2.99"},
        {"first fall-back gives no address", Script::Reply(HttpReply("200 OK", "")),
         Script::Reply(HttpReply("200 OK", "192.0.2.99")), "192.0.2.99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRequests();
        m_log.Clear();
        m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "no label here")));
        m_server.Route("api.ipify.org", c.first);
        m_server.Route("ipv4.icanhazip.com", c.second);
        ASSERT_EQ(1, StartClient(DDNS_TYPE_DYN));
        ASSERT_TRUE(WaitFor([&] { return !ProviderRequests().empty(); }, 15000)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_NE(std::string::npos,
                  ProviderRequests().at(0).find(std::string("&myip=") + c.expectIp + "&"));
        EXPECT_EQ(1, m_log.Count("fail to get external ip", UTILLIB_LOG_INFO));
        EXPECT_EQ(1, m_log.Count(std::string("ddns get extern ip ") + c.expectIp));
        // The fall-back request is the browser-like one, without credentials.
        std::string fallback = m_server.RequestsForHost("api.ipify.org").at(0);
        EXPECT_EQ(0u, fallback.rfind("GET / HTTP/1.1\r\nHost: api.ipify.org\r\n", 0));
        EXPECT_EQ(std::string::npos, fallback.find("Authorization"));
    }
}

TEST_F(WorkerNetTest, NoAddressMeansNoUpdate) {
    m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "nothing")));
    m_server.Route("api.ipify.org", Script::CloseAfterRequest());
    m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("503 Service Unavailable", "")));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP));
    ASSERT_TRUE(
        WaitFor([&] { return m_log.Has("fail to get client ip dynupdate.no-ip.com."); }, 15000))
        << m_log.Dump();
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

TEST_F(WorkerNetTest, IntervalZeroCyclesAtOnce) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 0));
    EXPECT_TRUE(WaitFor([&] { return ProviderRequests().size() >= 3; }, 10000)) << m_log.Dump();
}

TEST_F(WorkerNetTest, StopDuringTheWaitIsPromptAndFinal) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 60));
    ASSERT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS));
    size_t before = m_server.RequestCount();
    Clock::time_point start = Clock::now();
    DDNS_MANAGER_Stop();
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    EXPECT_EQ(DDNS_STATUS_INIT, DDNS_GetConnectStatus());
    EXPECT_EQ(before, m_server.RequestCount());
}

TEST_F(WorkerNetTest, FailedCycleWaitsTheFullInterval) {
    m_server.SetDefault(Script::Reply(HttpReply("200 OK", "badauth")));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 2));
    ASSERT_TRUE(WaitFor([&] { return ProviderRequests().size() >= 1; }, 10000));
    Clock::time_point first = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return ProviderRequests().size() >= 2; }, 10000));
    EXPECT_GE(MsSince(first), 1900);
    // The server sees the request before the client has judged its reply.
    EXPECT_TRUE(WaitForStatus(DDNS_STATUS_FAIL)) << DDNS_GetConnectStatus();
}

}  // namespace
