// SPDX-License-Identifier: Apache-2.0
// The IPv6 address a link publishes, its text form, the echo services' replies, and the
// public record and option that carry it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <string.h>

#include <string>
#include <vector>

#include "ddns.h"
#include "ddns_ipv6.h"
#include "ddns_reply.h"

namespace {

Ipv6Candidate Address(const char* text, uint32_t preferred, uint32_t flags = 0,
                      uint8_t scope = RT_SCOPE_UNIVERSE) {
    Ipv6Candidate c;
    memset(&c, 0, sizeof(c));
    EXPECT_EQ(1, inet_pton(AF_INET6, text, c.addr)) << text;
    c.flags = flags;
    c.scope = scope;
    c.preferred = preferred;
    return c;
}

// The published address of `list` as text; "" when none.
std::string Chosen(const std::vector<Ipv6Candidate>& list) {
    int i = SelectIpv6(list.data(), list.size());
    if (i < 0) return "";
    char text[kIpv6TextSize];
    EXPECT_TRUE(Ipv6Text(list[static_cast<size_t>(i)].addr, text, sizeof(text)));
    return text;
}

// Each rule has a row in which only that rule keeps the better-ranked address out (or puts
// the right one first), so that a rule left out changes that row's answer.
TEST(Ipv6Selection, OnlyAStableGlobalAddressIsPublished) {
    const uint32_t kLong = 86400;
    const uint32_t kShort = 3600;
    struct Case {
        const char* name;
        std::vector<Ipv6Candidate> list;
        const char* chosen;
    };
    const Case cases[] = {
        {"a stable global address", {Address("2001:db8::5", kShort)}, "2001:db8::5"},
        {"a temporary one, though its lifetime is longer",
         {Address("2001:db8::1", kLong, IFA_F_TEMPORARY), Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"a deprecated one, though permanent",
         {Address("2001:db8::1", kIpv6Forever, IFA_F_DEPRECATED | IFA_F_PERMANENT),
          Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"a permanent one whose preferred lifetime is over, without the flag",
         {Address("2001:db8::1", 0, IFA_F_PERMANENT), Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"a tentative one",
         {Address("2001:db8::1", kIpv6Forever, IFA_F_TENTATIVE), Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"one that failed duplicate detection",
         {Address("2001:db8::1", kIpv6Forever, IFA_F_DADFAILED), Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"a global address in link scope",
         {Address("2001:db8::1", kIpv6Forever, 0, RT_SCOPE_LINK), Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"a link-local address in global scope",
         {Address("fe80::1", kIpv6Forever), Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"unique-local ones",
         {Address("fd12:3456::1", kIpv6Forever), Address("fc00::1", kIpv6Forever),
          Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"loopback, unspecified, IPv4-mapped and multicast ones",
         {Address("::1", kIpv6Forever), Address("::", kIpv6Forever),
          Address("::ffff:192.0.2.1", kIpv6Forever), Address("ff0e::1", kIpv6Forever),
          Address("2001:db8::5", kShort)},
         "2001:db8::5"},
        {"the permanent flag before a longer finite lifetime",
         {Address("2001:db8::1", kLong), Address("2001:db8::9", kShort, IFA_F_PERMANENT)},
         "2001:db8::9"},
        {"a lifetime without end before a longer finite one",
         {Address("2001:db8::1", kLong), Address("2001:db8::9", kIpv6Forever)},
         "2001:db8::9"},
        {"a lifetime without end ranks as the permanent flag: then the smallest",
         {Address("2001:db8::9", kShort, IFA_F_PERMANENT), Address("2001:db8::1", kIpv6Forever)},
         "2001:db8::1"},
        {"the longest preferred lifetime",
         {Address("2001:db8::1", kShort), Address("2001:db8::9", kLong)},
         "2001:db8::9"},
        {"of equal lifetimes the smallest, listed last",
         {Address("2001:db8::20", kShort), Address("2001:db8::3", kShort)},
         "2001:db8::3"},
        {"of equal lifetimes the smallest, listed first",
         {Address("2001:db8::3", kShort), Address("2001:db8::20", kShort)},
         "2001:db8::3"},
        {"of two permanent ones the smallest",
         {Address("2001:db8:1::", kIpv6Forever, IFA_F_PERMANENT),
          Address("2001:db8::ffff", kShort, IFA_F_PERMANENT)},
         "2001:db8::ffff"},
        {"none eligible",
         {Address("2001:db8::1", kLong, IFA_F_TEMPORARY), Address("fe80::1", kIpv6Forever)},
         ""},
        {"no address at all", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chosen, Chosen(c.list));
    }
}

TEST(Ipv6Text, GlobalAddressesInTheirCanonicalForm) {
    struct Case {
        const char* text;
        const char* canonical;  // "": refused
    };
    const Case cases[] = {
        {"2001:0DB8:0009::0099", "2001:db8:9::99"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        // One zero field is not shortened.
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"2a00:1450:4001:82A::200E", "2a00:1450:4001:82a::200e"},
        {"1::1", "1::1"},
        {"::1", ""},
        {"::", ""},
        {"::ffff:192.0.2.1", ""},
        {"::192.0.2.1", ""},
        {"0:1::1", ""},
        {"fe80::1", ""},
        {"FEBF::1", ""},
        {"fc00::1", ""},
        {"fdff::1", ""},
        {"ff02::1", ""},
        {"2001:db8::1%eth0", ""},
        {"2001:db8::g", ""},
        {"203.0.113.7", ""},
        {"2001:db8::1 ", ""},
        {"", ""},
        {"2001:0db8:0000:0000:0000:0000:0000:00001", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[kIpv6TextSize] = "unchanged";
        const bool ok = ParseGlobalIpv6(c.text, strlen(c.text), out, sizeof(out));
        EXPECT_EQ(c.canonical[0] != '\0', ok);
        EXPECT_STREQ(ok ? c.canonical : "unchanged", out);
    }
    // Only the bytes given count, and the text needs no end of its own.
    const char kLonger[] = "2001:db8::12345";
    char out[kIpv6TextSize];
    ASSERT_TRUE(ParseGlobalIpv6(kLonger, 13, out, sizeof(out)));
    EXPECT_STREQ("2001:db8::123", out);
}

TEST(Ipv6Echo, TheBodyIsOneGlobalAddress) {
    struct Case {
        const char* body;
        const char* ip;  // "": no address
    };
    const Case cases[] = {
        {"2001:DB8::7\n", "2001:db8::7"},
        {" \t2001:db8:0:0::7 \r\n", "2001:db8::7"},
        {"2001:db8::7 2001:db8::8\n", ""},
        {"2001:db8::7, fine\n", ""},
        {"ip=2001:db8::7\n", ""},
        {"fd00::7\n", ""},
        {"::ffff:203.0.113.7\n", ""},
        {"203.0.113.7\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string ip = "unchanged";
        const bool ok =
            ExtractBodyIpv6((std::string("HTTP/1.1 200 OK\r\nX: y\r\n\r\n") + c.body).c_str(), ip);
        EXPECT_EQ(c.ip[0] != '\0', ok);
        EXPECT_EQ(ok ? c.ip : "unchanged", ip);
    }
    std::string ip;
    EXPECT_FALSE(ExtractBodyIpv6("HTTP/1.1 200 OK\r\nX: y\r\n", ip));
    EXPECT_FALSE(ExtractBodyIpv6(nullptr, ip));
}

TEST(Ipv6Report, AnOlderCallersRecordGetsNothingBeyondItsSize) {
    ddns_report_t r;
    memset(&r, 0xA5, sizeof(r));
    r.size = offsetof(ddns_report_t, ipv6);
    EXPECT_EQ(0, DDNS_GetReport(r));
    EXPECT_EQ(offsetof(ddns_report_t, ipv6), r.size);
    EXPECT_EQ(0, r.next_attempt);
    for (size_t i = 0; i < sizeof(r.ipv6); ++i) {
        EXPECT_EQ(0xA5, static_cast<unsigned char>(r.ipv6[i])) << i;
    }
    memset(&r, 0xA5, sizeof(r));
    r.size = sizeof(r);
    EXPECT_EQ(0, DDNS_GetReport(r));
    EXPECT_STREQ("", r.ipv6);
}

TEST(Ipv6Option, TakenBySetOptionsBesideTheOthers) {
    ddns_options_t options;
    memset(&options, 0, sizeof(options));
    options.size = sizeof(options);
    options.flags = DDNS_OPTION_IPV6 | DDNS_OPTION_ON_CHANGE | DDNS_OPTION_LINK_WATCH;
    EXPECT_EQ(16, DDNS_OPTION_IPV6);
    EXPECT_EQ(1, DDNS_SetOptions(options));
    options.flags = DDNS_OPTION_IPV6 << 1;
    EXPECT_EQ(0, DDNS_SetOptions(options));
    options.flags = 0;
    EXPECT_EQ(1, DDNS_SetOptions(options));
}

}  // namespace
