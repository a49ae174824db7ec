// SPDX-License-Identifier: Apache-2.0
// Hostile answers to the Velko datagram: none at all, a refusal, a reply from a port that is
// not the server's, an oversized datagram, an empty one, one of NUL bytes. The client must
// not crash, must log and report what it got, fall back over TCP where the reply is
// unusable, go on cycling, stop within its bounds and leave no descriptor behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "process_census.h"
#include "test_text.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

struct UdpCase {
    const char* name;
    bool serverRuns;                 // false: the port is closed, the kernel refuses
    std::vector<UdpAnswer> answers;  // what the server sends for each datagram
    const char* logged;              // the outcome RecvReply logs
    bool fallBack;                   // whether the TCP fall-back must run
};

void PrintTo(const UdpCase& c, std::ostream* os) { *os << c.name; }

UdpAnswer FromOtherPort(const std::string& bytes) {
    UdpAnswer a;
    a.bytes = bytes;
    a.from_server = false;  // a socket of its own, another port
    return a;
}

std::vector<UdpCase> Cases() {
    const char* busy = "Cannot receive reply by network busy";
    return {
        {"Refused", false, {}, busy, true},
        {"NeverAnswers", true, {}, busy, true},
        // An accepting reply, but not from the server's address and port: not the reply.
        {"AcceptingReplyFromAnotherPort", true, {FromOtherPort(VelkoReply(0))}, busy, true},
        // Read only as far as the 1024-byte buffer; its header is what counts.
        {"LargerThan1024Bytes",
         true,
         {{VelkoReply(3) + std::string(1500, 'x')}},
         "Domain not found",
         false},
        {"EmptyDatagram",
         true,
         {{std::string()}},
         "Received reply from DDNS server but cannot read reply by socket fault",
         true},
        {"NulBytes", true, {{std::string(116, '\0')}}, busy, true},
    };
}

class HostileUdpTest : public NetTest, public ::testing::WithParamInterface<UdpCase> {
protected:
    void SetUp() override {
        NetTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        if (GetParam().serverRuns) {
            ASSERT_TRUE(m_udp.Start(&why)) << why;
            m_udp.SetAnswers(GetParam().answers);
        }
        // The fall-back reaches a server that refuses the update, so no path ends in success.
        ASSERT_TRUE(m_tcp.Start(&why)) << why;
        m_tcp.SetDefault(Script::Reply(HttpReply("200 OK", "badauth")));
    }
    void TearDown() override {
        DDNS_MANAGER_Stop();
        m_tcp.Stop();
        m_udp.Stop();
    }

    int Status() {
        int s = DDNS_GetConnectStatus();
        if (s == DDNS_STATUS_SUCCESS) m_sawSuccess = true;
        return s;
    }

    FakeUdpServer m_udp{5309};
    FakeTcpServer m_tcp{5309};
    LogCapture m_log;
    bool m_sawSuccess = false;
};

TEST_P(HostileUdpTest, ClientSurvivesReportsCyclesStopsAndLeavesNoDescriptor) {
    const UdpCase& c = GetParam();
    const int fdsBefore = OpenDescriptorCount();
    ASSERT_EQ(
        1, DDNS_MANAGER_Start(MakeInfo(DDNS_TYPE_VELKO, "alice", "s3cret", "cam.example.org", 1)));

    // Two whole cycles, each ending in a failure.
    ASSERT_TRUE(WaitFor(
        [&] {
            Status();
            return m_log.Count(" - IP notification(7)", UTILLIB_LOG_INFO) >= 2;
        },
        60000))
        << m_log.Dump();
    EXPECT_TRUE(WaitFor([&] { return Status() == DDNS_STATUS_FAIL; }, 30000)) << m_log.Dump();
    EXPECT_GE(m_log.Count(c.logged, UTILLIB_LOG_INFO), 2) << m_log.Dump();
    EXPECT_EQ(0, m_log.Count("Success"));
    EXPECT_FALSE(m_sawSuccess);
    if (c.fallBack) {
        EXPECT_GE(m_tcp.RequestCount(), 2u);
    } else {
        EXPECT_EQ(0u, m_tcp.RequestCount());
    }

    // Stopped while the next datagram is awaited, where the server is there to show it.
    if (c.serverRuns) {
        ASSERT_TRUE(m_udp.WaitForDatagrams(3, 30000)) << m_log.Dump();
    }
    Clock::time_point stopAt = Clock::now();
    DDNS_MANAGER_Stop();
    // The reply wait looks at the run flag once a second.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count(),
              1000 + 2500);
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() == fdsBefore; }, 20000))
        << "descriptors before " << fdsBefore << ", after " << OpenDescriptorCount();
}

INSTANTIATE_TEST_SUITE_P(VelkoDatagrams, HostileUdpTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<UdpCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
