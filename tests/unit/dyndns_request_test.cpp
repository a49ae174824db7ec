// SPDX-License-Identifier: Apache-2.0
// The request bytes of the six DynDNS-protocol clients, built from a started account.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "change_ip_ddns.h"
#include "dyn_ddns.h"
#include "dyndns_cases.h"
#include "kelmar_ddns.h"
#include "noip_ddns.h"
#include "oray_ddns.h"
#include "varnix_ddns.h"

namespace {

struct Account {
    const char* name;
    std::string user, password, host, ip;
    std::string sentHost;  // the host name as the query carries it
};

TEST(DynDnsRequest, GoldenBytesPerProviderAndAccount) {
    const Account accounts[] = {
        {"ordinary", "alice", "s3cret", "cam.example.org", "203.0.113.7", "cam.example.org"},
        // 255-character host; 63 + 1 + 63 characters encode to a 172-character credential.
        {"longest", std::string(63, 'u'), std::string(63, 'p'), std::string(255, 'h'),
         "255.255.255.255", std::string(255, 'h')},
        {"host name with reserved bytes", "alice", "s3cret", "cam&myip=1.2.3.4 x", "203.0.113.7",
         "cam%26myip%3D1.2.3.4%20x"},
    };
    for (const DynDnsCase& p : DynDnsCases()) {
        for (const Account& a : accounts) {
            SCOPED_TRACE(std::string(p.name) + " / " + a.name);
            std::unique_ptr<BaseDdns> client(p.make());
            // The base Start fills the account without starting a worker.
            ASSERT_EQ(
                1, client->BaseDdns::Start(60, a.user.c_str(), a.password.c_str(), a.host.c_str()));
            std::string auth = BasicCredential(a.user, a.password);
            if (a.user.size() == 63) {
                ASSERT_EQ(172u, auth.size());
            }
            EXPECT_EQ(FillRequest(p.request, a.sentHost, a.ip, auth), client->GetCmd(a.ip.c_str()));
            EXPECT_EQ(p.server, client->GetServerUrl());
        }
    }
}

TEST(DynDnsRequest, ServerAndHostHeaderRelations) {
    // DynDNS names the same host it connects to; ChangeIP and Kelmar deliberately do not.
    struct Relation {
        const char* name;
        BaseDdns* client;
        const char* headerHost;
    };
    Relation relations[] = {{"Dyn", new DynDdns(), "Host: members.dyndns.org\r\n"},
                            {"ChangeIp", new ChangeIpDdns(), "Host: nic.changeip.com\r\n"},
                            {"Kelmar", new KelmarDdns(), "Host:  kelmar.com\r\n"}};
    for (Relation& r : relations) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<BaseDdns> client(r.client);
        client->BaseDdns::Start(1, "u", "p", "h");
        EXPECT_NE(std::string::npos, client->GetCmd("1.2.3.4").find(r.headerHost));
    }
    std::unique_ptr<BaseDdns> dyn(new DynDdns());
    EXPECT_NE(std::string::npos,
              dyn->GetCmd("1.2.3.4").find("Host: " + dyn->GetServerUrl() + "\r\n"));
}

}  // namespace
