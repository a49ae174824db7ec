// SPDX-License-Identifier: Apache-2.0
// The pure pieces of the shared worker: credential masking, address parsing, the result of a
// failed send, the budget of triggered cycles (reply completion: reply_reader_test).
#include "ddns_worker.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ddns_reply.h"
#include "ddns_text.h"

namespace {

TEST(MaskCredentials, HidesEveryCredentialAndKeepsTheRest) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A value runs to the next & or white space, and only that stretch becomes ****. Spacing,
    // parameter order and the user name stay as sent. The names password and pass count only as
    // whole parameter names, which is why bypass and compass are left alone.
    const Case cases[] = {
        {"GET /nic/update?hostname=h&myip=1.2.3.4 HTTP/1.0\r\nAuthorization: Basic "
         "dXNlcjpwdw==\r\n\r\n",
         "GET /nic/update?hostname=h&myip=1.2.3.4 HTTP/1.0\r\nAuthorization: Basic ****\r\n\r\n"},
        {"Authorization:  Basic  dXNlcjpwdw==\r\n", "Authorization:  Basic  ****\r\n"},
        {"GET /dns?hostname=h&username=u&password=pw HTTP/1.1\r\n",
         "GET /dns?hostname=h&username=u&password=**** HTTP/1.1\r\n"},
        {"GET /x?password=abc&ip=1.2.3.4 HTTP/1.1", "GET /x?password=****&ip=1.2.3.4 HTTP/1.1"},
        {"GET  /u.php?&host=h&username=&pass=ABCDEF0123&option=xyz  HTTP/1.0",
         "GET  /u.php?&host=h&username=&pass=****&option=xyz  HTTP/1.0"},
        // An empty value stays empty; other words holding "pass" are left alone.
        {"GET /dns?username=u&password= HTTP/1.1", "GET /dns?username=u&password= HTTP/1.1"},
        {"bypass=1&compass=2", "bypass=1&compass=2"},
        {"no credential at all", "no credential at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, MaskCredentials(c.in));
    }
}

TEST(EncodeQueryValue, EncodesEveryByteButTheUnreservedOnes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Other bytes become % and two upper-case hex digits: & is 0x26, so "acc&u=1" goes out as
    // acc%26u%3D1 and cannot open a second parameter. A space becomes %20, not +, and bytes from
    // 0x80 up are encoded one by one.
    const Case cases[] = {
        {"", ""},
        // Letters, digits and "-._~" stay as they are, so ordinary accounts go out unchanged.
        {"Cam-01.example_org~", "Cam-01.example_org~"},
        {"acc&u=1", "acc%26u%3D1"},
        {"p&s w+d%", "p%26s%20w%2Bd%25"},
        {"a/b?c#d:e@f", "a%2Fb%3Fc%23d%3Ae%40f"},
        {"\xc3\xbc\xff", "%C3%BC%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, EncodeQueryValue(c.in));
    }
    EXPECT_EQ("", EncodeQueryValue(nullptr));
}

TEST(MaskSecrets, MasksEverySecretWhereverItStands) {
    // The empty third entry must match nothing; taken literally, an empty text is found at every
    // position.
    const std::vector<SecretText> secrets = {
        {"Kx7v&Pq2WzR", false}, {"bGVha3VzZXI=", false}, {"", false}};
    const std::string withheld = kWithheldText;
    struct Case {
        const char* name;
        const char* in;
        std::string out;
    };
    // Text that holds a secret has two outcomes. As the value of password= the secret is replaced
    // in place, even when cut off or escaped; in the escaped row the & would otherwise end the
    // value and leave the rest readable. Standing plainly elsewhere, it makes the function give up
    // the whole text for kWithheldText. The three characters Kx7 are too little to count.
    const Case cases[] = {
        {"quoted in a page", "<p>Bad request: /dns?password=Kx7v%26Pq2WzR&x=1</p>",
         "<p>Bad request: /dns?password=****&x=1</p>"},
        {"decoded in a page", "you sent 'Kx7v&Pq2WzR'.", withheld},
        {"twice, and the credential", "Kx7v&Pq2WzR bGVha3VzZXI= Kx7v&Pq2WzR", withheld},
        {"cut off at the end of a piece", "X-Echo: password=Kx7v%2", "X-Echo: password=****"},
        {"escaped into pieces", "password=Kx7v&amp;Pq2WzR", "password=****"},
        {"too little of it", "ends in Kx7", "ends in Kx7"},
        {"nothing secret", "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, MaskSecrets(c.in, secrets));
    }
}

TEST(AddressParsing, AcceptsOnlyFourNumbersUpTo255) {
    struct Case {
        const char* text;
        bool ok;
        const char* ip;
    };
    const Case cases[] = {
        {"203.0.113.7", true, "203.0.113.7"},
        {" 203.0.113.7</body>", true, "203.0.113.7"},
        {"\r\n198.51.100.23\n", true, "198.51.100.23"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"", false, ""},
        {"<html>", false, ""},
        {"256.1.1.1", false, ""},
        {"1.2.3", false, ""},
        {"1.2.3.", false, ""},
        {"1..2.3", false, ""},
        {"1.2.3.45678", false, ""},
        {"-1.2.3.4", false, ""},
        {"+1.2.3.4", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // A marker value: a failed parse must leave the caller's string as it was.
        std::string ip = "unchanged";
        EXPECT_EQ(c.ok, ParseDottedQuad(c.text, ip));
        EXPECT_EQ(c.ok ? c.ip : "unchanged", ip);
    }
}

TEST(AddressParsing, EchoReplies) {
    // One string is reused for all calls, so that the last check can show an address from an
    // earlier success surviving a failed extraction.
    std::string ip;
    EXPECT_TRUE(ExtractLabelledIp(
        "HTTP/1.1 200 OK\r\n\r\n<body>Current IP Address: 203.0.113.7</body>", ip));
    EXPECT_EQ("203.0.113.7", ip);
    // The labelled form insists on its label and on an address behind it; a bare address is left
    // to ExtractBodyIp, which reads the text after the headers.
    EXPECT_FALSE(ExtractLabelledIp("HTTP/1.1 200 OK\r\n\r\n203.0.113.7", ip));
    EXPECT_FALSE(ExtractLabelledIp("HTTP/1.1 200 OK\r\n\r\nCurrent IP Address: </body>", ip));

    EXPECT_TRUE(ExtractBodyIp("HTTP/1.1 200 OK\r\nX: y\r\n\r\n198.51.100.23\n", ip));
    EXPECT_EQ("198.51.100.23", ip);
    // An empty body is no address.
    EXPECT_FALSE(ExtractBodyIp("HTTP/1.1 200 OK\r\n\r\n", ip));
    EXPECT_EQ("198.51.100.23", ip);
}

TEST(ConverHypertText, FallBackRequestLines) {
    BaseDdns client;
    char host[] = "api.ipify.org";
    char path[] = "/";
    EXPECT_EQ(
        "GET / HTTP/1.1\r\n"
        "Host: api.ipify.org\r\n"
        "Connection: Keep-Alive\r\n"
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/108.0.5359.95 Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,*/*\r\n"
        "Accept-Encoding: gzip, deflate\r\n"
        "Accept-Language: zh-CN,zh;q=0.9\r\n"
        "\r\n",
        client.ConverHypertText(host, path, nullptr));
    // Base64 of u:p. The expected text includes the blank line, so Authorization must be the last
    // header.
    char auth[] = "dTpw";
    EXPECT_NE(std::string::npos,
              client.ConverHypertText(host, path, auth).find("Authorization: Basic dTpw\r\n\r\n"));
    // Far too long a host is cut within the 1024-byte buffer, never past it.
    std::string huge(3000, 'x');
    EXPECT_LE(client.ConverHypertText(&huge[0], path, nullptr).size(), 1023u);
}

}  // namespace

TEST(SendFailureResult, RefusedOrUnreachablePeerIsNoConnection) {
    // Errors that mean the peer was never reached count as a failed connection; a broken or reset
    // connection, and an error that is no network matter such as EBADF, count as a failed send.
    const struct {
        int err;
        int result;
    } kCases[] = {
        {ECONNREFUSED, DDNS_RESULT_CONNECT}, {ETIMEDOUT, DDNS_RESULT_CONNECT},
        {EHOSTUNREACH, DDNS_RESULT_CONNECT}, {ENETUNREACH, DDNS_RESULT_CONNECT},
        {EPIPE, DDNS_RESULT_SEND},           {ECONNRESET, DDNS_RESULT_SEND},
        {EBADF, DDNS_RESULT_SEND},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.result, SendFailureResult(c.err)) << strerror(c.err);
    }
}

namespace {

ddns_options_t OptionsOf(uint32_t flags, int32_t retry) {
    ddns_options_t options;
    memset(&options, 0, sizeof(options));
    options.size = sizeof(options);
    options.flags = flags;
    options.retry = retry;
    return options;
}

TEST(NextWaitMs, FollowsTheIntervalTheBackOffAndTheRefusals) {
    const uint32_t kBackOff = DDNS_OPTION_BACKOFF;
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t retry;
        int interval;
        std::vector<int> results;
        std::vector<int64_t> waits;  // after each result, in ms
        bool strong = true;          // whether each result rests on strong evidence
    };
    const Case cases[] = {
        {"the design: every result waits the interval",
         0,
         5,
         600,
         {DDNS_RESULT_CONNECT, DDNS_RESULT_AUTH, DDNS_RESULT_SERVER, DDNS_RESULT_UPDATED},
         {600000, 600000, 600000, 600000}},
        {"interval 0 or below is a minute", 0, 0, 0, {DDNS_RESULT_UPDATED}, {60000}},
        {"negative interval", 0, 0, -1, {DDNS_RESULT_CONNECT}, {60000}},
        {"milliseconds beyond 32 bits", 0, 0, 4294968, {DDNS_RESULT_UPDATED}, {4294968000LL}},
        {"largest interval", 0, 0, 2147483647, {DDNS_RESULT_UPDATED}, {2147483647000LL}},
        {"transient failures double from retry",
         kBackOff,
         5,
         600,
         {DDNS_RESULT_NO_ADDRESS, DDNS_RESULT_RESOLVE, DDNS_RESULT_CONNECT, DDNS_RESULT_SEND,
          DDNS_RESULT_NO_REPLY, DDNS_RESULT_REFUSED, DDNS_RESULT_TLS, DDNS_RESULT_TLS},
         {5000, 10000, 20000, 40000, 80000, 160000, 320000, 600000}},
        {"retry 0 is 30 s", kBackOff, 0, 600, {DDNS_RESULT_CONNECT}, {30000}},
        {"never later than the interval",
         kBackOff,
         50,
         60,
         {DDNS_RESULT_CONNECT, DDNS_RESULT_CONNECT},
         {50000, 60000}},
        {"a success resets the doubling",
         kBackOff,
         5,
         600,
         {DDNS_RESULT_CONNECT, DDNS_RESULT_CONNECT, DDNS_RESULT_UPDATED, DDNS_RESULT_CONNECT},
         {5000, 10000, 600000, 5000}},
        {"so does an unchanged address",
         kBackOff,
         5,
         600,
         {DDNS_RESULT_CONNECT, DDNS_RESULT_UNCHANGED, DDNS_RESULT_CONNECT},
         {5000, 600000, 5000}},
        {"a server failure waits half an hour",
         kBackOff,
         5,
         600,
         {DDNS_RESULT_SERVER, DDNS_RESULT_SERVER},
         {1800000, 1800000}},
        {"a server failure at a long interval doubles beyond it",
         kBackOff,
         1000,
         86400,
         {DDNS_RESULT_SERVER, DDNS_RESULT_SERVER, DDNS_RESULT_SERVER},
         {1800000, 2000000, 4000000}},
        {"refusals send nothing more",
         kBackOff,
         5,
         600,
         {DDNS_RESULT_AUTH, DDNS_RESULT_HOST, DDNS_RESULT_ABUSE},
         {-1, -1, -1}},
        {"refusals read from prose double like any failure",
         kBackOff,
         5,
         600,
         {DDNS_RESULT_AUTH, DDNS_RESULT_HOST, DDNS_RESULT_ABUSE, DDNS_RESULT_SERVER},
         {5000, 10000, 20000, 1800000},
         false},
        {"so without the back-off they wait the interval",
         0,
         5,
         600,
         {DDNS_RESULT_ABUSE},
         {600000},
         false},
        {"the largest retry at the largest interval",
         kBackOff,
         2147483647,
         2147483647,
         {DDNS_RESULT_CONNECT, DDNS_RESULT_CONNECT},
         {2147483647000LL, 2147483647000LL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ddns_options_t options = OptionsOf(c.flags, c.retry);
        uint32_t streak = 0;
        ASSERT_EQ(c.results.size(), c.waits.size());
        for (size_t i = 0; i < c.results.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.waits[i], NextWaitMs(options, c.interval, c.results[i], streak, c.strong));
        }
    }
    // A long run of failures neither overflows nor outgrows the interval.
    uint32_t streak = 4000000000u;
    EXPECT_EQ(600000, NextWaitMs(OptionsOf(kBackOff, 30), 600, DDNS_RESULT_CONNECT, streak));
}

TEST(TriggerBudget, ThreeAtOnceThenOnePerPeriodWithoutOverflow) {
    struct Step {
        int64_t atMs;
        bool granted;   // what Take answers at that time
        int64_t dueMs;  // MsUntilToken right after
    };
    // Full at 1000 ms; the period is 30 s.
    const Step steps[] = {
        {1000, true, 0},
        {1000, true, 0},
        {1500, true, 29500},  // counted from the first take
        {1500, false, 29500},
        {30999, false, 1},
        {31000, true, 30000},
        {31000, false, 30000},
        // Two periods and a half later: two tokens, and the half carries over.
        {106000, true, 0},
        {106000, true, 15000},
        {106000, false, 15000},
        {121000, true, 30000},
        // A long idle time refills no more than three.
        {10000000, true, 0},
        {10000000, true, 0},
        {10000000, true, 30000},
        {10000000, false, 30000},
        // Nor does the end of the 64-bit clock overflow anything.
        {INT64_MAX - 1, true, 0},
        {INT64_MAX - 1, true, 0},
        {INT64_MAX - 1, true, 30000},
        {INT64_MAX, false, 29999},
    };
    TriggerBudget budget;
    budget.Reset(1000, 30000);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        EXPECT_EQ(s.granted, budget.Take(s.atMs));
        EXPECT_EQ(s.dueMs, budget.MsUntilToken(s.atMs));
    }
}

TEST(IsWatchedLink, TheBoundLinkItsAliasesAndPpp0) {
    struct Case {
        const char* label;
        const char* bound;
        bool watched;
    };
    // A label matches if it equals the bound name or continues it with a colon; a mere prefix is
    // not enough, so eth01 is not eth0. ppp0 is watched even when the bound link is eth0, but ppp1
    // is not, even when ppp0 is bound. An empty bound name matches neither eth0 nor an empty
    // label.
    const Case cases[] = {
        {"eth0", "eth0", true}, {"eth0:1", "eth0", true}, {"eth01", "eth0", false},
        {"eth", "eth0", false}, {"lo", "eth0", false},    {"ppp0", "eth0", true},
        {"ppp0", "ppp0", true}, {"ppp1", "ppp0", false},  {"eth0", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " / " + c.bound);
        EXPECT_EQ(c.watched, IsWatchedLink(c.label, c.bound));
    }
}

}  // namespace
