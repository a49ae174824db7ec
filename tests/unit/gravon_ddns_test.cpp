// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "log_capture.h"
#include "test_text.h"

namespace {

// Order matters: a character's index is its value in the shift, modulo 65. Padding takes part too,
// so "=" is index 64 and the character after it is "A".
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// MD5 of the salt alone, and of "secret" followed by the salt.
const char kSaltDigest[] = "83FC7097E47D583FE18BFC00262BE1F2";
const char kSecretDigest[] = "C5D218417B08840A688C1B73D00B8EC6";

struct Kind {
    const char* name;
    std::function<std::unique_ptr<BaseDdns>()> make;
};

// Tests index this table directly: 0 is the dynamic client and 1 the easy one, so the order must
// stay.
const Kind kKinds[] = {
    {"Dynamic", [] { return std::unique_ptr<BaseDdns>(new DynamicGravonDdns()); }},
    {"Easy", [] { return std::unique_ptr<BaseDdns>(new EasyGravonDdns()); }},
};

TEST(GravonCaesarTest, ShiftExamples) {
    EXPECT_EQ(Scrambled("Y", 1), "Z");
    EXPECT_EQ(Scrambled("9", 1), "-");
    EXPECT_EQ(Scrambled("+", 1), "_");
    EXPECT_EQ(Scrambled("/", 1), "=");
    EXPECT_EQ(Scrambled("=", 1), "A");
    EXPECT_EQ(Scrambled("Y9+/=", 1), "Z-_=A");
    // Shift 64: one place back.
    EXPECT_EQ(Scrambled("A", 64), "=");
    // Worked by index: B 1 to 0 is A, a 26 to 25 is Z, Z 25 to 24 is Y, and 0 52 to 51 is z.
    EXPECT_EQ(Scrambled("BaZ0", 64), "AZYz");
    EXPECT_EQ(Scrambled("=", 64), "_");
    EXPECT_EQ(Scrambled("", 7), "");
}

// The range 1 to 64 is what (sum & 63) + 1 can produce for a host name. Distinct outputs for all
// 65 characters are what make the shift reversible.
TEST(GravonCaesarTest, EveryShiftKeepsLengthAvoidsPlusAndSlashAndCanBeUndone) {
    for (int shift = 1; shift <= 64; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        std::string out = Scrambled(kAlphabet, shift);
        EXPECT_EQ(out.size(), kAlphabet.size());
        EXPECT_EQ(out.find_first_of("+/"), std::string::npos) << out;
        EXPECT_EQ(std::set<char>(out.begin(), out.end()).size(), kAlphabet.size()) << out;
        EXPECT_EQ(Unscrambled(out, shift), kAlphabet);
    }
}

TEST(GravonCaesarTest, NullTextIsReported) {
    DynamicGravonDdns d;
    EasyGravonDdns e;
    LogCapture cap;
    EXPECT_EQ(d.Caesarcode(nullptr, 3), 0);
    EXPECT_EQ(e.Caesarcode(nullptr, 3), 0);
    EXPECT_EQ(cap.Count("ASSERT", UTILLIB_LOG_ASSERT), 2) << cap.Dump();
}

TEST(GravonRequestTest, OptionIsScrambledByTheShiftOfTheHostName) {
    struct {
        const char* name;
        std::string host;
        int shift;
        const char* sent;  // the host value in the query
    } const kCases[] = {
        {"empty host", "", 1, ""},
        {"one character", "A", (65 & 63) + 1, "A"},
        {"ordinary", "cam.example.org", (('c' + 'a') & 63) + 1, "cam.example.org"},
        // The shift is taken from the bytes themselves; the query carries them encoded.
        {"high bytes count as unsigned", "\xff\xfe.example", ((255 + 254) & 63) + 1,
         "%FF%FE.example"},
    };
    // The shift comes from the first two host bytes: "ca" gives 99 + 97 = 196, 196 & 63 = 4, so
    // shift 5. A one-character host adds only its own byte, and an empty one gives 1.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DynamicGravonDdns client;
        client.Init("V1", "P1");
        // The qualified call runs the base version of Start whatever the client's class is.
        ASSERT_EQ(client.BaseDdns::Start(60, "alice", "secret", c.host.c_str()), 1);
        std::string request = client.GetCmd("");
        std::string option = DecodedOption(request, c.shift);
        EXPECT_EQ(option.compare(0, 4, "mac="), 0) << option;
        EXPECT_NE(option.find("&firmware=V1&product=P1"), std::string::npos) << option;
        EXPECT_EQ(Between(request, "?&host=", "&username="), c.sent);
    }
}

TEST(GravonRequestTest, PassIsTheUppercaseDigestOfPasswordAndSalt) {
    struct {
        const char* name;
        bool easy;
        const char* password;
        const char* digest;
    } const kCases[] = {
        {"dynamic", false, "secret", kSecretDigest},
        {"dynamic, empty password: the salt alone", false, "", kSaltDigest},
        // The easy client drops the password at start, so it always sends the salt's digest.
        {"easy", true, "", kSaltDigest},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BaseDdns> client = kKinds[c.easy ? 1 : 0].make();
        // Since the base Start is called here, the easy row has to supply the empty password
        // itself.
        ASSERT_EQ(client->BaseDdns::Start(60, "alice", c.password, "cam.example.org"), 1);
        EXPECT_EQ(Between(client->GetCmd(""), "&pass=", "&"), c.digest);
    }
}

TEST(GravonRequestTest, FixedLinesKeepTheirDoubleBlanks) {
    struct {
        const Kind& kind;
        const char* mode;
    } const kCases[] = {{kKinds[0], ""}, {kKinds[1], "&mode=easy"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind.name);
        std::unique_ptr<BaseDdns> client = c.kind.make();
        ASSERT_EQ(client->BaseDdns::Start(60, "alice", "secret", "cam.example.org"), 1);
        std::string request = client->GetCmd("");
        // The line keeps its own line end, so the remaining headers start exactly at line.size().
        std::string line = request.substr(0, request.find("\r\n") + 2);
        EXPECT_EQ(line.compare(0, 28, "GET  /ddns/update.php?&host="), 0) << line;
        EXPECT_NE(line.find(std::string(c.mode) + "&option="), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 12), "  HTTP/1.0\r\n");
        EXPECT_EQ(request.substr(line.size()),
                  "Host:  ddns.gravon.com\r\nConnection: close\r\nUser-Agent:  gravonddns\r\n\r\n");
        EXPECT_EQ(client->GetServerUrl(), "www.gravon.com");
    }
}

TEST(GravonClientTest, ConstructorAppendsItsTwoTokens) {
    DynamicGravonDdns d;
    EasyGravonDdns e;
    // The sizes are asserted, not just expected, because the lines below index elements 7 and 8.
    ASSERT_EQ(d.m_vecSuccess.size(), 9u);
    ASSERT_EQ(e.m_vecSuccess.size(), 9u);
    EXPECT_EQ(d.m_vecSuccess[7], "status=0");
    EXPECT_EQ(d.m_vecSuccess[8], "status=1");
    EXPECT_EQ(e.m_vecSuccess[7], "easystatus=0");
    EXPECT_EQ(e.m_vecSuccess[8], "easystatus=1");
    // Each client gets a reply with the other kind's token, and both calls must return 1. Note
    // that "easystatus=1" also contains "status=1".
    EXPECT_EQ(d.ProcRecvData("HTTP/1.0 200 OK\r\n\r\neasystatus=1"), 1);
    EXPECT_EQ(e.ProcRecvData("HTTP/1.0 200 OK\r\n\r\nstatus=0"), 1);
}

TEST(GravonClientTest, InitCopiesBoundedTextsAndReportsNulls) {
    const std::string longText(200, 'f');
    DynamicGravonDdns d;
    EasyGravonDdns e;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kKinds[i].name);
        char* firmware = i == 0 ? d.m_szFirmware : e.m_szFirmware;
        char* product = i == 0 ? d.m_szProduct : e.m_szProduct;
        BaseDdns& client = i == 0 ? static_cast<BaseDdns&>(d) : static_cast<BaseDdns&>(e);
        client.Init(longText.c_str(), "P1");
        // Of 200 characters 127 remain, followed by a terminator, without which this conversion
        // would read on.
        EXPECT_EQ(std::string(firmware), longText.substr(0, 127));
        EXPECT_STREQ(product, "P1");

        // The capture starts after the overlong text, so the two assertions counted belong to the
        // two null arguments. A null clears its own field and the other argument is still stored.
        LogCapture cap;
        client.Init(nullptr, "P2");
        EXPECT_STREQ(firmware, "");
        EXPECT_STREQ(product, "P2");
        client.Init("V3", nullptr);
        EXPECT_STREQ(firmware, "V3");
        EXPECT_STREQ(product, "");
        EXPECT_EQ(cap.Count("ASSERT", UTILLIB_LOG_ASSERT), 2) << cap.Dump();
        for (const LogEntry& entry : cap.Entries()) EXPECT_EQ(entry.func, "Init");
    }
}

}  // namespace
