// SPDX-License-Identifier: Apache-2.0
// The six DynDNS-protocol clients end to end through the manager against the fake servers.
#include <gtest/gtest.h>

#include "base_ddns.h"
#include "client_fixture.h"
#include "dyndns_cases.h"
#include "reply_cases.h"
#include "wait_for.h"

namespace {

// Sends each row of DynDnsCases() through the manager with an ordinary account and with one at the
// record's limits, and compares the bytes the fake server recorded with the expected request. Two
// tests narrow the view: one builds a request on a client directly, with no manager or server, and
// one searches the captured log for the account's credentials. The parameterised suite matches the
// same rows to ClientKinds() by type and runs the shared reply cases for each.
class DynDnsNetTest : public ClientTest {};

TEST_F(DynDnsNetTest, ServerReceivesTheExactRequest) {
    struct Account {
        const char* name;
        std::string user, password, host;
    };
    const Account accounts[] = {
        {"ordinary", "alice", "s3cret", "cam.example.org"},
        // The record's fields hold 31 characters of user and password; the host takes 255.
        {"long", std::string(31, 'u'), std::string(31, 'p'), std::string(255, 'h')},
    };
    for (const DynDnsCase& p : DynDnsCases()) {
        for (const Account& a : accounts) {
            SCOPED_TRACE(std::string(p.name) + " / " + a.name);
            // Requests pile up in the server across iterations; without this the count of one and
            // the at(0) lookup below would see the previous account's.
            m_server.ClearRequests();
            ASSERT_EQ(1, StartClient(p.type, a.user, a.password, a.host));
            ASSERT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS)) << m_log.Dump();
            // Stopping before the requests are read keeps a later update cycle from adding to the
            // count.
            DDNS_MANAGER_Stop();
            std::vector<std::string> requests = ProviderRequests();
            ASSERT_EQ(1u, requests.size());
            EXPECT_EQ(
                FillRequest(p.request, a.host, kEchoAddress, BasicCredential(a.user, a.password)),
                requests[0]);
            // The first echo service was asked with its one-line request.
            EXPECT_EQ("GET http://checkip.dyndns.org/ HTTP/1.0\r\n\r\n",
                      m_server.RequestsForHost("checkip.dyndns.org").at(0));
        }
    }
}

TEST_F(DynDnsNetTest, LongestCredentialIsSentWhole) {
    // 63 + 63 characters, the client's own limits, give a 172-character credential.
    std::unique_ptr<BaseDdns> probe(DynDnsCases()[1].make());
    std::string user(63, 'u'), password(63, 'p');
    // The qualified name runs the base class's Start even where the client overrides it. Going
    // round the manager is what allows 63 characters, since its record holds 31.
    ASSERT_EQ(1, probe->BaseDdns::Start(0, user.c_str(), password.c_str(), "h"));
    std::string request = probe->GetCmd(kEchoAddress);
    EXPECT_NE(std::string::npos, request.find("Basic " + BasicCredential(user, password) + "\r\n"));
    // User, colon and password make 63 + 1 + 63 = 127 bytes; Base64 turns each started group of 3
    // into 4 characters, so 43 * 4 = 172.
    EXPECT_EQ(172u, BasicCredential(user, password).size());
    EXPECT_EQ("\r\n\r\n", request.substr(request.size() - 4));
}

TEST_F(DynDnsNetTest, KelmarLogsItsRequestMasked) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_KELMAR, "alice", "s3cret"));
    ASSERT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS));
    DDNS_MANAGER_Stop();
    std::string auth = BasicCredential("alice", "s3cret");
    int logged = 0;
    for (const LogEntry& e : m_log.Entries()) {
        EXPECT_EQ(std::string::npos, e.text.find(auth)) << e.text;
        EXPECT_EQ(std::string::npos, e.text.find("s3cret")) << e.text;
        // rfind with position 0 matches only at the start of the text. Counting the matches keeps
        // the test from passing merely because nothing was logged.
        if (e.level == UTILLIB_LOG_INFO && e.file == "kelmar_ddns" &&
            e.text.rfind("####socket_id ", 0) == 0) {
            ++logged;
            EXPECT_NE(std::string::npos, e.text.find("Authorization:  Basic  ****")) << e.text;
        }
    }
    EXPECT_EQ(1, logged) << m_log.Dump();
}

class DynDnsReplyTest : public ClientTest, public testing::WithParamInterface<ClientKind> {};

TEST_P(DynDnsReplyTest, EveryReplyGivesItsStatusAndResult) {
    ExpectEveryReplyCase(GetParam().type, GetParam().carriesAddress);
}

std::vector<ClientKind> DynDnsKinds() {
    std::vector<ClientKind> kinds;
    for (const DynDnsCase& p : DynDnsCases()) {
        for (const ClientKind& k : ClientKinds()) {
            if (k.type == p.type) kinds.push_back(k);
        }
    }
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(DynDnsClients, DynDnsReplyTest, testing::ValuesIn(DynDnsKinds()),
                         [](const testing::TestParamInfo<ClientKind>& info) {
                             return info.param.name;
                         });

}  // namespace
