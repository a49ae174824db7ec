// SPDX-License-Identifier: Apache-2.0
// DDNS_OPTION_IPV6 as the servers and the report see it: the address the bound link ("lo"
// here) publishes, the IPv6 echo services over ::1, a cycle without any IPv6 address, an
// update server reached only over IPv6, ON_CHANGE and the address watch with IPv6 changes.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "echo_hosts.h"
#include "netns.h"
#include "reply_cases.h"
#include "test_custom.h"
#include "wait_for.h"

namespace {

const char kUpdateHost[] = "dynupdate.no-ip.com";
const char kNoIpv6Warning[] =
    "no public IPv6 address: none on lo and none from the echo services; the cycle goes on "
    "with IPv4 alone";

class Ipv6NetTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        // PPPoE down: the client binds to, and reads the addresses of, the default interface.
        ASSERT_TRUE(InstallPppoeStatus("Link is down\n", 1, &why)) << why;
    }

    void TearDown() override {
        ClientTest::TearDown();
        Options(0);
    }

    // `ip -6 addr ARGS dev lo`; an added address once it is no longer tentative.
    static void LoAddress(std::vector<std::string> args) {
        std::string why;
        if (args.at(0) == "add") {
            ASSERT_TRUE(AddIpv6Address("lo", args.at(1), {args.begin() + 2, args.end()}, &why))
                << why;
            return;
        }
        args.insert(args.begin(), {"-6", "addr"});
        args.insert(args.end(), {"dev", "lo"});
        ASSERT_TRUE(RunIp(args, &why)) << why;
    }

    // Once the kernel has made the temporary address and none is tentative any more.
    static bool WaitForSettledAddresses() {
        return WaitFor(
            [] {
                const std::string shown = LoAddresses();
                return shown.find("temporary") != std::string::npos &&
                       shown.find("tentative") == std::string::npos;
            },
            5000);
    }

    // What `ip -6 -o addr show dev lo` prints.
    static std::string LoAddresses() {
        std::string out;
        FILE* p = popen("ip -6 -o addr show dev lo", "r");
        if (p == nullptr) return out;
        char line[512];
        while (fgets(line, sizeof(line), p) != nullptr) out += line;
        pclose(p);
        return out;
    }

    // The IPv6 echo services, answering on [::1]:80 as the hosts file maps them.
    void ServeIpv6Echo() {
        std::string why;
        ASSERT_TRUE(MapHostNames({kIpv6EchoHosts[0], kIpv6EchoHosts[1]}, "::1", &why)) << why;
        ASSERT_TRUE(m_server6.Start(&why)) << why;
    }

    FakeTcpServer m_server6{80, "::1"};
};

TEST_F(Ipv6NetTest, OnlyTheLinksStableGlobalAddressIsReported) {
    std::string why;
    ASSERT_TRUE(EnableTemporaryAddresses("lo", &why)) << why;
    // The stable address has a temporary sibling of the same lifetimes and, very likely, a
    // smaller number; the deprecated, unique-local and link-local ones are permanent, which
    // would rank them first.
    const char kStable[] = "2001:db8:1:0:ffff:ffff:ffff:fff0";
    LoAddress({"add", std::string(kStable) + "/64", "mngtmpaddr", "preferred_lft", "3000",
               "valid_lft", "4000"});
    LoAddress({"add", "2001:db8::5/64", "preferred_lft", "0", "valid_lft", "forever"});
    LoAddress({"add", "fd00::7/64"});
    LoAddress({"add", "fe80::9/64"});
    ASSERT_TRUE(WaitForSettledAddresses()) << LoAddresses();
    const std::string shown = LoAddresses();
    ASSERT_NE(std::string::npos, shown.find("deprecated")) << shown;

    // The same client without the option, for its request.
    ddns_report_t report;
    ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_NOIP, report)) << m_log.Dump();
    DDNS_MANAGER_Stop();
    EXPECT_STREQ("", report.ipv6);
    const std::vector<std::string> before = ProviderRequests();
    ASSERT_EQ(1u, before.size());

    m_server.ClearRequests();
    ASSERT_EQ(1, Options(DDNS_OPTION_IPV6));
    ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_NOIP, report)) << m_log.Dump();
    DDNS_MANAGER_Stop();
    EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result));
    EXPECT_STREQ(kStable, report.ipv6) << shown;
    EXPECT_STREQ(kEchoAddress, report.address);
    // The provider's format has no place for it: its request is as without the option.
    EXPECT_EQ(before, ProviderRequests());
    EXPECT_EQ(0, m_log.CountContaining("no public IPv6 address"));
}

// The custom provider's %6 is the address the cycle found: the link's, under the option.
TEST_F(Ipv6NetTest, TheCustomPathCarriesTheCyclesIpv6Address) {
    LoAddress({"add", "2001:db8::7/64"});
    ASSERT_TRUE(WaitFor([] { return LoAddresses().find("tentative") == std::string::npos; },
                        5000))
        << LoAddresses();
    ASSERT_EQ(1, DDNS_SetCustomProvider(TestCustomProvider("/u?a=%4&b=%6")));
    struct Case {
        uint32_t flags;
        std::string query;
    };
    const Case cases[] = {{0, std::string("a=") + kEchoAddress + "&b= "},
                          {DDNS_OPTION_IPV6, std::string("a=") + kEchoAddress + "&b=2001:db8::7 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        m_server.ClearRequests();
        ASSERT_EQ(1, Options(c.flags));
        ddns_report_t report;
        ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_CUSTOM, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
        const std::vector<std::string> requests = m_server.RequestsForHost(kTestCustomServer);
        ASSERT_EQ(1u, requests.size()) << m_log.Dump();
        EXPECT_EQ(0u, requests[0].find("GET /u?" + c.query)) << requests[0];
    }
}

TEST_F(Ipv6NetTest, WithoutAGlobalAddressTheEchoServicesAnswerOverIpv6) {
    struct Case {
        const char* name;
        Script first, second;
        const char* ipv6;
        size_t asked;  // services asked
    };
    const Case cases[] = {
        {"the first answers, in capitals and not shortened",
         Script::Reply(HttpReply("200 OK", "2001:0DB8:0009::0099\n")), Script::CloseAtOnce(),
         "2001:db8:9::99", 1},
        {"the first fails, the second answers",
         Script::Reply(HttpReply("503 Service Unavailable", "")),
         Script::Reply(HttpReply("200 OK", "2001:db8::abc")), "2001:db8::abc", 2},
        {"the first gives a unique-local address, the second a global one",
         Script::Reply(HttpReply("200 OK", "fd00::1")),
         Script::Reply(HttpReply("200 OK", "2001:db8::2")), "2001:db8::2", 2},
        {"the first gives two addresses, the second an IPv4-mapped one",
         Script::Reply(HttpReply("200 OK", "2001:db8::1 2001:db8::2")),
         Script::Reply(HttpReply("200 OK", "::ffff:203.0.113.7")), "", 2},
    };
    ServeIpv6Echo();
    ASSERT_EQ(1, Options(DDNS_OPTION_IPV6));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRequests();
        m_server6.ClearRequests();
        m_server6.ClearRoutes();
        m_server6.Route(kIpv6EchoHosts[0], c.first);
        m_server6.Route(kIpv6EchoHosts[1], c.second);
        m_log.Clear();
        ddns_report_t report;
        ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_NOIP, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result));
        EXPECT_STREQ(c.ipv6, report.ipv6);
        EXPECT_EQ(c.asked, m_server6.RequestCount());
        ASSERT_GE(m_server6.RequestCount(), 1u);
        EXPECT_EQ(kIpv6EchoHosts[0], m_server6.Records().at(0).host);
        // Over IPv6 only: the IPv4 side never saw them.
        EXPECT_TRUE(m_server.RequestsForHost(kIpv6EchoHosts[0]).empty());
        EXPECT_EQ(c.ipv6[0] == '\0' ? 1 : 0, m_log.Count(kNoIpv6Warning, UTILLIB_LOG_WARN));
    }
}

TEST_F(Ipv6NetTest, WithNoIpv6AddressAtAllTheCycleGoesOnWithIpv4Alone) {
    // Nothing global on the link, and the IPv6 echo services' names do not resolve.
    ASSERT_EQ(1, Options(DDNS_OPTION_IPV6));
    ddns_report_t report;
    ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_NOIP, report)) << m_log.Dump();
    DDNS_MANAGER_Stop();
    EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result));
    EXPECT_STREQ(kEchoAddress, report.address);
    EXPECT_STREQ("", report.ipv6);
    EXPECT_EQ(1u, ProviderRequests().size());
    EXPECT_EQ(1, m_log.Count(kNoIpv6Warning, UTILLIB_LOG_WARN)) << m_log.Dump();
    EXPECT_EQ(1, m_log.CountContaining("no public IPv6 address")) << m_log.Dump();
}

TEST_F(Ipv6NetTest, AnUpdateServerReachableOnlyOverIpv6) {
    struct Case {
        const char* name;
        const char* address;  // of the update server; mapped to the name alone
        bool ipv4Listens;     // whether 127.0.0.1:80 is served (the IPv4 echo services)
        int type;
        const char* host;     // connected to
        const char* header;   // named by the Host header
        const char* without;  // the result without the option
    };
    const Case cases[] = {
        {"its name has no IPv4 address", "fd00::80", true, DDNS_TYPE_NOIP, kUpdateHost, kUpdateHost,
         "RESOLVE"},
        // glibc answers an IPv4 lookup of a name mapped to ::1 with 127.0.0.1; with nothing
        // there, the IPv4 connection is refused. Tirvo needs no echo service.
        {"its IPv4 connection is refused", "::1", false, DDNS_TYPE_TIRVO, "tirvo.com",
         "www.tirvo.com", "CONNECT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 111 is ECONNREFUSED on the build machine (x86 and ARM number it alike).
        if (!c.ipv4Listens && getenv("DDNS_EMULATED") != nullptr && ECONNREFUSED != 111) {
            GTEST_SKIP() << "qemu-user hands getsockopt(SO_ERROR) the host's error number "
                            "untranslated, so a target numbering errors otherwise (MIPS) never "
                            "sees the refusal that sends the client on to IPv6";
        }
        if (std::string(c.address) != "::1") LoAddress({"add", std::string(c.address) + "/128"});
        std::string why;
        ASSERT_TRUE(MapHostNames({c.host}, c.address, &why)) << why;
        FakeTcpServer server6(80, c.address);
        ASSERT_TRUE(server6.Start(&why)) << why;
        server6.SetDefault(Script::Reply(HttpReply("200 OK", "good 203.0.113.7")));
        if (!c.ipv4Listens) m_server.Stop();

        ASSERT_EQ(1, Options(0));
        ddns_report_t report;
        ASSERT_TRUE(FirstCycleReport(c.type, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_STREQ(c.without, DDNS_ResultName(report.result));
        EXPECT_EQ(0u, server6.RequestCount());

        ASSERT_EQ(1, Options(DDNS_OPTION_IPV6));
        ASSERT_TRUE(FirstCycleReport(c.type, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result)) << m_log.Dump();
        ASSERT_EQ(1u, server6.RequestCount());
        EXPECT_EQ(c.header, server6.Records().at(0).host);
        EXPECT_GE(m_log.CountContaining(std::string("ConnectSocket server_url ") + c.host +
                                        ", ip addr " + c.address),
                  1);
        if (!c.ipv4Listens) {
            ASSERT_TRUE(m_server.Start(&why)) << why;
        }
    }
}

TEST_F(Ipv6NetTest, TheIpv6ConnectionIsBoundToTheLinkOfTheIpv4One) {
    // PPPoE runs: the update's socket is bound to ppp0, which reaches none of the servers here.
    if (getenv("DDNS_EMULATED") != nullptr) {
        GTEST_SKIP() << "qemu-user rejects getsockopt(SO_BINDTODEVICE) on a bound socket "
                        "(EINVAL), so the emulated library cannot read the link it replaces the "
                        "IPv4 socket on";
    }
    std::string why;
    ASSERT_TRUE(AddPppInterface(&why)) << why;
    ASSERT_TRUE(
        InstallPppoeStatus("pppoe-status: Link is up and running on interface ppp0\n", 0, &why))
        << why;
    LoAddress({"add", "fd00::80/128"});
    ASSERT_TRUE(MapHostNames({kUpdateHost}, "fd00::80", &why)) << why;
    FakeTcpServer server6(80, "fd00::80");
    ASSERT_TRUE(server6.Start(&why)) << why;
    ASSERT_EQ(1, Options(DDNS_OPTION_IPV6));
    ddns_report_t report;
    ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_NOIP, report)) << m_log.Dump();
    DDNS_MANAGER_Stop();
    EXPECT_STREQ("CONNECT", DDNS_ResultName(report.result)) << m_log.Dump();
    EXPECT_EQ(0u, server6.ConnectionCount());
    EXPECT_EQ(1, m_log.CountContaining("ConnectSocket server_url dynupdate.no-ip.com, ip addr "
                                       "fd00::80"))
        << m_log.Dump();
}

TEST_F(Ipv6NetTest, OnChangeSendsWhenOnlyTheIpv6AddressChanged) {
    LoAddress({"add", "2001:db8:1::5/64"});
    ASSERT_EQ(1, Options(DDNS_OPTION_ON_CHANGE | DDNS_OPTION_IPV6));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(3, report)) << m_log.Dump();
    EXPECT_EQ(1u, ProviderRequests().size());
    EXPECT_STREQ("UNCHANGED", DDNS_ResultName(report.result));
    EXPECT_STREQ("2001:db8:1::5", report.ipv6);
    EXPECT_GE(m_log.CountContaining("addresses 203.0.113.7 and 2001:db8:1::5 unchanged"), 2);

    // The IPv4 address stays; a smaller permanent IPv6 address is the published one now.
    LoAddress({"add", "2001:db8:1::3/64"});
    ASSERT_TRUE(WaitForProviderRequests(2, 10000)) << m_log.Dump();
    ASSERT_TRUE(WaitFor([&] { return std::string(Report().ipv6) == "2001:db8:1::3"; }, 5000));
    // And that one is the confirmed one from then on.
    const uint32_t skipped = Report().skipped;
    ASSERT_TRUE(WaitFor([&] { return Report().skipped >= skipped + 2; }, 10000));
    EXPECT_EQ(2u, ProviderRequests().size());
}

TEST_F(Ipv6NetTest, AnIpv6AddressEventOfTheBoundLinkBeginsACycle) {
    std::string why;
    ASSERT_TRUE(EnableTemporaryAddresses("lo", &why)) << why;
    const std::string kBase = "2001:db8:1:0:ffff:ffff:ffff:fff0/64";
    LoAddress({"add", kBase, "mngtmpaddr", "preferred_lft", "3000", "valid_lft", "4000"});
    ASSERT_TRUE(WaitForSettledAddresses()) << LoAddresses();
    ASSERT_EQ(1, Options(DDNS_OPTION_LINK_WATCH | DDNS_OPTION_ON_CHANGE | DDNS_OPTION_IPV6));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 3600));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
    EXPECT_STREQ("2001:db8:1:0:ffff:ffff:ffff:fff0", report.ipv6);

    // A new temporary address (the old one removed, the stable one's lifetimes renewed, as a
    // router's advertisement does), a unique-local one and a link-local one: none changes the
    // published address, so none begins a cycle.
    const std::string shown = LoAddresses();
    const size_t at = shown.find("temporary");
    ASSERT_NE(std::string::npos, at) << shown;
    const size_t begin = shown.rfind("inet6 ", at) + 6;
    LoAddress({"del", shown.substr(begin, shown.find(' ', begin) - begin)});
    LoAddress({"change", kBase, "mngtmpaddr", "preferred_lft", "3000", "valid_lft", "4000"});
    ASSERT_TRUE(WaitForSettledAddresses()) << LoAddresses();
    LoAddress({"add", "fd00::7/64"});
    LoAddress({"add", "fe80::9/64"});
    EXPECT_FALSE(WaitForCycles(2, report, 2500));
    EXPECT_EQ(0, m_log.CountContaining("address change on"));

    // A permanent global address outranks the stable one: a cycle within a second or so,
    // which sends it.
    LoAddress({"add", "2001:db8:2::1/64"});
    ASSERT_TRUE(WaitForCycles(2, report, 5000)) << m_log.Dump();
    EXPECT_EQ(1, m_log.CountContaining("address change on lo"));
    EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result));
    EXPECT_STREQ("2001:db8:2::1", report.ipv6);
    EXPECT_EQ(2u, ProviderRequests().size());

    // Its removal gives the stable one back: a cycle again.
    LoAddress({"del", "2001:db8:2::1/64"});
    ASSERT_TRUE(WaitForCycles(3, report, 5000)) << m_log.Dump();
    EXPECT_STREQ("2001:db8:1:0:ffff:ffff:ffff:fff0", report.ipv6);
}

}  // namespace
