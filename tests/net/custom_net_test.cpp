// SPDX-License-Identifier: Apache-2.0
// The custom provider end to end through the manager against the fake servers: the bytes the
// server receives for the documented examples, its own port, an address as its name, every
// reply of the shared table, a configuration refused on the way, and the masking of the
// password where the path carries it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "dyndns_cases.h"
#include "reply_cases.h"
#include "test_custom.h"

namespace {

class CustomNetTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DDNS_MANAGER_Init("V1.0", "NVR-1");
    }

    // The first cycle of a custom client started anew under `custom`, through `server`: the
    // one request it sent, and its report in `report`.
    std::string OneRequest(FakeTcpServer& server, const ddns_custom_t& custom,
                           ddns_report_t& report, const std::string& user = "alice",
                           const std::string& password = "s3cret") {
        server.ClearRequests();
        m_log.Clear();
        EXPECT_EQ(1, DDNS_SetCustomProvider(custom)) << m_log.Dump();
        EXPECT_EQ(1, StartClient(DDNS_TYPE_CUSTOM, user, password));
        EXPECT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        std::vector<std::string> requests = server.RequestsForHost(custom.server);
        EXPECT_EQ(1u, requests.size()) << m_log.Dump();
        return requests.empty() ? std::string() : requests[0];
    }
};

TEST_F(CustomNetTest, TheServerReceivesTheRequestOfEachExampleExactly) {
    struct Case {
        const char* name;
        ddns_custom_t custom;
        const char* user;
        const char* password;
        std::string request;
    };
    const Case cases[] = {
        {"DynDNS protocol",
         TestCustomProvider(kDynDnsExamplePath, DDNS_CUSTOM_BASIC_AUTH, 0, kTestCustomServer),
         "alice", "s3cret",
         std::string("GET /nic/update?hostname=cam.example.org&myip=") + kEchoAddress +
             "&myipv6= HTTP/1.0\r\n"
             "Host: " +
             kTestCustomServer +
             "\r\n"
             "Authorization: Basic " +
             BasicCredential("alice", "s3cret") +
             "\r\n"
             "User-Agent: NVR-1/V1.0\r\n"
             "Connection: close\r\n"
             "\r\n"},
        {"token in the URL", TestCustomProvider(kTokenExamplePath, 0, 0, kTestCustomServer), "",
         "t0k+en/=",
         std::string("GET /update?domains=cam.example.org&token=t0k%2Ben%2F%3D&ip=") +
             kEchoAddress +
             "&ipv6= HTTP/1.0\r\n"
             "Host: " +
             kTestCustomServer +
             "\r\n"
             "User-Agent: NVR-1/V1.0\r\n"
             "Connection: close\r\n"
             "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ddns_report_t report;
        EXPECT_EQ(c.request, OneRequest(m_server, c.custom, report, c.user, c.password));
        EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
        EXPECT_STREQ(kEchoAddress, report.address);
        // The address was found as for the DynDNS-protocol providers.
        EXPECT_FALSE(m_server.RequestsForHost("checkip.dyndns.org").empty());
    }
}

TEST_F(CustomNetTest, APortOfItsOwnIsWhereTheRequestGoes) {
    FakeTcpServer own(8053);
    std::string why;
    ASSERT_TRUE(own.Start(&why)) << why;
    own.SetDefault(Script::Reply(HttpReply("200 OK", "nochg 203.0.113.7")));
    ddns_report_t report;
    const std::string request =
        OneRequest(own, TestCustomProvider(kDynDnsExamplePath, 0, 8053, kTestCustomServer), report);
    EXPECT_EQ(0u, request.find("GET /nic/update?hostname=cam.example.org&")) << request;
    // Only the name: the port is the connection's.
    EXPECT_NE(std::string::npos,
              request.find(std::string("\r\nHost: ") + kTestCustomServer + "\r\n"));
    EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
    EXPECT_STREQ("nochg 203.0.113.7", report.reply);
    // The echo services are asked on their own port, the update server on none but its own.
    EXPECT_FALSE(m_server.RequestsForHost("checkip.dyndns.org").empty());
    EXPECT_TRUE(ProviderRequests().empty());
}

TEST_F(CustomNetTest, AnIpv4AddressMayNameTheServer) {
    ddns_report_t report;
    const std::string request =
        OneRequest(m_server, TestCustomProvider("/u?h=%h", 0, 0, "127.0.0.1"), report);
    EXPECT_EQ(
        "GET /u?h=cam.example.org HTTP/1.0\r\nHost: 127.0.0.1\r\n"
        "User-Agent: NVR-1/V1.0\r\nConnection: close\r\n\r\n",
        request);
    EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
}

TEST_F(CustomNetTest, ARefusedConfigurationLeavesTheOneBeforeInForce) {
    ASSERT_EQ(1, DDNS_SetCustomProvider(TestCustomProvider(kDynDnsExamplePath)));
    // A path that would add a header of its own (no blank, which alone would be refused).
    ddns_custom_t injected = TestCustomProvider("/nic/update?hostname=%h\r\nX-Injected:1");
    EXPECT_EQ(0, DDNS_SetCustomProvider(injected));
    EXPECT_EQ(1, m_log.CountContaining("custom provider refused", UTILLIB_LOG_WARN))
        << m_log.Dump();
    m_log.Clear();
    ASSERT_EQ(1, StartClient(DDNS_TYPE_CUSTOM));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
    DDNS_MANAGER_Stop();
    const std::vector<std::string> requests = ProviderRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].find("GET /nic/update?hostname=cam.example.org&myip="))
        << requests[0];
    EXPECT_EQ(std::string::npos, requests[0].find("X-Injected")) << requests[0];
}

TEST_F(CustomNetTest, EveryReplyGivesItsStatusAndResult) {
    ExpectEveryReplyCase(DDNS_TYPE_CUSTOM, true);
}

// The request and a server that quotes it back, at every level of the log: the password never,
// wherever the path carries it.
TEST_F(CustomNetTest, ThePasswordInThePathIsMaskedInEveryLogEntryAndTheReport) {
    const char kPassword[] = "Kx7v&Pq2 WzR";
    struct Case {
        const char* name;
        const char* path;
        const char* maskedLine;
    };
    const Case cases[] = {
        {"under a key no mask knows", "/u?h=%h&token=%p",
         "GET /u?h=cam.example.org&token=**** HTTP/1.0"},
        {"as a path segment", "/dyndns/%p/%h", "GET /dyndns/****/cam.example.org HTTP/1.0"},
        {"as the whole query", "/dynamic/update.php?%p", "GET /dynamic/update.php?**** HTTP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server that shows the request line it got, decoded, as the first line of its body.
        m_server.SetRouter([](const std::string& request) {
            std::string line = request.substr(0, request.find("\r\n"));
            std::string decoded;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '%' && i + 2 < line.size()) {
                    decoded += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    decoded += line[i];
                }
            }
            const std::string host = HostOfRequest(request);
            if (host == "checkip.dyndns.org") {
                return Script::Reply(
                    HttpReply("200 OK", std::string("Current IP Address: ") + kEchoAddress));
            }
            if (host != kTestCustomServer) return Script::Reply(HttpReply("200 OK", kEchoAddress));
            return Script::Reply(HttpReply("400 Bad Request", "bad request: " + decoded));
        });
        ddns_report_t report;
        const std::string request =
            OneRequest(m_server, TestCustomProvider(c.path, 0), report, "alice", kPassword);
        ASSERT_NE(std::string::npos, request.find("Kx7v%26Pq2%20WzR")) << request;
        EXPECT_NE(DDNS_RESULT_UPDATED, report.result);
        EXPECT_EQ(1, m_log.CountContaining(std::string("ddns cmd ") + c.maskedLine + "\r\n",
                                           UTILLIB_LOG_DEBUG))
            << m_log.Dump();
        EXPECT_EQ(std::string("bad request: ") + c.maskedLine, report.reply);
        for (const LogEntry& e : m_log.Entries()) {
            for (const char* part : {"Kx7v", "Pq2", "WzR"}) {
                EXPECT_EQ(std::string::npos, e.text.find(part)) << e.func << ": " << e.text;
            }
        }
        m_server.SetRouter(nullptr);
    }
}

}  // namespace
