// SPDX-License-Identifier: Apache-2.0
// The Velko client end to end: the request datagram, the reply wait and its judgement, the
// TCP fall-back, the status after each outcome and Stop, against fake servers on port 5309.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "dyndns_cases.h"
#include "fake_server.h"
#include "log_capture.h"
#include "netns.h"
#include "reply_cases.h"
#include "test_text.h"
#include "velko_ddns.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

// Durations come from the steady clock, so a change of the wall clock during a test cannot upset a
// bound. The cast truncates: 9500.9 ms reads as 9500.
long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

const char kUser[] = "alice";
const char kPassword[] = "s3cret";
const char kHost[] = "cam.example.org";
// Base64 of "alice:s3cret".
const char kCredential[] = "YWpsD1J7wwRnmtZ1";

// The line that closes a cycle. Most tests wait for it before they look at status, report or
// connections, because those are settled by then. A cycle whose server name does not resolve ends
// without it.
const char kNotification[] = " - IP notification(7)";
const char kBusy[] = "Cannot receive reply by network busy";
// Marks the start of the TCP fall-back. The order checks expect it after the message about the
// datagram and before kNotification.
const char kFallbackConnect[] = "ConnectSocket server_url update.velko.com, ip addr 127.0.0.1";

// The request for kHost and kPassword.
const std::string kRequest = Bytes({0x00, 0x00, 0x7F, 0x40}) + kHost + std::string(64 - 15, ' ') +
                             kPassword + std::string(16 - 6, ' ') + std::string(32, ' ');

// Compared as a whole string, so the order of parameters and headers counts as well as their
// values. The address field stays empty, and the credential stands here in the clear because this
// is the text on the wire; only the log has to mask it.
const std::string kFallbackRequest =
    "GET /nic/update?system=dyndns&hostname=cam.example.org&myip=&wildcard=OFF&mx=NO&backmx=NO"
    "&offline=NO HTTP/1.0\r\n"
    "Host: members.dyndns.org\r\n"
    "Authorization: Basic YWpsD1J7wwRnmtZ1\r\n"
    "User-Agent: DDNS-Velko-5.0.0\r\n"
    "\r\n";

// kFallbackRequest for another user and host name (host names that need no escaping).
std::string FallbackRequest(const std::string& user, const std::string& host) {
    std::string request = kFallbackRequest;
    // The search text runs from the parameter's name to the closing ampersand, so the replacement
    // swaps one whole field and cannot touch another part of the request.
    const std::string hostField = std::string("hostname=") + kHost + "&";
    request.replace(request.find(hostField), hostField.size(), "hostname=" + host + "&");
    // replace is given the length of the old credential, so the new one may be longer or shorter.
    // Both searched texts must stay present in kFallbackRequest: if find gave npos, replace would
    // throw std::out_of_range.
    request.replace(request.find(kCredential), strlen(kCredential),
                    BasicCredential(user, kPassword));
    return request;
}

// Leaves the source fields at the defaults of UdpAnswer; FromElsewhere starts from this and
// overrides them.
UdpAnswer FromServer(const std::string& bytes, int pause_ms = 0) {
    UdpAnswer a;
    a.bytes = bytes;
    a.pause_ms = pause_ms;
    return a;
}

// A datagram whose source differs from the server in port or in address. The tests give it a valid
// reply as content, so that the source is the one reason to reject it.
UdpAnswer FromElsewhere(const std::string& bytes, const std::string& ip, uint16_t port,
                        int pause_ms = 0) {
    UdpAnswer a = FromServer(bytes, pause_ms);
    a.from_server = false;
    a.from_ip = ip;
    a.from_port = port;
    return a;
}

// Puts a UDP and a TCP server on the same port number, which works because the two protocols have
// separate port spaces. The UDP server is given no answers here, so a test that sets none
// exercises the unanswered case, while the TCP server accepts updates unless a test changes its
// script.
class VelkoNetTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be looked for here before any server is started.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(m_udp.Start(&why)) << why;
        ASSERT_TRUE(m_tcp.Start(&why)) << why;
        // With this default a fall-back succeeds, so tests about the UDP side need no TCP setup of
        // their own.
        m_tcp.SetDefault(Script::Reply(HttpReply("200 OK", "good 127.0.0.1")));
    }

    void TearDown() override {
        // The client goes first, so that it is no longer using the servers when they stop and its
        // last log entries are in before the loop reads them. Tests that stopped it themselves
        // come through here a second time.
        DDNS_MANAGER_Stop();
        m_udp.Stop();
        m_tcp.Stop();
        // Every path, every level: neither the password nor the credential in the clear.
        for (const LogEntry& e : m_log.Entries()) {
            EXPECT_EQ(e.text.find(kPassword), std::string::npos) << e.text;
            EXPECT_EQ(e.text.find(kCredential), std::string::npos) << e.text;
        }
    }

    // The default of 60 seconds is longer than the waits of any one test here, so a second cycle
    // cannot add datagrams or log lines to the exact counts.
    int StartVelko(int interval = 60) {
        return DDNS_MANAGER_Start(MakeInfo(DDNS_TYPE_VELKO, kUser, kPassword, kHost, interval));
    }

    bool WaitForLog(const std::string& text, int timeout_ms) {
        return WaitFor([&] { return m_log.Has(text); }, timeout_ms);
    }

    // Position of the first entry of this client's or the transport's log with `text`.
    int IndexOf(const std::string& text) const {
        std::vector<LogEntry> entries = m_log.Entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            // The whole text has to match, not a part of it, and the earliest match wins. A test
            // that runs several clients must therefore clear the log between them.
            if (entries[i].text == text) return static_cast<int>(i);
        }
        // Minus one sorts before every real position, so an order check says something only if the
        // earlier text is known to be present. The tests count or wait for that text as well.
        return -1;
    }

    FakeUdpServer m_udp{5309};
    FakeTcpServer m_tcp{5309};
    LogCapture m_log;
};

TEST_F(VelkoNetTest, RcodeZeroIsSuccessWithoutFallBack) {
    m_udp.SetAnswers({FromServer(VelkoReply(0))});
    ASSERT_EQ(1, StartVelko());
    EXPECT_EQ(1, DDNS_MANAGER_IsRun());
    ASSERT_TRUE(WaitForLog(kNotification, 5000)) << m_log.Dump();

    std::vector<Datagram> sent = m_udp.Datagrams();
    // Fatal, because the next lines index the first element.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kRequest, sent[0].bytes);
    EXPECT_EQ("127.0.0.1", sent[0].peer_ip);
    EXPECT_EQ(1, m_log.Count("Success", UTILLIB_LOG_INFO));
    EXPECT_EQ(1, m_log.Count(kNotification, UTILLIB_LOG_INFO));
    EXPECT_LT(IndexOf("Success"), IndexOf(kNotification));
    // The closing line comes after any fall-back, so nothing can still be on its way.
    EXPECT_EQ(0u, m_tcp.ConnectionCount());
    EXPECT_EQ(DDNS_STATUS_SUCCESS, DDNS_GetConnectStatus());
}

// Runs a fresh client for each reply. RCODE 1, 3 and 5 are final refusals; RCODE 2 and 15, the
// echoed request and datagrams too short to judge lead to the fall-back, whose own result then
// decides the status.
TEST_F(VelkoNetTest, OutcomeOfEachReply) {
    struct Case {
        const char* name;
        std::vector<UdpAnswer> answers;
        // Expected exactly once, at info level and ahead of kNotification.
        const char* message;
        bool fallBack;
        // What the TCP server does in this case. Cases without a fall-back carry a script too, and
        // there the unchanged connection count shows that it was not used.
        Script tcp;
        int status;
        int result;
    };
    const Script good = Script::Reply(HttpReply("200 OK", "good 127.0.0.1"));
    // The oversized datagram is still judged by its beginning: a good reply followed by 1500 more
    // bytes counts as success.
    const Case kCases[] = {
        {"RCODE 1",
         {FromServer(VelkoReply(1))},
         "Not good by network noise",
         false,
         good,
         DDNS_STATUS_FAIL,
         DDNS_RESULT_REFUSED},
        {"RCODE 3",
         {FromServer(VelkoReply(3))},
         "Domain not found",
         false,
         good,
         DDNS_STATUS_FAIL,
         DDNS_RESULT_HOST},
        {"RCODE 5",
         {FromServer(VelkoReply(5))},
         "Request deny",
         false,
         good,
         DDNS_STATUS_FAIL,
         DDNS_RESULT_AUTH},
        {"datagram longer than the buffer",
         {FromServer(VelkoReply(0) + std::string(1500, 'x'))},
         "Success",
         false,
         good,
         DDNS_STATUS_SUCCESS,
         DDNS_RESULT_UPDATED},
        {"RCODE 2, fall-back accepted",
         {FromServer(VelkoReply(2))},
         kBusy,
         true,
         good,
         DDNS_STATUS_SUCCESS,
         DDNS_RESULT_UPDATED},
        {"RCODE 2, fall-back refused by the server",
         {FromServer(VelkoReply(2))},
         kBusy,
         true,
         Script::Reply(HttpReply("200 OK", "badauth")),
         DDNS_STATUS_FAIL,
         DDNS_RESULT_AUTH},
        {"RCODE 2, fall-back connection closed",
         {FromServer(VelkoReply(2))},
         kBusy,
         true,
         Script::CloseAtOnce(),
         DDNS_STATUS_FAIL,
         DDNS_RESULT_NO_REPLY},
        {"RCODE 15",
         {FromServer(VelkoReply(15))},
         kBusy,
         true,
         good,
         DDNS_STATUS_SUCCESS,
         DDNS_RESULT_UPDATED},
        {"the request echoed back",
         {FromServer(kRequest)},
         kBusy,
         true,
         good,
         DDNS_STATUS_SUCCESS,
         DDNS_RESULT_UPDATED},
        {"one-byte datagram",
         {FromServer(Bytes({0xF8}))},
         kBusy,
         true,
         good,
         DDNS_STATUS_SUCCESS,
         DDNS_RESULT_UPDATED},
        {"empty datagram",
         {FromServer("")},
         "Received reply from DDNS server but cannot read reply by socket fault",
         true,
         good,
         DDNS_STATUS_SUCCESS,
         DDNS_RESULT_UPDATED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Counts and IndexOf look at the whole log, so entries of the previous case would be taken
        // for this one's.
        m_log.Clear();
        m_udp.ClearDatagrams();
        m_tcp.ClearRequests();
        m_tcp.SetDefault(c.tcp);
        // Connections are compared with this starting value rather than with zero, since earlier
        // cases have made some. With 2 before, a fall-back must give 3 and a final reply must
        // leave 2.
        size_t connections = m_tcp.ConnectionCount();
        m_udp.SetAnswers(c.answers);
        ASSERT_EQ(1, StartVelko());
        ASSERT_TRUE(WaitForLog(kNotification, 8000)) << m_log.Dump();
        EXPECT_EQ(c.status, DDNS_GetConnectStatus()) << m_log.Dump();
        // The cycle's result is recorded before the closing line.
        ddns_report_t report;
        memset(&report, 0, sizeof(report));
        // The caller states the size of its structure before asking for the report.
        report.size = sizeof(report);
        ASSERT_EQ(1, DDNS_GetReport(report));
        // Comparing names instead of numbers makes a failure readable.
        EXPECT_STREQ(DDNS_ResultName(c.result), DDNS_ResultName(report.result));
        EXPECT_EQ(c.status, report.status);
        // Each case starts the client anew, and the count has to begin again with it.
        EXPECT_EQ(1u, report.cycles);
        EXPECT_STREQ("", report.address);
        // A datagram carries no text.
        if (!c.fallBack) {
            EXPECT_STREQ("", report.reply);
        }
        EXPECT_EQ(1, m_log.Count(c.message, UTILLIB_LOG_INFO)) << m_log.Dump();
        EXPECT_LT(IndexOf(c.message), IndexOf(kNotification));
        if (c.fallBack) {
            EXPECT_EQ(connections + 1, m_tcp.ConnectionCount());
            int connect = IndexOf(kFallbackConnect);
            EXPECT_LT(IndexOf(c.message), connect);
            EXPECT_LT(connect, IndexOf(kNotification));
            // The request can be compared at this point only if the script reads it before the
            // connection ends.
            if (c.tcp.read_request) {
                EXPECT_EQ(std::vector<std::string>{kFallbackRequest}, m_tcp.Requests());
            }
        } else {
            EXPECT_EQ(connections, m_tcp.ConnectionCount());
        }
        DDNS_MANAGER_Stop();
        // A server that did not read records what the client sent once the connection ends:
        // that must not fall into the next case.
        EXPECT_TRUE(m_tcp.WaitForFinishedConnections(m_tcp.ConnectionCount(), 10000));
    }
}

TEST_F(VelkoNetTest, NoReplyFallsBackAfterTenSeconds) {
    ASSERT_EQ(1, StartVelko());
    ASSERT_TRUE(m_udp.WaitForDatagrams(1, 5000)) << m_log.Dump();
    // Taken once the datagram has been seen, slightly after it was sent, so the measured wait
    // comes out a little short. The lower bound of 9500 leaves half a second for that.
    Clock::time_point sent = Clock::now();
    EXPECT_EQ(DDNS_STATUS_STARTED, DDNS_GetConnectStatus());
    ASSERT_TRUE(WaitForLog(kBusy, 15000)) << m_log.Dump();
    long waited = MsSince(sent);
    EXPECT_GE(waited, 9500);
    EXPECT_LE(waited, 12500);
    ASSERT_TRUE(WaitForLog(kNotification, 8000)) << m_log.Dump();

    // Comparing with a one-element vector checks two things at once: a single request was made,
    // and its text is exact.
    EXPECT_EQ(std::vector<std::string>{kFallbackRequest}, m_tcp.Requests());
    int connect = IndexOf(kFallbackConnect);
    EXPECT_LT(IndexOf(kBusy), connect);
    EXPECT_LT(connect, IndexOf(kNotification));
    EXPECT_EQ(1, m_log.Count("sucessful update ddns", UTILLIB_LOG_INFO));
    EXPECT_EQ(DDNS_STATUS_SUCCESS, DDNS_GetConnectStatus());
    // The request was logged, masked (and the teardown checks that it is masked everywhere).
    EXPECT_EQ(1, m_log.CountContaining("Authorization: Basic ****", UTILLIB_LOG_DEBUG))
        << m_log.Dump();
    // The request is not repeated during the ten seconds of waiting.
    EXPECT_EQ(1u, m_udp.DatagramCount());
}

TEST_F(VelkoNetTest, ClosedUdpPortIsLikeNoReply) {
    // The refusal the server's host reports is no reply, and no fault either.
    m_udp.Stop();
    // Read before the client starts, so it includes the start-up time. That suits a lower bound,
    // and no upper one is checked here.
    Clock::time_point start = Clock::now();
    ASSERT_EQ(1, StartVelko());
    ASSERT_TRUE(WaitForLog(kBusy, 15000)) << m_log.Dump();
    EXPECT_GE(MsSince(start), 9500);
    ASSERT_TRUE(WaitForLog(kNotification, 8000)) << m_log.Dump();
    EXPECT_EQ(0, m_log.CountContaining("socket fault")) << m_log.Dump();
    EXPECT_EQ(std::vector<std::string>{kFallbackRequest}, m_tcp.Requests());
    EXPECT_EQ(DDNS_STATUS_SUCCESS, DDNS_GetConnectStatus());
}

TEST_F(VelkoNetTest, DatagramFromAnotherSourceIsNotTheReply) {
    // Another port of the server's address, and the server's port on another address.
    m_udp.SetAnswers({FromElsewhere(VelkoReply(0), "127.0.0.1", 5310),
                      FromElsewhere(VelkoReply(0), "127.0.0.2", 5309),
                      FromServer(VelkoReply(3), 300)});
    ASSERT_EQ(1, StartVelko());
    ASSERT_TRUE(WaitForLog(kNotification, 8000)) << m_log.Dump();
    EXPECT_EQ(1, m_log.Count("Domain not found", UTILLIB_LOG_INFO)) << m_log.Dump();
    EXPECT_EQ(0, m_log.Count("Success"));
    EXPECT_EQ(0u, m_tcp.ConnectionCount());
    EXPECT_EQ(DDNS_STATUS_FAIL, DDNS_GetConnectStatus());
}

TEST_F(VelkoNetTest, ForeignDatagramsDoNotExtendTheWait) {
    // With the pauses taken in turn, the last datagram comes about 9 seconds in. A wait that began
    // again with each of them would run to about 19 seconds, far past the bound of 12500 ms.
    m_udp.SetAnswers({FromElsewhere(VelkoReply(0), "127.0.0.1", 5310, 0),
                      FromElsewhere(VelkoReply(0), "127.0.0.2", 5309, 3000),
                      FromElsewhere(VelkoReply(0), "127.0.0.1", 5311, 3000),
                      FromElsewhere(VelkoReply(0), "127.0.0.2", 5309, 3000)});
    ASSERT_EQ(1, StartVelko());
    ASSERT_TRUE(m_udp.WaitForDatagrams(1, 5000)) << m_log.Dump();
    Clock::time_point sent = Clock::now();
    ASSERT_TRUE(WaitForLog(kBusy, 15000)) << m_log.Dump();
    long waited = MsSince(sent);
    EXPECT_GE(waited, 9500);
    EXPECT_LE(waited, 12500);
    ASSERT_TRUE(WaitForLog(kNotification, 8000)) << m_log.Dump();
    EXPECT_EQ(0, m_log.Count("Success"));
    EXPECT_EQ(std::vector<std::string>{kFallbackRequest}, m_tcp.Requests());
}

TEST_F(VelkoNetTest, StopDuringTheReplyWaitReturnsWithinAboutASecond) {
    ASSERT_EQ(1, StartVelko());
    // Seeing the datagram first makes sure that Stop meets the reply wait and not the start-up.
    ASSERT_TRUE(m_udp.WaitForDatagrams(1, 5000)) << m_log.Dump();
    Clock::time_point start = Clock::now();
    DDNS_MANAGER_Stop();
    // Without an early end to the wait, Stop would take close to the full ten seconds.
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    // A stopping client starts no fall-back.
    EXPECT_EQ(0u, m_tcp.ConnectionCount());
    EXPECT_EQ(1u, m_udp.DatagramCount());
}

TEST_F(VelkoNetTest, StopDuringTheIntervalWaitReturnsWithinAboutASecond) {
    m_udp.SetAnswers({FromServer(VelkoReply(0))});
    ASSERT_EQ(1, StartVelko(60));
    // After the closing line only the interval is left, so Stop meets the 60-second wait.
    ASSERT_TRUE(WaitForLog(kNotification, 5000)) << m_log.Dump();
    Clock::time_point start = Clock::now();
    DDNS_MANAGER_Stop();
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_EQ(1u, m_udp.DatagramCount());
}

TEST_F(VelkoNetTest, IntervalOneStartsTheNextCycleASecondLater) {
    m_udp.SetAnswers({FromServer(VelkoReply(0))});
    ASSERT_EQ(1, StartVelko(1));
    // Three requests need two intervals of a second, which fits in 8 seconds only if each cycle
    // gets its reply. One unanswered request would cost ten seconds by itself.
    ASSERT_TRUE(m_udp.WaitForDatagrams(3, 8000)) << m_log.Dump();
    for (const Datagram& d : m_udp.Datagrams()) EXPECT_EQ(kRequest, d.bytes);
    EXPECT_EQ(0u, m_tcp.ConnectionCount());
}

// The same client pointed at a server name that does not resolve.
class UnknownServerVelko : public VelkoDdns {
public:
    // The top-level domain invalid is reserved and does not resolve, so the lookup fails whatever
    // resolver the machine uses.
    std::string GetServerUrl() override { return "no-such-server.invalid"; }
};

TEST_F(VelkoNetTest, UnresolvableServerCostsTheCycle) {
    // Driven directly and not through DDNS_MANAGER, so the test has to stop it itself.
    UnknownServerVelko client;
    ASSERT_EQ(1, client.Start(60, kUser, kPassword, kHost));
    // The outcome of each wait is kept and checked only after Stop. A fatal check at this point
    // would leave the test with the client still running.
    bool logged = WaitFor(
        [&] {
            return m_log.CountContaining(" fail to getaddrinfo host=no-such-server.invalid") > 0;
        },
        5000);
    // The cycle ends with the failed lookup; the status is set right after it is logged.
    bool failed = WaitFor([&] { return client.GetConnectStatus() == DDNS_STATUS_FAIL; }, 2000);
    ddns_report_t report;
    memset(&report, 0, sizeof(report));
    bool reported = WaitFor(
        [&] {
            // Refills the outer report on every poll, so the copy that ends the wait is the one
            // examined below.
            client.GetReport(report);
            return report.cycles == 1;
        },
        2000);
    client.Stop();
    EXPECT_TRUE(reported);
    EXPECT_STREQ("RESOLVE", DDNS_ResultName(report.result));
    EXPECT_TRUE(logged) << m_log.Dump();
    EXPECT_TRUE(failed);
    EXPECT_EQ(0u, m_udp.DatagramCount());
    EXPECT_EQ(0u, m_tcp.ConnectionCount());
    EXPECT_EQ(0, m_log.Count(kNotification));
}

TEST_F(VelkoNetTest, FallBackRepliesGiveTheirStatusAndResult) {
    // RCODE 2 is no answer of the server's, so every cycle ends with the fall-back's reply.
    m_udp.SetAnswers({FromServer(VelkoReply(2))});
    for (const ReplyCase& c : ReplyCases()) {
        // The table is shared with other providers, and some rows do not apply to this one.
        if (!ReplyCaseAppliesTo(c, DDNS_TYPE_VELKO)) continue;
        SCOPED_TRACE(c.name);
        m_tcp.ClearRequests();
        m_tcp.SetDefault(Script::Reply(c.reply));
        ASSERT_EQ(1, DDNS_MANAGER_Start(MakeInfo(DDNS_TYPE_VELKO, c.user, kPassword, c.host, 60)));
        ddns_report_t report;
        memset(&report, 0, sizeof(report));
        report.size = sizeof(report);
        bool finished =
            WaitFor([&] { return DDNS_GetReport(report) == 1 && report.cycles >= 1; }, 8000);
        // Comes before the fatal check so that a cycle that did not finish leaves no client
        // running for the next case.
        DDNS_MANAGER_Stop();
        ASSERT_TRUE(finished) << m_log.Dump();
        ExpectFirstCycleReport(c, report, "");
        EXPECT_EQ(std::vector<std::string>{FallbackRequest(c.user, c.host)}, m_tcp.Requests());
    }
}

}  // namespace
