// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "lumavo_ddns.h"
#include "tirvo_ddns.h"

namespace {

// make returns a fresh client owned by the caller, so no state passes from one case to the next.
// hostLine ends in its own line break; the test adds just the blank line that closes the header.
struct Provider {
    const char* name;
    std::function<std::unique_ptr<BaseDdns>()> make;
    const char* server;
    const char* hostLine;
};

// The entries differ on purpose: one Host line has a space after the colon, and its server name
// lacks the www that the header carries.
const Provider kProviders[] = {
    {"Tirvo", [] { return std::unique_ptr<BaseDdns>(new TirvoDdns()); }, "tirvo.com",
     "Host: www.tirvo.com\r\n"},
    {"Lumavo", [] { return std::unique_ptr<BaseDdns>(new LumavoDdns()); }, "www.lumavo.com",
     "Host:www.lumavo.com\r\n"},
};

// The limits are 255 characters for the host and 63 each for user and password; the three extra
// ones in the last case must vanish. Percent and plus signs are encoded too, so w+d% becomes
// w%2Bd%25.
TEST(QueryDdnsTest, RequestCarriesTheAccountInTheQueryAndNothingElse) {
    const std::string longHost(255, 'h');
    const std::string longUser(63, 'u');
    const std::string longPassword(63, 'p');
    struct {
        const char* name;
        std::string user, password, host;
        std::string requestLine;
    } const kCases[] = {
        {"ordinary", "alice", "s3cret", "cam.example.org",
         "GET /dns?hostname=cam.example.org&username=alice&password=s3cret HTTP/1.1\r\n"},
        {"empty user", "", "s3cret", "cam.example.org",
         "GET /dns?hostname=cam.example.org&username=&password=s3cret HTTP/1.1\r\n"},
        {"empty password", "alice", "", "cam.example.org",
         "GET /dns?hostname=cam.example.org&username=alice&password= HTTP/1.1\r\n"},
        {"longest fields", longUser, longPassword, longHost,
         "GET /dns?hostname=" + longHost + "&username=" + longUser + "&password=" + longPassword +
             " HTTP/1.1\r\n"},
        // Account text cannot reshape the query or the request line.
        {"reserved bytes", "acc&u=1", "p&s w+d%", "cam example.org",
         "GET /dns?hostname=cam%20example.org&username=acc%26u%3D1&password=p%26s%20w%2Bd%25 "
         "HTTP/1.1\r\n"},
        // Cut to the field limits, then sent whole.
        {"over-long fields", longUser + "XYZ", longPassword + "XYZ", longHost + "XYZ",
         "GET /dns?hostname=" + longHost + "&username=" + longUser + "&password=" + longPassword +
             " HTTP/1.1\r\n"},
    };
    for (const Provider& p : kProviders) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            std::unique_ptr<BaseDdns> client = p.make();
            // The base start stores the account without starting a worker.
            ASSERT_EQ(
                client->BaseDdns::Start(60, c.user.c_str(), c.password.c_str(), c.host.c_str()), 1);
            EXPECT_EQ(client->GetCmd(""), c.requestLine + p.hostLine + "\r\n");
            // The address is not part of the request.
            EXPECT_EQ(client->GetCmd("203.0.113.7"), client->GetCmd(""));
        }
    }
}

// A client that was only constructed must already know its server, stand at DDNS_STATUS_INIT and
// hold seven entries in m_vecSuccess.
TEST(QueryDdnsTest, ServerHostAndHostHeaderKeepTheirRelation) {
    for (const Provider& p : kProviders) {
        SCOPED_TRACE(p.name);
        std::unique_ptr<BaseDdns> client = p.make();
        EXPECT_EQ(client->GetServerUrl(), p.server);
        EXPECT_EQ(client->GetConnectStatus(), DDNS_STATUS_INIT);
        EXPECT_EQ(client->m_vecSuccess.size(), 7u);
    }
}

}  // namespace
