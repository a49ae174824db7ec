// SPDX-License-Identifier: Apache-2.0
// Why a cycle ended, as DDNS_GetReport tells it, for the steps before the provider's reply:
// address discovery, name lookup, bind, send and the wait for the reply.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "netns.h"
#include "process_census.h"
#include "reply_cases.h"
#include "wait_for.h"

namespace {

// Runs the first cycle of a real client against scripted local servers, breaks one step at a time,
// and checks which result the report gives for it. A test first bends the surroundings (echo
// replies, host names, PPPoE state, a stopped or silent server), then starts a client through the
// manager, waits for its cycle and stops it again. Causes that share the status FAIL are told
// apart by the result code. The last test instead keeps one client running over several cycles to
// see how the counters and the last success carry over.
class CycleResultNetTest : public ClientTest {
protected:
    // Starts a client of `type`, waits for its first cycle and stops it.
    ddns_report_t FirstCycle(int type) {
        ddns_report_t report;
        // A failed wait is only recorded, not returned on, so the client is still stopped and the
        // next one can start from a clean state.
        EXPECT_TRUE(FirstCycleReport(type, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        return report;
    }

    // Fits only a fresh client whose first cycle ended before a request went out: the address and
    // reply are still empty, one failure is counted and no success is known. Results are compared
    // by name so that a mismatch reads as words instead of numbers.
    void ExpectFailed(const ddns_report_t& report, int result) {
        EXPECT_STREQ(DDNS_ResultName(result), DDNS_ResultName(report.result)) << m_log.Dump();
        EXPECT_EQ(DDNS_STATUS_FAIL, report.status);
        EXPECT_STREQ("", report.address);
        EXPECT_STREQ("", report.reply);
        EXPECT_EQ(1u, report.failures);
        EXPECT_EQ(0, report.last_success);
    }
};

TEST_F(CycleResultNetTest, EchoAnswersNoHostCanHaveAreNoAddress) {
    // Each service refused in turn: the labelled page and both fall-back bodies.
    const char* const kUnusable[][3] = {
        {"0.0.0.0", "127.0.0.1", "255.255.255.255"},
        {"127.0.0.1", "224.0.0.1", "0.0.0.0"},
        {"255.255.255.255", "0.0.0.0", "240.1.2.3"},
    };
    for (const auto& row : kUnusable) {
        SCOPED_TRACE(row[0]);
        // Both records are emptied for each row, since the counts of exactly one below would
        // otherwise add up over the rows.
        m_server.ClearRequests();
        m_log.Clear();
        m_server.Route(
            "checkip.dyndns.org",
            Script::Reply(HttpReply("200 OK", std::string("Current IP Address: ") + row[0])));
        m_server.Route("api.ipify.org", Script::Reply(HttpReply("200 OK", row[1])));
        m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("200 OK", row[2])));
        ddns_report_t report = FirstCycle(DDNS_TYPE_NOIP);
        ExpectFailed(report, DDNS_RESULT_NO_ADDRESS);
        EXPECT_TRUE(ProviderRequests().empty());
        EXPECT_EQ(1, m_log.Count("fail to get client ip dynupdate.no-ip.com."));
        // A request at the third service shows that the first two answers were turned down and the
        // search went on to the end.
        EXPECT_EQ(1u, m_server.RequestsForHost("ipv4.icanhazip.com").size());
    }
}

TEST_F(CycleResultNetTest, PrivateAndSharedAddressesAreSent) {
    const char* const kAddresses[] = {"10.1.2.3", "192.168.0.9", "100.64.1.2"};
    for (const char* address : kAddresses) {
        SCOPED_TRACE(address);
        m_server.ClearRequests();
        // The unusable first answer sends the client on to the second service, which gives the
        // address under test.
        m_server.Route("checkip.dyndns.org",
                       Script::Reply(HttpReply("200 OK", "Current IP Address: 0.0.0.0")));
        m_server.Route("api.ipify.org", Script::Reply(HttpReply("200 OK", address)));
        ddns_report_t report = FirstCycle(DDNS_TYPE_DYN);
        EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result));
        EXPECT_STREQ(address, report.address);
        ASSERT_EQ(1u, ProviderRequests().size());
        EXPECT_NE(std::string::npos,
                  ProviderRequests()[0].find(std::string("myip=") + address + "&"));
    }
}

TEST_F(CycleResultNetTest, ProviderNameThatDoesNotResolve) {
    // The private hosts file without the Tirvo server's name.
    std::ofstream hosts("/etc/hosts", std::ios::trunc);
    for (const std::string& name : TestHostNames()) {
        if (name != "tirvo.com") hosts << "127.0.0.1 " << name << "\n";
    }
    // Closing flushes the names to disk before the client looks them up; the check after it also
    // catches a failed write.
    hosts.close();
    ASSERT_TRUE(hosts);
    ExpectFailed(FirstCycle(DDNS_TYPE_TIRVO), DDNS_RESULT_RESOLVE);
    EXPECT_EQ(0u, m_server.RequestCount());
}

TEST_F(CycleResultNetTest, EchoNamesThatDoNotResolve) {
    const char* const kEchoHosts[] = {"checkip.dyndns.org", "api.ipify.org", "ipv4.icanhazip.com"};
    struct Case {
        const char* name;
        const char* refused;  // an echo name that resolves to an address where nothing listens
        int result;
    };
    // One name that resolves is enough to turn RESOLVE into NO_ADDRESS, whether it is the first or
    // the last one asked.
    const Case cases[] = {
        {"no echo name resolves", nullptr, DDNS_RESULT_RESOLVE},
        {"first echo resolves but refuses", "checkip.dyndns.org", DDNS_RESULT_NO_ADDRESS},
        {"last echo resolves but refuses", "ipv4.icanhazip.com", DDNS_RESULT_NO_ADDRESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRequests();
        m_log.Clear();
        std::string why;
        for (const char* host : kEchoHosts) {
            // The null test must come first, as strcmp may not be given a null pointer. All three
            // names are set anew in each case, so no mapping is left over from the case before.
            if (c.refused != nullptr && strcmp(host, c.refused) == 0) {
                ASSERT_TRUE(MapHostTo(host, "127.0.0.2", &why)) << why;
            } else {
                ASSERT_TRUE(UnmapHost(host, &why)) << why;
            }
        }
        ExpectFailed(FirstCycle(DDNS_TYPE_NOIP), c.result);
        EXPECT_TRUE(ProviderRequests().empty());
    }
}

TEST_F(CycleResultNetTest, SocketThatCannotBeBound) {
    // PPPoE reported up without a ppp0 interface: the bind to it fails.
    std::string why;
    ASSERT_TRUE(InstallPppoeStatus("pppoe-status: Link is up and running\n", 0, &why)) << why;
    ExpectFailed(FirstCycle(DDNS_TYPE_NOIP), DDNS_RESULT_CONNECT);
    EXPECT_TRUE(ProviderRequests().empty());
}

TEST_F(CycleResultNetTest, RefusedConnection) {
    // Nothing listens: the refusal shows at the first send, and is still no connection.
    m_server.Stop();
    ExpectFailed(FirstCycle(DDNS_TYPE_LUMAVO), DDNS_RESULT_CONNECT);
    // One failure is expected here again, so the count must start afresh with each client.
    ExpectFailed(FirstCycle(DDNS_TYPE_VELKO), DDNS_RESULT_CONNECT);
}

TEST_F(CycleResultNetTest, ServerThatNeverAnswers) {
    m_server.SetDefault(Script::NeverAnswer());
    ddns_report_t report = FirstCycle(DDNS_TYPE_NOIP);
    // ExpectFailed does not fit here, because the address was already found when the wait for the
    // reply failed.
    EXPECT_STREQ("NO_REPLY", DDNS_ResultName(report.result)) << m_log.Dump();
    EXPECT_EQ(DDNS_STATUS_FAIL, report.status);
    // The request went out with the address; no reply came.
    EXPECT_STREQ(kEchoAddress, report.address);
    EXPECT_STREQ("", report.reply);
    EXPECT_EQ(1u, ProviderRequests().size());
}

TEST_F(CycleResultNetTest, ReportFollowsEveryCycleAndEndsWithTheClient) {
    m_server.SetDefault(Script::Reply(HttpReply("200 OK", "good 203.0.113.7")));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ddns_report_t report;
    memset(&report, 0, sizeof(report));
    report.size = sizeof(report);
    ASSERT_TRUE(WaitFor([&] { return DDNS_GetReport(report) == 1 && report.cycles >= 1; }, 10000));
    m_server.SetDefault(Script::Reply(HttpReply("200 OK", "badauth")));
    uint32_t before = report.cycles;
    ASSERT_TRUE(WaitFor(
        [&] {
            // A cycle under way at the switch may still have received the old reply, hence two
            // more cycles and the new result: with 1 cycle seen before, the wait lasts until at
            // least 3.
            return DDNS_GetReport(report) == 1 && report.cycles >= before + 2 &&
                   report.result == DDNS_RESULT_AUTH;
        },
        10000));
    EXPECT_GE(report.failures, 1u);
    // The first reply was a success, so failures stay below cycles, and the time of that success
    // outlives the failures after it.
    EXPECT_LT(report.failures, report.cycles);
    EXPECT_GT(report.last_success, 0);
    EXPECT_STREQ("badauth", report.reply);
    DDNS_MANAGER_Stop();
    // With no client running the call returns 0 and also resets the struct, so the values of the
    // last cycle do not linger in it.
    EXPECT_EQ(0, DDNS_GetReport(report));
    EXPECT_EQ(DDNS_STATUS_INIT, report.status);
    EXPECT_EQ(0u, report.cycles);
}

}  // namespace
