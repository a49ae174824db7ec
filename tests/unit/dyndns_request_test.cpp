// The request bytes of the six DynDNS-protocol clients, built from a started account.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base64.h"
#include "change_ip_ddns.h"
#include "dyn_ddns.h"
#include "kelmar_ddns.h"
#include "noip_ddns.h"
#include "oray_ddns.h"
#include "varnix_ddns.h"

namespace {

struct ProviderCase {
    const char* name;
    std::function<BaseDdns*()> make;
    const char* server;
    // Request with {HOST}, {IP} and {AUTH} standing for the account's values.
    const char* request;
};

const ProviderCase kProviders[] = {
    {"Oray", [] { return new OrayDdns(); }, "ddns.oray.com",
     "GET /ph/update?hostname={HOST}&myip={IP} HTTP/1.1\r\n"
     "Host: ddns.oray.com\r\n"
     "Authorization: Basic {AUTH}\r\n"
     "Accept: text/html,application/xhtml+xml,*/*\r\n"
     "Accept-Encoding: gzip, deflate\r\n"
     "Accept-Language: zh-CN,zh;q=0.9\r\n"
     "User-Agent: Oray\r\n"
     "\r\n"},
    {"Noip", [] { return new NoipDdns(); }, "dynupdate.no-ip.com",
     "GET /nic/update?hostname={HOST}&myip={IP} HTTP/1.0\r\n"
     "Host: dynupdate.no-ip.com\r\n"
     "Authorization: Basic {AUTH}\r\n"
     "User-Agent: NetVideoDdns/1.0 ddns-maintainer@example.com\r\n"
     "\r\n"},
    {"Dyn", [] { return new DynDdns(); }, "members.dyndns.org",
     "GET /nic/update?hostname={HOST}&myip={IP}&wildcard=NO&mx=NOCHG&backmx=NOCHG&offline=NO "
     "HTTP/1.0\r\n"
     "Host: members.dyndns.org\r\n"
     "Authorization: Basic {AUTH}\r\n"
     "User-Agent: futura - arduinodydns - 1.1 \r\n"
     "\r\n"},
    {"ChangeIp", [] { return new ChangeIpDdns(); }, "changeip.com",
     "GET /nic/update?hostname={HOST}&myip={IP} HTTP/1.0\r\n"
     "Host: nic.changeip.com\r\n"
     "Authorization: Basic {AUTH}\r\n"
     "User-Agent: ChangeIP \r\n"
     "\r\n"},
    {"Varnix", [] { return new VarnixDdns(); }, "www.varnix.com",
     "GET /nic/update?hostname={HOST}&myip={IP} HTTP/1.0\r\n"
     "Host: www.varnix.com\r\n"
     "Authorization: Basic {AUTH}\r\n"
     "User-Agent: Paxwin Inc. - Router 25001 - 1.1\r\n"
     "\r\n"},
    {"Kelmar", [] { return new KelmarDdns(); }, "www.kelmar.com",
     "GET  /nic/update?hostname={HOST}&myip={IP}  HTTP/1.0\r\n"
     "Host:  kelmar.com\r\n"
     "Authorization:  Basic  {AUTH}\r\n"
     "User-Agent:  Fenwix\r\n"
     "\r\n"},
};

std::string Fill(std::string text, const std::string& host, const std::string& ip,
                 const std::string& auth) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{HOST}", host}, {"{IP}", ip}, {"{AUTH}", auth}}) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            text.replace(at, key.size(), value);
            at += value.size();
        }
    }
    return text;
}

std::string Base64(const std::string& text) {
    char out[512] = {0};
    LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(text.data()),
                     static_cast<unsigned int>(text.size()), out, sizeof(out));
    return out;
}

struct Account {
    const char* name;
    std::string user, password, host, ip;
};

TEST(DynDnsRequest, GoldenBytesPerProviderAndAccount) {
    const Account accounts[] = {
        {"ordinary", "alice", "s3cret", "cam.example.org", "203.0.113.7"},
        // 255-character host; 63 + 1 + 63 characters encode to a 172-character credential.
        {"longest", std::string(63, 'u'), std::string(63, 'p'), std::string(255, 'h'),
         "255.255.255.255"},
    };
    for (const ProviderCase& p : kProviders) {
        for (const Account& a : accounts) {
            SCOPED_TRACE(std::string(p.name) + " / " + a.name);
            std::unique_ptr<BaseDdns> client(p.make());
            // The base Start fills the account without starting a worker.
            ASSERT_EQ(
                1, client->BaseDdns::Start(60, a.user.c_str(), a.password.c_str(), a.host.c_str()));
            std::string auth = Base64(a.user + ":" + a.password);
            if (a.user.size() == 63) {
                ASSERT_EQ(172u, auth.size());
            }
            EXPECT_EQ(Fill(p.request, a.host, a.ip, auth), client->GetCmd(a.ip.c_str()));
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
