// SPDX-License-Identifier: Apache-2.0
// The custom provider without any network: the configuration the library takes and refuses,
// the expansion of the path (each placeholder and the encoding of every field), the exact
// request and its masking. No worker runs: this program's thread creation only pretends.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "client_state.h"
#include "custom_ddns.h"
#include "custom_template.h"
#include "ddns_c.h"
#include "ddns_manager.h"
#include "dyndns_cases.h"
#include "log_capture.h"
#include "test_custom.h"
#include "utillib.h"

extern "C" uint64_t UTILLIB_CreateRunOnceThread(UTILLIB_ThreadEntry, void*, int, const char*, int,
                                                const char*, const char*) {
    static uint64_t handle = 0x1000;
    return ++handle;
}

extern "C" int UTILLIB_DestroyThread(uint64_t, const char*, int, const char*) { return 0; }

namespace {

// The server of a client of the custom type the manager starts now.
std::string ServerOfNextStart() {
    DdnsManager manager;
    if (manager.Start(MakeInfo(DDNS_TYPE_CUSTOM, "alice", "s3cret", "cam.example.org", 0)) != 1) {
        return "<refused>";
    }
    const std::string server = manager.m_pDdns->GetServerUrl();
    manager.Stop();
    return server;
}

TEST(CustomProviderCheck, TakesHostNamesIpv4AddressesAndPathsOfKnownPlaceholders) {
    struct Case {
        const char* name;
        const char* server;
        const char* path;
        uint32_t flags;
        uint16_t port;
    };
    const std::string label63(63, 'a');
    // 127 characters: the whole field.
    const std::string longest = label63 + "." + label63;
    const Case cases[] = {
        {"DynDNS protocol", "members.example.net", kDynDnsExamplePath, DDNS_CUSTOM_BASIC_AUTH, 0},
        {"token in the URL", "www.example.org", kTokenExamplePath, 0, 443},
        {"IPv4 address", "192.0.2.10", "/u?h=%h", 0, 8080},
        {"one label, digits and hyphens", "ddns-1", "/", 0, 65535},
        {"labels of 63", longest.c_str(), "/", 0, 0},
        {"every placeholder and %%", "a.example", "/%h/%u/%p/%4/%6/%%/%%h?x=%%20", 0, 0},
        {"every printable byte", "a.example", "/!\"#$&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", 0, 0},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        EXPECT_EQ(1, DDNS_SetCustomProvider(TestCustomProvider(c.path, c.flags, c.port, c.server)))
            << log.Dump();
        EXPECT_EQ(0, log.CountContaining("refused")) << log.Dump();
        EXPECT_EQ(c.server, ServerOfNextStart());
    }
}

TEST(CustomProviderCheck, RefusesWhatCouldBreakTheRequestAndSaysWhy) {
    struct Case {
        const char* name;
        ddns_custom_t custom;
        const char* reason;
    };
    auto with = [](const std::string& server, const std::string& path, uint32_t flags = 0) {
        return TestCustomProvider(path.c_str(), flags, 0, server.c_str());
    };
    ddns_custom_t serverWithoutEnd = with("a.example", "/");
    memset(serverWithoutEnd.server, 'a', sizeof(serverWithoutEnd.server));
    ddns_custom_t pathWithoutEnd = with("a.example", "/");
    memset(pathWithoutEnd.path, 'p', sizeof(pathWithoutEnd.path));
    pathWithoutEnd.path[0] = '/';
    const char* const kNotHost = "is not a host name";
    const char* const kByte = "only printable ASCII without blanks";
    const char* const kPlaceholder = "unknown placeholder";
    const Case cases[] = {
        {"server without its end", serverWithoutEnd, "server without its end"},
        {"empty server", with("", "/"), "no server"},
        {"underscore", with("my_host.example", "/"), kNotHost},
        {"leading hyphen", with("-a.example", "/"), kNotHost},
        {"trailing hyphen", with("a-.example", "/"), kNotHost},
        {"empty label", with("a..example", "/"), kNotHost},
        {"trailing dot", with("a.example.", "/"), kNotHost},
        {"leading dot", with(".a.example", "/"), kNotHost},
        {"label of 64", with(std::string(64, 'a') + ".example", "/"), kNotHost},
        {"IPv6 address", with("2001:db8::1", "/"), kNotHost},
        {"IPv6 literal", with("[2001:db8::1]", "/"), kNotHost},
        {"port in the server", with("a.example:8080", "/"), kNotHost},
        {"URL as server", with("http://a.example", "/"), kNotHost},
        {"blank in the server", with("a example", "/"), kNotHost},
        {"CR LF in the server", with("a.example\r\nX-Injected: 1", "/"), kNotHost},
        {"path without its end", pathWithoutEnd, "path without its end"},
        {"empty path", with("a.example", ""), "does not begin with '/'"},
        {"relative path", with("a.example", "nic/update?hostname=%h"), "does not begin with '/'"},
        {"absolute URL", with("a.example", "http://a.example/"), "does not begin with '/'"},
        {"blank", with("a.example", "/nic/update?x=1 HTTP/1.1"), kByte},
        {"tab", with("a.example", "/a\tb"), kByte},
        {"CR LF", with("a.example", "/u?h=%h\r\nX-Injected: 1"), kByte},
        {"LF", with("a.example", "/u\nX: 1"), kByte},
        {"DEL", with("a.example", "/u\x7F"), kByte},
        {"byte above ASCII", with("a.example", "/caf\xC3\xA9"), kByte},
        {"unknown placeholder", with("a.example", "/u?h=%x"), kPlaceholder},
        {"upper-case placeholder", with("a.example", "/u?h=%H"), kPlaceholder},
        {"an escape written as is", with("a.example", "/u?h=%20"), kPlaceholder},
        {"percent at the end", with("a.example", "/u?h=%"), kPlaceholder},
        {"could expand too far", with("a.example", "/?%h%h%h%h%h"), "could expand to"},
        {"unknown flag", with("a.example", "/", 2), "unknown flag bits 0x2"},
    };
    LogCapture log;
    ASSERT_EQ(1, DDNS_SetCustomProvider(TestCustomProvider()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        EXPECT_EQ(0, DDNS_SetCustomProvider(c.custom));
        EXPECT_EQ(0, ddns_set_custom_provider(&c.custom));
        EXPECT_EQ(2, log.CountContaining(std::string(c.reason), UTILLIB_LOG_WARN)) << log.Dump();
        EXPECT_EQ(2, log.CountContaining("custom provider refused", UTILLIB_LOG_WARN));
        // The one taken before stays in force.
        EXPECT_EQ(kTestCustomServer, ServerOfNextStart());
    }
}

TEST(CustomProviderCheck, ARecordOlderThanTheFirstVersionIsMinusOneAndALongerOneIsTaken) {
    LogCapture log;
    ddns_custom_t custom = TestCustomProvider();
    for (uint32_t size : {0u, 4u, static_cast<uint32_t>(sizeof(ddns_custom_t) - 1)}) {
        SCOPED_TRACE(size);
        custom.size = size;
        EXPECT_EQ(-1, DDNS_SetCustomProvider(custom));
        EXPECT_EQ(-1, ddns_set_custom_provider(&custom));
    }
    EXPECT_EQ(-1, ddns_set_custom_provider(nullptr));
    EXPECT_EQ(0u, log.Entries().size()) << log.Dump();
    // A later version's record: what this version knows of it is taken.
    struct Later {
        ddns_custom_t first;
        uint32_t grown;
    } later;
    memset(&later, 0xA5, sizeof(later));
    later.first = TestCustomProvider(kDynDnsExamplePath, 0, 0, "later.example");
    later.first.size = sizeof(later);
    EXPECT_EQ(1, DDNS_SetCustomProvider(later.first));
    EXPECT_EQ("later.example", ServerOfNextStart());
}

TEST(CustomProviderTaken, ClientsStartedAfterwardsTakeItARunningOneKeepsItsOwn) {
    ASSERT_EQ(
        1, DDNS_SetCustomProvider(TestCustomProvider(kDynDnsExamplePath, 0, 0, "first.example")));
    DdnsManager running;
    CONFIG_PACK_DEFINE::ddns_info_t info = MakeInfo(DDNS_TYPE_CUSTOM, "", "token", "cam", 0);
    ASSERT_EQ(1, running.Start(info));
    ASSERT_EQ(1, DDNS_SetCustomProvider(
                     TestCustomProvider(kTokenExamplePath, 0, 8443, "second.example")));
    EXPECT_EQ("first.example", running.m_pDdns->GetServerUrl());
    EXPECT_EQ(0u, StateOf(running.m_pDdns).custom.port);
    EXPECT_EQ(0u, running.m_pDdns->GetCmd("203.0.113.7").find("GET /nic/update?hostname=cam&"));
    EXPECT_EQ("second.example", ServerOfNextStart());
    running.Stop();
    // A client of another type is given none.
    info.type = DDNS_TYPE_NOIP;
    snprintf(info.username, sizeof(info.username), "alice");
    ASSERT_EQ(1, running.Start(info));
    EXPECT_EQ(0u, StateOf(running.m_pDdns).custom.size);
    running.Stop();
}

CustomFields Fields(const char* host, const char* user, const char* password, const char* address4,
                    const char* address6) {
    return {host, user, password, address4, address6};
}

TEST(CustomPath, EachPlaceholderAndTheEncodingOfEveryField) {
    struct Case {
        const char* name;
        const char* path;
        CustomFields fields;
        const char* expanded;
    };
    const CustomFields plain =
        Fields("cam.example.org", "alice", "s3cret", "203.0.113.7", "2001:db8::7");
    const Case cases[] = {
        {"no placeholder", "/nic/update", plain, "/nic/update"},
        {"host name", "/u?h=%h", plain, "/u?h=cam.example.org"},
        {"user name", "/u?u=%u", plain, "/u?u=alice"},
        {"password", "/u?p=%p", plain, "/u?p=s3cret"},
        {"IPv4 address", "/u?a=%4", plain, "/u?a=203.0.113.7"},
        {"IPv6 address", "/u?a=%6", plain, "/u?a=2001:db8::7"},
        {"percent sign", "/u?a=100%%", plain, "/u?a=100%"},
        {"percent sign before a letter", "/u?%%h=%h", plain, "/u?%h=cam.example.org"},
        {"an escape of the path's own", "/u?a=%%20", plain, "/u?a=%20"},
        {"each twice, in any order", "/%6/%4/%p/%u/%h?%h%u", plain,
         "/2001:db8::7/203.0.113.7/s3cret/alice/cam.example.org?cam.example.orgalice"},
        {"the DynDNS example", kDynDnsExamplePath, plain,
         "/nic/update?hostname=cam.example.org&myip=203.0.113.7&myipv6=2001:db8::7"},
        {"the token example", kTokenExamplePath, plain,
         "/update?domains=cam.example.org&token=s3cret&ip=203.0.113.7&ipv6=2001:db8::7"},
        // Every byte outside the unreserved set of a query value is escaped in each account
        // field, so that none can end the value, the query or the line.
        {"host name escaped", "/u?h=%h", Fields("cam example&x=1/#?%+\r\n", "", "", "", ""),
         "/u?h=cam%20example%26x%3D1%2F%23%3F%25%2B%0D%0A"},
        {"user name escaped", "/u?u=%u", Fields("", "al ice;&=\"<>", "", "", ""),
         "/u?u=al%20ice%3B%26%3D%22%3C%3E"},
        {"password escaped", "/u?p=%p", Fields("", "", "p&s w+d%/\x01\xC3\xA9", "", ""),
         "/u?p=p%26s%20w%2Bd%25%2F%01%C3%A9"},
        {"unreserved bytes as they are", "/u?h=%h&u=%u&p=%p",
         Fields("A-z.0_9~", "A-z.0_9~", "A-z.0_9~", "", ""), "/u?h=A-z.0_9~&u=A-z.0_9~&p=A-z.0_9~"},
        // The addresses are the library's own text; anything else is left out.
        {"no IPv6 address", "/u?a=%4&b=%6", Fields("", "", "", "203.0.113.7", ""),
         "/u?a=203.0.113.7&b="},
        {"no address at all", "/u?a=%4&b=%6", Fields("", "", "", "", ""), "/u?a=&b="},
        {"IPv6 in capitals and IPv4-mapped", "/u?a=%6&b=%6",
         Fields("", "", "", "", "::FFFF:192.0.2.1"), "/u?a=::FFFF:192.0.2.1&b=::FFFF:192.0.2.1"},
        {"an IPv4 text that is no address", "/u?a=%4",
         Fields("", "", "", "1.2.3.4 HTTP/1.0\r\nX: y", ""), "/u?a="},
        {"an IPv4 text too long", "/u?a=%4", Fields("", "", "", "1111.2222.3333.4444", ""),
         "/u?a="},
        {"an IPv6 text that is no address", "/u?a=%6", Fields("", "", "", "", "2001:db8::g"),
         "/u?a="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[kMaxExpandedPath + 1];
        const int len = ExpandCustomPath(c.path, c.fields, out, sizeof(out));
        EXPECT_EQ(c.expanded, std::string(out));
        EXPECT_EQ(static_cast<int>(strlen(c.expanded)), len);
    }
}

TEST(CustomPath, AnUnknownPlaceholderOrAnExpansionThatDoesNotFitLeavesNothing) {
    const CustomFields fields = Fields("cam.example.org", "alice", "s3cret", "203.0.113.7", "");
    char out[32];
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(-1, ExpandCustomPath("/u?p=%p&h=%x", fields, out, sizeof(out)));
    EXPECT_STREQ("", out);
    // "/u?p=s3cret&h=cam.example.org" is 29 bytes: with its end it fits 30, not 29.
    EXPECT_EQ(29, ExpandCustomPath("/u?p=%p&h=%h", fields, out, 30));
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(-1, ExpandCustomPath("/u?p=%p&h=%h", fields, out, 29));
    EXPECT_STREQ("", out);
    // Nothing of the password is left beyond the end.
    EXPECT_EQ(std::string::npos, std::string(out, sizeof(out)).find("s3c"));
}

TEST(CustomPath, TheLongestPathTakenFitsTheLongestAccountUncut) {
    // 3 x 255 for %h and 3 x 63 for %u and %p: three host names, the user name and the
    // password stay within 3072 bytes; one host name more would not.
    const std::string path = "/u?h=%h%h%h&u=%u&p=%p";
    EXPECT_LE(LongestCustomPath(path.c_str()), kMaxExpandedPath);
    EXPECT_GT(LongestCustomPath((path + "%h").c_str()), kMaxExpandedPath);
    ASSERT_EQ(1, DDNS_SetCustomProvider(TestCustomProvider(path.c_str())));

    CustomDdns client;
    const ddns_custom_t custom =
        TestCustomProvider(path.c_str(), DDNS_CUSTOM_BASIC_AUTH, 0,
                           (std::string(63, 's') + "." + std::string(63, 's')).c_str());
    GiveCustomProvider(client, custom);
    client.Init(std::string(127, 'f').c_str(), std::string(127, 'p').c_str());
    const std::string host(255, '&');
    const std::string account(63, '%');
    ASSERT_EQ(1, client.BaseDdns::Start(60, account.c_str(), account.c_str(), host.c_str()));
    const std::string request = client.GetCmd("255.255.255.255");
    std::string encodedHost;
    for (int i = 0; i < 255; ++i) encodedHost += "%26";
    std::string encodedAccount;
    for (int i = 0; i < 63; ++i) encodedAccount += "%25";
    EXPECT_EQ(0u, request.find("GET /u?h=" + encodedHost + encodedHost + encodedHost +
                               "&u=" + encodedAccount + "&p=" + encodedAccount + " HTTP/1.0\r\n"));
    const std::string tail = "User-Agent: " + std::string(127, 'p') + "/" + std::string(127, 'f') +
                             "\r\nConnection: close\r\n\r\n";
    ASSERT_GE(request.size(), tail.size());
    EXPECT_EQ(tail, request.substr(request.size() - tail.size()));
    EXPECT_LT(request.size(), kCustomRequestSize);
    client.BaseDdns::Clear();
}

TEST(CustomRequest, TheServerGetsTheseBytesExactly) {
    struct Case {
        const char* name;
        ddns_custom_t custom;
        const char* firmware;
        const char* product;
        const char* user;
        const char* password;
        const char* ip;
        std::string request;  // {AUTH}: the Basic credential of user and password
    };
    const std::string agent = std::string("User-Agent: ddns/") + DDNS_GetVersion() + "\r\n";
    const Case cases[] = {
        {"DynDNS protocol with Basic",
         TestCustomProvider(kDynDnsExamplePath, DDNS_CUSTOM_BASIC_AUTH, 0, "members.example.net"),
         "V1.0", "NVR-1", "alice", "s3cret", "203.0.113.7",
         "GET /nic/update?hostname=cam.example.org&myip=203.0.113.7&myipv6= HTTP/1.0\r\n"
         "Host: members.example.net\r\n"
         "Authorization: Basic {AUTH}\r\n"
         "User-Agent: NVR-1/V1.0\r\n"
         "Connection: close\r\n"
         "\r\n"},
        {"token in the URL, no Init texts",
         TestCustomProvider(kTokenExamplePath, 0, 0, "www.example.org"), "", "", "", "t0k&n=1",
         "203.0.113.7",
         "GET /update?domains=cam.example.org&token=t0k%26n%3D1&ip=203.0.113.7&ipv6= "
         "HTTP/1.0\r\n"
         "Host: www.example.org\r\n" +
             agent + "Connection: close\r\n\r\n"},
        {"one Init text empty", TestCustomProvider("/u", 0, 0, "a.example"), "V1.0", "", "alice",
         "s3cret", "",
         "GET /u HTTP/1.0\r\nHost: a.example\r\n" + agent + "Connection: close\r\n\r\n"},
        // The port is the connection's, not a part of the Host header.
        {"Init texts with blanks and a port", TestCustomProvider("/u?u=%u", 0, 8080, "a.example"),
         "V5.5 build 7/x", "IP Camera\r\n", "al ice", "s3cret", "",
         "GET /u?u=al%20ice HTTP/1.0\r\nHost: a.example\r\nUser-Agent: IP-Camera--/V5.5-build-7-x"
         "\r\nConnection: close\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomDdns client;
        GiveCustomProvider(client, c.custom);
        client.Init(c.firmware, c.product);
        ASSERT_EQ(1, client.BaseDdns::Start(60, c.user, c.password, "cam.example.org"));
        EXPECT_EQ(FillRequest(c.request, "", "", BasicCredential(c.user, c.password)),
                  client.GetCmd(c.ip));
        EXPECT_EQ(c.custom.server, client.GetServerUrl());
        client.BaseDdns::Clear();
    }
}

TEST(CustomRequest, WithoutAConfigurationNothingIsBuilt) {
    LogCapture log;
    CustomDdns client;
    ASSERT_EQ(1, client.BaseDdns::Start(60, "alice", "s3cret", "cam.example.org"));
    EXPECT_EQ("", client.GetCmd("203.0.113.7"));
    EXPECT_EQ("", client.GetServerUrl());
    client.BaseDdns::Clear();
}

TEST(CustomRequest, ThePasswordIsMaskedWhereverThePathPutsIt) {
    struct Case {
        const char* name;
        const char* path;
        const char* password;
        const char* maskedLine;
    };
    const Case cases[] = {
        {"under a key no mask knows", "/u?h=%h&token=%p&ip=%4", "Kx7v&Pq2 WzR",
         "GET /u?h=cam.example.org&token=****&ip=203.0.113.7 HTTP/1.0"},
        {"as a path segment", "/dyndns/%p/%h", "Kx7vPq2WzR",
         "GET /dyndns/****/cam.example.org HTTP/1.0"},
        {"as the whole query", "/dynamic/update.php?%p", "Kx7vPq2WzR",
         "GET /dynamic/update.php?**** HTTP/1.0"},
        {"short, under a key", "/u?k=%p&h=%h", "ab1", "GET /u?k=****&h=cam.example.org HTTP/1.0"},
        {"short, in a segment", "/u/%p/x", "ab", "GET /u/****/x HTTP/1.0"},
        {"twice", "/u/%p?again=%p", "Kx7vPq2WzR", "GET /u/****?again=**** HTTP/1.0"},
        // A word that only holds the short password, at its start or its end, is no place of it.
        {"short, beginning a word", "/update/%p", "up", "GET /update/**** HTTP/1.0"},
        {"short, ending a word", "/cab/%p", "ab", "GET /cab/**** HTTP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomDdns client;
        GiveCustomProvider(client, TestCustomProvider(c.path, 0));
        ASSERT_EQ(1, client.BaseDdns::Start(60, "alice", c.password, "cam.example.org"));
        const std::string request = client.GetCmd("203.0.113.7");
        const std::string masked = client.MaskForLog(request);
        EXPECT_EQ(c.maskedLine, masked.substr(0, masked.find("\r\n"))) << masked;
        // The rest of the request keeps its shape.
        EXPECT_EQ(request.substr(request.find("\r\n")), masked.substr(masked.find("\r\n")));
        client.BaseDdns::Clear();
    }
}

}  // namespace
