// SPDX-License-Identifier: Apache-2.0
// Hostile servers on every TCP exchange: the first echo service, the fall-back echo services,
// a provider's update server and the Velko fall-back. Whatever the server does, the client
// must not crash, must report the failure, must go on cycling, must stop within the
// transport's bounds and must leave no descriptor behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "client_fixture.h"
#include "process_census.h"
#include "test_text.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Exchange { kFirstEcho, kFallbackEcho, kProvider, kVelkoFallback };
enum class Fault {
    kRefused,
    kClosedAtOnce,
    kResetMidReply,
    kNeverAnswers,
    kDrip,
    kMegabyteWithoutHeaderEnd,
    kNeededHeaderOverTheBuffer,
    kNulBytes,
    kQuotesRequest,
    kInterimThenSilence,
    kInterimsFillTheBuffer,
    kQuotesEscaped,
};

const char* ExchangeName(Exchange e) {
    switch (e) {
        case Exchange::kFirstEcho:
            return "FirstEcho";
        case Exchange::kFallbackEcho:
            return "FallbackEcho";
        case Exchange::kProvider:
            return "Provider";
        case Exchange::kVelkoFallback:
            return "VelkoFallback";
    }
    return "?";
}

const char* FaultName(Fault f) {
    switch (f) {
        case Fault::kRefused:
            return "Refused";
        case Fault::kClosedAtOnce:
            return "ClosedAtOnce";
        case Fault::kResetMidReply:
            return "ResetMidReply";
        case Fault::kNeverAnswers:
            return "NeverAnswers";
        case Fault::kDrip:
            return "DripsOneBytePer300ms";
        case Fault::kMegabyteWithoutHeaderEnd:
            return "MegabyteWithoutHeaderEnd";
        case Fault::kNeededHeaderOverTheBuffer:
            return "NeededHeaderOverTheBuffer";
        case Fault::kNulBytes:
            return "NulBytes";
        case Fault::kQuotesRequest:
            return "QuotesTheRequestBack";
        case Fault::kInterimThenSilence:
            return "InterimThenSilence";
        case Fault::kInterimsFillTheBuffer:
            return "InterimsFillTheBuffer";
        case Fault::kQuotesEscaped:
            return "QuotesTheAccountEscaped";
    }
    return "?";
}

const char kProviderHost[] = "dynupdate.no-ip.com";
const char kVelkoHost[] = "update.velko.com";
const char kFallbackAddress[] = "198.51.100.23";
// What a well-behaved server of the exchange answers in its body; every fault is built from
// it, so that a client that judged a broken reply as if it were whole would succeed.
std::string Body(Exchange e) {
    switch (e) {
        case Exchange::kFirstEcho:
            return std::string("Current IP Address: ") + kEchoAddress;
        case Exchange::kFallbackEcho:
            return kEchoAddress;
        default:
            return std::string("good ") + kEchoAddress;
    }
}

Script FaultScript(Fault f, Exchange e) {
    const std::string body = Body(e);
    switch (f) {
        case Fault::kRefused:  // no server is reached at all; see SetUp
        case Fault::kClosedAtOnce:
            return e == Exchange::kVelkoFallback ? Script::CloseAtOnce()
                                                 : Script::CloseAfterRequest();
        case Fault::kResetMidReply:
            // The header promises a body; two bytes of it come, then the reset.
            return Script::Steps(
                       {{0, "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + body.substr(0, 2)}})
                .ThenReset();
        case Fault::kNeverAnswers:
            return Script::NeverAnswer();
        case Fault::kDrip: {
            std::vector<ReplyPiece> pieces;
            for (char c : HttpReply("200 OK", body)) pieces.push_back({300, std::string(1, c)});
            return Script::Steps(pieces);
        }
        case Fault::kMegabyteWithoutHeaderEnd: {
            std::string text = "HTTP/1.1 200 OK\r\n";
            while (text.size() < 1024 * 1024) text += "X-Pad: " + body + "\r\n";
            return Script::Reply(text);
        }
        case Fault::kNeededHeaderOverTheBuffer: {
            // Header lines beyond the buffer are dropped (recv_net_test), but not one the
            // reading needs: a Content-Type longer than the 4096-byte buffer.
            std::string text = "HTTP/1.1 200 OK\r\nX-Note: " + body + "\r\nContent-Type: ";
            text += std::string(4096, 'a') + "\r\n";
            return Script::Reply(text + "\r\n" + body);
        }
        case Fault::kNulBytes:
            return Script::Reply(HttpReply("200 OK", std::string(4, '\0') + body));
        case Fault::kInterimThenSilence:
            // An interim response promises the final one, which never comes.
            return Script::Steps({{0, "HTTP/1.1 100 Continue\r\n\r\n"}}).ThenHold();
        case Fault::kInterimsFillTheBuffer: {
            // More interim responses than the buffer holds, then the whole reply after them.
            std::string text;
            while (text.size() < 4096) text += "HTTP/1.1 102 Processing\r\n\r\n";
            return Script::Reply(text + HttpReply("200 OK", body));
        }
        case Fault::kQuotesRequest:
        case Fault::kQuotesEscaped:
            break;  // depends on the request: see QuotingScript
    }
    return Script::NeverAnswer();
}

// The account "alice:s3cret" and its Basic token as servers have been seen to quote them,
// none of them in a place a mask knows by its context.
const char* const kQuotedAccount[] = {
    "YWxpY2U6czNjcmV0",              // the token as it is
    "\\u0059WxpY2U6czNj\\u0063mV0",  // JSON escapes
    "alice&#58;s&#51;cret",          // numeric entities
    "s&#x33;cret",                   // a hexadecimal one
    "alice%3as3cret",                // lowercase percent hex, no key
    "s 3 c r e t",                   // blanks between the characters
};

// A web server's 400 page that shows the request it could not serve; with `escaped`, a JSON
// error that quotes the account in every form above (an echo service too, as if it were the
// provider's own host).
Script QuotingScript(const std::string& request, bool escaped) {
    if (escaped) {
        std::string body = "{\"error\":\"bad request\",\"seen\":[";
        for (const char* form : kQuotedAccount) body += std::string("\"") + form + "\",";
        return Script::Reply(HttpReply("400 Bad Request", body + "\"\"]}"));
    }
    return Script::Reply(HttpReply("400 Bad Request", "<html><body><h1>Bad Request</h1><pre>" +
                                                          request + "</pre></body></html>"));
}

class HostileTcpTest : public NetTest,
                       public ::testing::WithParamInterface<std::tuple<Exchange, Fault>> {
protected:
    Exchange exchange() const { return std::get<0>(GetParam()); }
    Fault fault() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        NetTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        // Every exchange but the hostile one behaves.
        ASSERT_TRUE(m_http.Start(&why)) << why;
        m_http.Route("checkip.dyndns.org",
                     Script::Reply(HttpReply("200 OK", Body(Exchange::kFirstEcho))));
        m_http.Route("api.ipify.org", Script::Reply(HttpReply("200 OK", kFallbackAddress)));
        m_http.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("200 OK", kFallbackAddress)));
        m_http.SetDefault(Script::Reply(HttpReply("200 OK", Body(Exchange::kProvider))));

        std::vector<std::string> hostile;
        switch (exchange()) {
            case Exchange::kFirstEcho:
                hostile = {"checkip.dyndns.org"};
                break;
            case Exchange::kFallbackEcho:
                // The first service gives no address, so both fall-backs are asked.
                m_http.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "no label")));
                hostile = {"api.ipify.org", "ipv4.icanhazip.com"};
                break;
            case Exchange::kProvider:
                hostile = {kProviderHost};
                break;
            case Exchange::kVelkoFallback:
                ASSERT_TRUE(m_udp.Start(&why)) << why;
                // RCODE 2: accepted, but handled like no reply, so the fall-back runs at once.
                m_udp.SetAnswers({{VelkoReply(2)}});
                if (fault() != Fault::kRefused) {
                    ASSERT_TRUE(m_velkoTcp.Start(&why)) << why;
                    m_velkoTcp.SetDefault(FaultScript(fault(), exchange()));
                }
                break;
        }
        if (fault() == Fault::kQuotesRequest || fault() == Fault::kQuotesEscaped) {
            // The hostile answer depends on the request, so a router answers everything.
            const bool escaped = fault() == Fault::kQuotesEscaped;
            if (exchange() == Exchange::kVelkoFallback) {
                m_velkoTcp.SetRouter(
                    [escaped](const std::string& r) { return QuotingScript(r, escaped); });
            } else {
                const bool noLabel = exchange() == Exchange::kFallbackEcho;
                m_http.SetRouter([hostile, noLabel, escaped](const std::string& r) {
                    const std::string host = HostOfRequest(r);
                    for (const std::string& h : hostile) {
                        if (h == host) return QuotingScript(r, escaped);
                    }
                    if (host == "checkip.dyndns.org") {
                        return Script::Reply(
                            HttpReply("200 OK", noLabel ? "no label" : Body(Exchange::kFirstEcho)));
                    }
                    if (host == "api.ipify.org" || host == "ipv4.icanhazip.com") {
                        return Script::Reply(HttpReply("200 OK", kFallbackAddress));
                    }
                    return Script::Reply(HttpReply("200 OK", Body(Exchange::kProvider)));
                });
            }
            hostile.clear();
        }
        for (const std::string& host : hostile) {
            if (fault() == Fault::kRefused) {
                // Nothing listens on 127.0.0.2.
                ASSERT_TRUE(MapHostTo(host, "127.0.0.2", &why)) << why;
            } else {
                m_http.Route(host, FaultScript(fault(), exchange()));
            }
        }
    }

    void TearDown() override {
        DDNS_MANAGER_Stop();
        m_velkoTcp.Stop();
        m_udp.Stop();
        m_http.Stop();
    }

    // The host whose connection attempts show that the worker goes on cycling.
    std::string CountedHost() const {
        switch (exchange()) {
            case Exchange::kFirstEcho:
                return "checkip.dyndns.org";
            case Exchange::kFallbackEcho:
                return "api.ipify.org";
            case Exchange::kProvider:
                return kProviderHost;
            case Exchange::kVelkoFallback:
                return kVelkoHost;
        }
        return "";
    }
    // Connection attempts to the hostile server, as the client logs them.
    int Attempts() const {
        return m_log.CountContaining("ConnectSocket server_url " + CountedHost() + ",");
    }
    // A status read that also remembers whether success was ever seen.
    int Status() {
        int s = DDNS_GetConnectStatus();
        if (s == DDNS_STATUS_SUCCESS) m_sawSuccess = true;
        return s;
    }

    FakeTcpServer m_http{80};
    FakeTcpServer m_velkoTcp{5309};
    FakeUdpServer m_udp{5309};
    LogCapture m_log;
    bool m_sawSuccess = false;
};

TEST_P(HostileTcpTest, ClientSurvivesReportsCyclesStopsAndLeavesNoDescriptor) {
    const int fdsBefore = OpenDescriptorCount();
    const int type = exchange() == Exchange::kVelkoFallback ? DDNS_TYPE_VELKO : DDNS_TYPE_NOIP;
    CONFIG_PACK_DEFINE::ddns_info_t info = MakeInfo(type, "alice", "s3cret", "cam.example.org", 1);
    ASSERT_EQ(1, DDNS_MANAGER_Start(info));

    switch (exchange()) {
        case Exchange::kFirstEcho:
            // The failure is the first service's: the update goes out with the fall-back's
            // address, never with one read from the broken reply.
            ASSERT_TRUE(WaitFor([&] { return Status() == DDNS_STATUS_SUCCESS; }, 30000))
                << m_log.Dump();
            EXPECT_FALSE(m_http.RequestsForHost(kProviderHost).empty());
            EXPECT_GE(m_log.Count("fail to get external ip", UTILLIB_LOG_INFO), 1);
            for (const RecordedRequest& r : m_http.Records()) {
                if (r.host != kProviderHost) continue;
                EXPECT_NE(std::string::npos,
                          r.bytes.find(std::string("&myip=") + kFallbackAddress + " "))
                    << r.bytes;
            }
            break;
        case Exchange::kFallbackEcho:
            ASSERT_TRUE(WaitFor(
                [&] {
                    return m_log.Has(std::string("fail to get client ip ") + kProviderHost + ".");
                },
                40000))
                << m_log.Dump();
            EXPECT_TRUE(WaitFor([&] { return Status() == DDNS_STATUS_FAIL; }, 30000));
            EXPECT_TRUE(m_http.RequestsForHost(kProviderHost).empty());
            break;
        case Exchange::kProvider:
        case Exchange::kVelkoFallback:
            ASSERT_TRUE(WaitFor([&] { return Status() == DDNS_STATUS_FAIL; }, 30000))
                << m_log.Dump();
            break;
    }
    // A second attempt on the hostile server: the worker goes on.
    ASSERT_TRUE(WaitFor(
        [&] {
            Status();
            return Attempts() >= 2;
        },
        40000))
        << m_log.Dump();
    if (exchange() != Exchange::kFirstEcho) {
        EXPECT_FALSE(m_sawSuccess);
        EXPECT_EQ(0, m_log.Count("sucessful update ddns"));
    }
    if (exchange() == Exchange::kVelkoFallback) {
        EXPECT_GE(m_log.Count("Cannot receive reply by network busy", UTILLIB_LOG_INFO), 1);
    }

    // Stopped in the middle of the hostile exchange. Its longest waits are a connection's or
    // a receive pass's 3 s, the fall-back echo services being asked one after the other.
    Clock::time_point stopAt = Clock::now();
    DDNS_MANAGER_Stop();
    long stopMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count());
    const long boundMs = exchange() == Exchange::kFallbackEcho ? 2 * 3000 + 2500 : 3000 + 2500;
    EXPECT_LT(stopMs, boundMs);
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());

    // Whatever came back, also a page quoting the request, no credential reached the log.
    for (const LogEntry& e : m_log.Entries()) {
        EXPECT_EQ(std::string::npos, e.text.find("s3cret")) << e.text;
        EXPECT_EQ(std::string::npos, e.text.find("YWxpY2U6czNjcmV0")) << e.text;  // alice:s3cret
        for (const char* form : kQuotedAccount) {
            EXPECT_EQ(std::string::npos, e.text.find(form)) << e.text;
        }
    }

    // The servers close their ends once the client has gone; then the count is as before.
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() == fdsBefore; }, 20000))
        << "descriptors before " << fdsBefore << ", after " << OpenDescriptorCount();
}

// A Stop during one exchange of a cycle ends the cycle there: the remaining services and the
// provider are not asked, each of which would cost a receive time-out.
class StopMidCycleTest : public ClientTest {};

TEST_F(StopMidCycleTest, StopDuringALookupAsksNoFurtherServer) {
    struct Case {
        const char* name;
        const char* silentHost;  // the service that is being asked when Stop comes
        size_t connections;      // connections of the cycle up to and including that one
    };
    const Case cases[] = {
        {"first lookup", "checkip.dyndns.org", 1},
        {"first fall-back lookup", "api.ipify.org", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        m_server.ClearRequests();
        m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "no label")));
        m_server.Route(c.silentHost, Script::NeverAnswer());
        const size_t before = m_server.ConnectionCount();
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 60));
        ASSERT_TRUE(WaitFor([&] { return !m_server.RequestsForHost(c.silentHost).empty(); }, 30000))
            << m_log.Dump();
        Clock::time_point stopAt = Clock::now();
        DDNS_MANAGER_Stop();
        EXPECT_LT(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count(),
            3000 + 2500);
        // The worker has been joined: a further service would have been connected by now.
        EXPECT_FALSE(m_server.WaitForConnections(before + c.connections + 1, 300));
        EXPECT_EQ(before + c.connections, m_server.ConnectionCount()) << m_log.Dump();
        EXPECT_EQ(0, m_log.Count("fail to get client ip dynupdate.no-ip.com."));
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Exchange, Fault>>& info) {
    return std::string(ExchangeName(std::get<0>(info.param))) + "_" +
           FaultName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    AllExchanges, HostileTcpTest,
    ::testing::Combine(::testing::Values(Exchange::kFirstEcho, Exchange::kFallbackEcho,
                                         Exchange::kProvider, Exchange::kVelkoFallback),
                       ::testing::Values(Fault::kRefused, Fault::kClosedAtOnce,
                                         Fault::kResetMidReply, Fault::kNeverAnswers, Fault::kDrip,
                                         Fault::kMegabyteWithoutHeaderEnd,
                                         Fault::kNeededHeaderOverTheBuffer, Fault::kNulBytes,
                                         Fault::kQuotesRequest, Fault::kInterimThenSilence,
                                         Fault::kInterimsFillTheBuffer, Fault::kQuotesEscaped)),
    CaseName);

}  // namespace
