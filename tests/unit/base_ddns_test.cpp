// SPDX-License-Identifier: Apache-2.0
#include "base_ddns.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "base64.h"
#include "log_capture.h"
#include "reply_cases.h"

namespace {

// Drives a BaseDdns client through its methods and open fields: starting, clearing, judging server
// replies, the base bodies and the masking of passwords. A test typically makes a client, opens a
// LogCapture just before the call it examines, then checks the result, the stored account, the
// status and the log entries. An accepted Start sets the status to STARTED, and ProcRecvData moves
// it on to SUCCESS or FAIL. Credentials are checked by decoding them back, where the decoder's
// count bounds the text because it writes no NUL.
std::string Decoded(const char* text) {
    unsigned char out[512];
    unsigned int n = LS_BASE64_Decode(text, out, sizeof(out));
    return std::string(reinterpret_cast<char*>(out), n);
}

// The status and m_bRun are left out on purpose of this check: Clear empties the account and keeps
// both.
void ExpectAccountEmpty(const BaseDdns& c) {
    EXPECT_EQ(c.m_nInterval, 0);
    EXPECT_STREQ(c.m_szUser, "");
    EXPECT_STREQ(c.m_szPassword, "");
    EXPECT_STREQ(c.m_szHost, "");
    EXPECT_STREQ(c.m_szAuth, "");
}

// Matching the function name as well keeps an assert raised by another method from being counted
// for the one under test.
int AssertCount(const LogCapture& cap, const char* func) {
    int n = 0;
    for (const LogEntry& e : cap.Entries()) {
        if (e.level == UTILLIB_LOG_ASSERT && e.text == "ASSERT" && e.file == "base_ddns" &&
            e.func == func) {
            ++n;
        }
    }
    return n;
}

TEST(BaseDdnsTest, NewClientIsIdleWithTheSevenTokensInOrder) {
    BaseDdns c;
    EXPECT_EQ(c.GetConnectStatus(), DDNS_STATUS_INIT);
    EXPECT_FALSE(c.m_bRun.load());
    ExpectAccountEmpty(c);
    const std::vector<std::string> kTokens = {"good",     "nochg",        "success",     "status=0",
                                              "status=1", "easystatus=0", "easystatus=1"};
    // The whole list is compared, so adding, removing or moving a token fails here.
    EXPECT_EQ(c.m_vecSuccess, kTokens);
}

// Start must look at all three arguments before it refuses, not stop at the first null: three
// nulls give three asserts.
TEST(BaseDdnsTest, StartReportsEachNullArgumentAndRefuses) {
    struct {
        const char* user;
        const char* password;
        const char* host;
        int asserts;
    } const kCases[] = {
        {nullptr, "pw", "host", 1},    {"user", nullptr, "host", 1},   {"user", "pw", nullptr, 1},
        {nullptr, nullptr, "host", 2}, {nullptr, nullptr, nullptr, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.user ? "user" : "null") + "/" + (c.password ? "pw" : "null") +
                     "/" + (c.host ? "host" : "null"));
        BaseDdns client;
        // A refusal empties what an earlier start stored but keeps its status.
        ASSERT_EQ(client.Start(60, "old", "oldpw", "old.example"), 1);
        // Opened after the first Start, so that only the refused call can add entries.
        LogCapture cap;
        EXPECT_EQ(client.Start(30, c.user, c.password, c.host), 0);
        EXPECT_EQ(AssertCount(cap, "Start"), c.asserts) << cap.Dump();
        // The total equals the number of asserts, so the refusal may log nothing else, such as the
        // warning for empty texts.
        EXPECT_EQ(static_cast<int>(cap.Entries().size()), c.asserts) << cap.Dump();
        ExpectAccountEmpty(client);
        EXPECT_EQ(client.GetConnectStatus(), DDNS_STATUS_STARTED);
    }
}

// Either text may be empty alone, as the accepted accounts further down show; only both together
// are refused, and with a warning instead of an assert.
TEST(BaseDdnsTest, StartRefusesEmptyUserWithEmptyPasswordWithOneWarning) {
    BaseDdns client;
    LogCapture cap;
    EXPECT_EQ(client.Start(60, "", "", "host.example"), 0);
    ASSERT_EQ(cap.Entries().size(), 1u) << cap.Dump();
    EXPECT_EQ(cap.Count("user name and password both empty, start refused", UTILLIB_LOG_WARN), 1)
        << cap.Dump();
    ExpectAccountEmpty(client);
    EXPECT_EQ(client.GetConnectStatus(), DDNS_STATUS_INIT);
}

// In an HTTP request a line end inside a value would begin a new header line. The fields are
// judged in the order user name, password, host name, so the last row, bad in all three, names the
// user name, and one refusal logs one warning.
TEST(BaseDdnsTest, StartRefusesControlCharactersNamingTheField) {
    struct {
        const char* name;
        const char* user;
        const char* password;
        const char* host;
        const char* message;
    } const kCases[] = {
        {"line end in the user name", "acc\r\nX-Injected: 1", "pw", "cam.example.org",
         "control character in the user name, start refused"},
        {"tab in the password", "acc", "p\tw", "cam.example.org",
         "control character in the password, start refused"},
        {"line feed in the host name", "acc", "pw", "cam.example.org\nX-Injected: 1",
         "control character in the host name, start refused"},
        {"DEL in the host name", "acc", "pw", "cam\x7f.example.org",
         "control character in the host name, start refused"},
        {"only the first field is named", "a\x01", "p\x02", "h\x03",
         "control character in the user name, start refused"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        BaseDdns client;
        LogCapture cap;
        EXPECT_EQ(client.Start(60, c.user, c.password, c.host), 0);
        EXPECT_EQ(client.GetConnectStatus(), DDNS_STATUS_INIT);
        ExpectAccountEmpty(client);
        ASSERT_EQ(cap.Entries().size(), 1u) << cap.Dump();
        EXPECT_EQ(cap.Count(c.message, UTILLIB_LOG_WARN), 1) << cap.Dump();
    }
    // Bytes from 0x80 up are no control characters.
    BaseDdns client;
    // Where char is signed these bytes are negative, so a plain test for values below 0x20 would
    // wrongly refuse this name.
    EXPECT_EQ(client.Start(60, "J\xc3\xbcrgen", "pw", "cam.example.org"), 1);
}

// The credential is the Base64 form of user name, colon and password, and the colon stays when one
// side is empty: "user:" gives "dXNlcjo=" and ":pw" gives "OnB3".
TEST(BaseDdnsTest, StartAcceptsAccountAndBuildsTheBasicCredential) {
    struct {
        const char* name;
        int interval;
        const char* user;
        const char* password;
        const char* auth;
    } const kCases[] = {
        {"user and password", 300, "Aladdin", "open sesame", "QWgmTVQrizupeAZnTFYvy4DjXS=="},
        {"empty password", 0, "user", "", "dXNlcjo="},
        {"empty user", -5, "", "pw", "OnB3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        BaseDdns client;
        LogCapture cap;
        ASSERT_EQ(client.Start(c.interval, c.user, c.password, "cam.example.net"), 1);
        EXPECT_EQ(client.m_nInterval, c.interval);  // stored as given, no range check
        EXPECT_STREQ(client.m_szUser, c.user);
        EXPECT_STREQ(client.m_szPassword, c.password);
        EXPECT_STREQ(client.m_szHost, "cam.example.net");
        EXPECT_STREQ(client.m_szAuth, c.auth);
        EXPECT_EQ(client.GetConnectStatus(), DDNS_STATUS_STARTED);
        EXPECT_TRUE(cap.Entries().empty()) << cap.Dump();
    }
}

// User name and password keep 63 characters and the host name 255. The password's digits show
// where the cut falls: 60 times 'p', then "012". The credential is made from the cut texts, 63 + 1
// + 63 = 127 bytes, which encode to 172 characters.
TEST(BaseDdnsTest, StartCutsLongTextsAndEncodesTheCutUserName) {
    const std::string user(70, 'u');
    const std::string password = std::string(60, 'p') + "0123456789";
    const std::string host = std::string(290, 'h') + ".example";
    BaseDdns client;
    ASSERT_EQ(client.Start(60, user.c_str(), password.c_str(), host.c_str()), 1);
    EXPECT_EQ(std::string(client.m_szUser), user.substr(0, 63));
    EXPECT_EQ(std::string(client.m_szPassword), password.substr(0, 63));
    EXPECT_EQ(std::string(client.m_szHost), host.substr(0, 255));
    EXPECT_EQ(strlen(client.m_szAuth), LS_BASE64_CalEncodedDataLen(127));
    EXPECT_EQ(Decoded(client.m_szAuth), user.substr(0, 63) + ":" + password.substr(0, 63));

    // With a short password the credential is 63 + 1 + 6 = 70 bytes; the uncut user name would
    // make it 77.
    BaseDdns second;
    ASSERT_EQ(second.Start(60, user.c_str(), "secret", "h"), 1);
    EXPECT_EQ(Decoded(second.m_szAuth), user.substr(0, 63) + ":secret");
}

TEST(BaseDdnsTest, ClearEmptiesOnlyTheAccount) {
    BaseDdns client;
    ASSERT_EQ(client.Start(60, "user", "pw", "host"), 1);
    // Both are moved off their starting values, since a reset by Clear could not be seen
    // otherwise.
    client.m_bRun = true;
    client.UpdateDdnsStatus(DDNS_STATUS_SUCCESS);
    client.Clear();
    ExpectAccountEmpty(client);
    EXPECT_TRUE(client.m_bRun.load());
    EXPECT_EQ(client.GetConnectStatus(), DDNS_STATUS_SUCCESS);
    EXPECT_EQ(client.m_vecSuccess.size(), 7u);
}

TEST(BaseDdnsTest, ProcRecvDataJudgesEveryReplyOfTheTable) {
    for (const ReplyCase& c : ReplyCases()) {
        SCOPED_TRACE(c.name);
        BaseDdns client;
        GiveCaseAccount(client, c);
        // STARTED is neither of the two outcomes, so the status checked below must have been set
        // by ProcRecvData.
        client.UpdateDdnsStatus(DDNS_STATUS_STARTED);
        LogCapture cap;
        EXPECT_EQ(client.ProcRecvData(c.reply.c_str()), c.judgement);
        std::vector<LogEntry> log = cap.Entries();
        if (c.judgement == 1) {
            EXPECT_EQ(client.GetConnectStatus(), DDNS_STATUS_SUCCESS);
            ASSERT_EQ(log.size(), 1u) << cap.Dump();
            // Log texts are compared letter for letter, spelling included, so a change to the
            // logged words must be made here too.
            EXPECT_EQ(log[0].text, "sucessful update ddns");
            EXPECT_EQ(log[0].level, UTILLIB_LOG_INFO);
        } else {
            EXPECT_EQ(client.GetConnectStatus(), DDNS_STATUS_FAIL);
            // A failure logs the reply first, at debug level, and then the verdict at info level;
            // a success logs the verdict alone.
            ASSERT_EQ(log.size(), 2u) << cap.Dump();
            EXPECT_EQ(log[0].text, std::string("ProcRecvData p_buf ") + c.reply);
            EXPECT_EQ(log[0].level, UTILLIB_LOG_DEBUG);
            EXPECT_EQ(log[1].text, "###Proc fail to update ddns");
            EXPECT_EQ(log[1].level, UTILLIB_LOG_INFO);
        }
        for (const LogEntry& e : log) {
            EXPECT_EQ(e.file, "base_ddns");
            EXPECT_EQ(e.func, "ProcRecvData");
        }
    }
}

TEST(BaseDdnsTest, ProcRecvDataSearchesTheClientsOwnTokenList) {
    // Providers extend the list; an added token must count like the built-in ones.
    BaseDdns client;
    // The reply below holds none of the seven built-in tokens, so only this one can bring success.
    client.m_vecSuccess.push_back("<Result>0</Result>");
    EXPECT_EQ(client.ProcRecvData("HTTP/1.1 200 OK\r\n\r\n<Result>0</Result>"), 1);
    EXPECT_EQ(client.GetConnectStatus(), DDNS_STATUS_SUCCESS);
}

// The lambdas give the three methods one signature; Stop has no result to compare, so its lambda
// returns an empty string, which the shared check expects.
TEST(BaseDdnsTest, BaseBodiesReportAssert) {
    struct {
        const char* func;
        std::function<std::string(BaseDdns&)> call;
    } const kCases[] = {
        {"GetCmd", [](BaseDdns& c) { return c.GetCmd("1.2.3.4"); }},
        {"GetServerUrl", [](BaseDdns& c) { return c.GetServerUrl(); }},
        {"Stop",
         [](BaseDdns& c) {
             c.Stop();
             return std::string();
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.func);
        BaseDdns client;
        // Set first so that the reset to INIT by Stop differs from the status the other two leave
        // alone.
        client.UpdateDdnsStatus(DDNS_STATUS_SUCCESS);
        LogCapture cap;
        EXPECT_EQ(c.call(client), "");
        EXPECT_EQ(AssertCount(cap, c.func), 1) << cap.Dump();
        EXPECT_EQ(cap.Entries().size(), 1u) << cap.Dump();
        // Only the base Stop touches the status, and it resets it.
        EXPECT_EQ(client.GetConnectStatus(),
                  strcmp(c.func, "Stop") == 0 ? DDNS_STATUS_INIT : DDNS_STATUS_SUCCESS);
    }
}

}  // namespace

// The password is written straight into its field, without Start, so the masking must work from
// that field as it stands at the time of the call.
TEST(MaskForLog, PasswordIsMaskedAsAPageQuotesIt) {
    // Between its escaped bytes the password has only one-letter pieces: each escaped form must
    // be known whole, or the page shows all but the first letter.
    BaseDdns client;
    snprintf(client.m_szPassword, sizeof(client.m_szPassword), "%s", "a&b<c'd x");
    // The same password escaped for HTML, percent-encoded for a URL, and as it is.
    const char* const kQuoted[] = {
        "<p>password=a&amp;b&lt;c&#39;d x</p>",
        "GET /?password=a%26b%3Cc%27d%20x HTTP/1.1",
        "password=a&b<c'd x",
    };
    for (const char* text : kQuoted) {
        std::string masked = client.MaskForLog(text);
        // The searched pieces come from the middle and the end of the password, as its first
        // letter may stay visible. Each text holds just some of them before masking: "b&" stands
        // in the HTML form, "%3Cc" and "d%20x" in the URL form, "d x" in the HTML and plain forms.
        EXPECT_EQ(std::string::npos, masked.find("b&")) << masked;
        EXPECT_EQ(std::string::npos, masked.find("%3Cc")) << masked;
        EXPECT_EQ(std::string::npos, masked.find("d x")) << masked;
        EXPECT_EQ(std::string::npos, masked.find("d%20x")) << masked;
    }
}
