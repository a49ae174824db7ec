// SPDX-License-Identifier: Apache-2.0
// The reply judgement of every client, the report of a cycle and the library's version.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base_ddns.h"
#include "ddns.h"
#include "ddns_reply.h"
#include "log_capture.h"
#include "reply_cases.h"

namespace {

// Feeds canned replies, made-up addresses and finished cycles to the client and compares the
// verdicts, extracted text and reports that come out. Judgement tests run a reply through a client
// or through JudgeReply with the account that was sent. Report tests call Start so that the client
// holds an account to mask, end cycles by hand with FinishCycle, and read the outcome back as a
// snapshot. The public entry point differs from the client's own GetReport: its caller must set
// the record's size first, because that size limits what is written.
TEST(ReplyJudgement, EveryClientJudgesEveryReplyOfTheTable) {
    LogCapture quiet;
    for (const ClientKind& kind : ClientKinds()) {
        for (const ReplyCase& c : ReplyCases()) {
            if (!ReplyCaseAppliesTo(c, kind.type)) continue;
            SCOPED_TRACE(kind.name + " / " + c.name);
            std::unique_ptr<BaseDdns> client(kind.make());
            GiveCaseAccount(*client, c);
            // Seeded with the opposite of the expected value, so a call that leaves the flag
            // unwritten fails the check.
            bool strong = !c.strong;
            // Results are compared by name so that a mismatch prints words instead of two numbers.
            EXPECT_STREQ(DDNS_ResultName(c.result),
                         DDNS_ResultName(client->ProcRecvResult(c.reply.c_str(), &strong)));
            EXPECT_EQ(c.strong, strong);
            // Read before ProcRecvData runs, so this is the status that ProcRecvResult left. Only
            // a judgement of 1 counts as success; any other value expects a failed status.
            EXPECT_EQ(c.judgement == 1 ? DDNS_STATUS_SUCCESS : DDNS_STATUS_FAIL,
                      client->GetConnectStatus());
            EXPECT_EQ(c.judgement, client->ProcRecvData(c.reply.c_str()));
            char line[128];
            ReplyBodyLine(c.reply.c_str(), line, sizeof(line));
            EXPECT_STREQ(c.line, line);
        }
    }
}

TEST(ReplyJudgement, AccountValuesQuotedBackAreNoEvidence) {
    struct Case {
        const char* name;
        SentAccount account;
        const char* body;
        int result;
    };
    // The bodies hold a success word only, or partly, because they quote the account. With user
    // "goodman" sent, "unknown user goodman" has no "good" of its own and is refused; the same
    // body with user "odman", or with nothing sent, is judged updated.
    const Case cases[] = {
        {"user name as it stands",
         {"goodman", "s3cret", "cam.example.org"},
         "unknown user goodman",
         DDNS_RESULT_REFUSED},
        {"user name in another letter case",
         {"GoodMan", "s3cret", "cam.example.org"},
         "unknown user goodman",
         DDNS_RESULT_REFUSED},
        {"user name percent-encoded",
         {"good man", "s3cret", "cam.example.org"},
         "unknown user good%20man",
         DDNS_RESULT_REFUSED},
        {"user name entity-encoded",
         {"good&man", "s3cret", "cam.example.org"},
         "unknown user &quot;good&amp;man&quot;",
         DDNS_RESULT_REFUSED},
        {"user name JSON-escaped",
         {"good/man", "s3cret", "cam.example.org"},
         "{\"message\":\"unknown user good\\/man\"}",
         DDNS_RESULT_REFUSED},
        {"password",
         {"alice", "goodpass1", "cam.example.org"},
         "wrong key goodpass1",
         DDNS_RESULT_REFUSED},
        {"password holding a return code",
         {"alice", "abuse!me", "cam.example.org"},
         "good 203.0.113.7\nabuse!me: key accepted",
         DDNS_RESULT_UPDATED},
        {"host name as the first word of a line",
         {"alice", "s3cret", "nochg-cam"},
         "nochg-cam: no such record",
         DDNS_RESULT_REFUSED},
        {"the server's own verdict beside the quote",
         {"goodman", "s3cret", "cam.example.org"},
         "good 203.0.113.7 for goodman",
         DDNS_RESULT_UPDATED},
        {"a value inside a longer name stays",
         {"odman", "s3cret", "cam.example.org"},
         "unknown user goodman",
         DDNS_RESULT_UPDATED},
        // A value that is itself a token cannot be told from the server's word.
        {"user name that is a token",
         {"good", "s3cret", "cam.example.org"},
         "good 203.0.113.7",
         DDNS_RESULT_UPDATED},
        // Too short a value would take ordinary words with it.
        {"short user name", {"1", "s3cret", "cam.example.org"}, "status=1", DDNS_RESULT_UPDATED},
        {"nothing sent", {nullptr, nullptr, nullptr}, "unknown user goodman", DDNS_RESULT_UPDATED},
    };
    // Serves only as the source of the success words. It is never started, and the account comes
    // from the table row instead.
    BaseDdns client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = std::string("HTTP/1.1 200 OK\r\n\r\n") + c.body;
        EXPECT_STREQ(DDNS_ResultName(c.result),
                     DDNS_ResultName(JudgeReply(reply.c_str(), client.m_vecSuccess, c.account).result));
    }
}

TEST(ReplyJudgement, BodyLineIsCutAndHasNoControlCharacters) {
    char line[8];
    // Eight bytes hold seven characters and the terminator, so the line ends after "good 20". The
    // return value is the length stored, not the length of the full line.
    EXPECT_EQ(7u, ReplyBodyLine("HTTP/1.1 200 OK\r\n\r\ngood 203.0.113.7", line, sizeof(line)));
    EXPECT_STREQ("good 20", line);
    // Text without a header block is taken as body. The tab becomes '?', and the carriage return
    // ends the line, so "c" is dropped.
    EXPECT_EQ(3u, ReplyBodyLine("a\tb\rc", line, sizeof(line)));
    EXPECT_STREQ("a?b", line);
    // The buffer still holds "a?b" here, so the empty string afterwards shows that a null reply
    // clears it.
    EXPECT_EQ(0u, ReplyBodyLine(nullptr, line, sizeof(line)));
    EXPECT_STREQ("", line);
}

TEST(EchoAddress, OnlyAddressesAHostCanHaveCount) {
    struct Case {
        const char* ip;
        bool usable;
    };
    const Case cases[] = {
        {"203.0.113.7", true},      {"1.0.0.1", true},          {"10.1.2.3", true},
        {"192.168.1.20", true},     {"172.16.0.1", true},       {"100.64.0.1", true},
        {"126.255.255.255", true},  {"223.255.255.254", true},  {"0.0.0.0", false},
        {"0.1.2.3", false},         {"127.0.0.1", false},       {"127.255.0.9", false},
        {"224.0.0.1", false},       {"239.255.255.250", false}, {"240.0.0.1", false},
        {"255.255.255.255", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(c.usable, IsUsablePublicAddress(c.ip));
        // The marker shows that a refused address leaves the caller's string alone, not emptied.
        std::string ip = "unchanged";
        EXPECT_EQ(c.usable, ExtractLabelledIp((std::string("HTTP/1.1 200 OK\r\n\r\nCurrent IP "
                                                           "Address: ") +
                                               c.ip)
                                                  .c_str(),
                                              ip));
        EXPECT_EQ(c.usable ? c.ip : "unchanged", ip);
        // Set again because an accepted address has overwritten the marker in the check above.
        ip = "unchanged";
        EXPECT_EQ(
            c.usable,
            ExtractBodyIp((std::string("HTTP/1.1 200 OK\r\n\r\n") + c.ip + "\n").c_str(), ip));
        EXPECT_EQ(c.usable ? c.ip : "unchanged", ip);
    }
}

ddns_report_t Report(BaseDdns& client) {
    ddns_report_t r;
    // A field that GetReport forgets to fill shows up as 0xA5 bytes instead of passing as a lucky
    // zero.
    memset(&r, 0xA5, sizeof(r));
    client.GetReport(r);
    return r;
}

TEST(CycleReport, NewClientHasNoCycle) {
    BaseDdns client;
    ddns_report_t r = Report(client);
    EXPECT_EQ(sizeof(ddns_report_t), r.size);
    EXPECT_EQ(DDNS_STATUS_INIT, r.status);
    EXPECT_EQ(DDNS_RESULT_NONE, r.result);
    EXPECT_STREQ("", r.address);
    EXPECT_STREQ("", r.reply);
    EXPECT_EQ(0, r.last_attempt);
    EXPECT_EQ(0, r.last_success);
    EXPECT_EQ(0u, r.cycles);
    EXPECT_EQ(0u, r.failures);
}

TEST(CycleReport, KeepsTheLastCycleAndTheLastSuccess) {
    BaseDdns client;
    ASSERT_EQ(1, client.Start(60, "alice", "s3cret", "cam.example.org"));
    // Taken before the cycle ends, so the recorded attempt can be equal or later but not earlier.
    int64_t before = static_cast<int64_t>(time(nullptr));
    client.FinishCycle(DDNS_RESULT_UPDATED, "203.0.113.7",
                       "HTTP/1.1 200 OK\r\nX: y\r\n\r\ngood 203.0.113.7\r\nsecond line");
    ddns_report_t r = Report(client);
    EXPECT_EQ(DDNS_RESULT_UPDATED, r.result);
    EXPECT_STREQ("203.0.113.7", r.address);
    // Only the first line of the body is kept: the header lines, the line end and "second line"
    // are gone.
    EXPECT_STREQ("good 203.0.113.7", r.reply);
    EXPECT_GE(r.last_attempt, before);
    EXPECT_EQ(r.last_attempt, r.last_success);
    EXPECT_EQ(1u, r.cycles);
    EXPECT_EQ(0u, r.failures);
    // Saved because the next snapshot overwrites r, and the failed cycle must leave this time as
    // it was.
    const int64_t success = r.last_success;

    client.UpdateDdnsStatus(DDNS_STATUS_FAIL);
    // Null address and reply must replace the earlier texts with empty ones, not leave those of
    // the successful cycle in place.
    client.FinishCycle(DDNS_RESULT_NO_ADDRESS, nullptr, nullptr);
    r = Report(client);
    EXPECT_EQ(DDNS_STATUS_FAIL, r.status);
    EXPECT_EQ(DDNS_RESULT_NO_ADDRESS, r.result);
    EXPECT_STREQ("", r.address);
    EXPECT_STREQ("", r.reply);
    EXPECT_EQ(success, r.last_success);
    EXPECT_EQ(2u, r.cycles);
    EXPECT_EQ(1u, r.failures);
}

TEST(CycleReport, AFailedCycleLogsOneWarningWithItsResultAndReply) {
    struct Case {
        int result;
        const char* reply;
        const char* warning;  // what the one warning holds; nullptr: no warning
    };
    const Case cases[] = {
        {DDNS_RESULT_UPDATED, "HTTP/1.1 200 OK\r\n\r\ngood 203.0.113.7\r\n", nullptr},
        {DDNS_RESULT_UNCHANGED, nullptr, nullptr},
        {DDNS_RESULT_AUTH, "HTTP/1.1 200 OK\r\n\r\nbadauth\r\n",
         "update failed: AUTH, reply \"badauth\""},
        {DDNS_RESULT_CONNECT, nullptr, "update failed: CONNECT, reply \"\""},
        {DDNS_RESULT_TLS, nullptr, "update failed: TLS, reply \"\""},
        {DDNS_RESULT_REFUSED, "HTTP/1.1 400 Bad Request\r\n\r\nno user alice:s3cret here\r\n",
         "update failed: REFUSED, reply \"[withheld: the reply quotes the account]\""},
    };
    BaseDdns client;
    ASSERT_EQ(1, client.Start(60, "alice", "s3cret", "cam.example.org"));
    for (const Case& c : cases) {
        SCOPED_TRACE(DDNS_ResultName(c.result));
        // A fresh capture for each row, so the counts below cover a single FinishCycle although
        // the client is shared.
        LogCapture log;
        client.FinishCycle(c.result, nullptr, c.reply);
        int warnings = 0;
        for (const LogEntry& e : log.Entries()) warnings += e.level == UTILLIB_LOG_WARN ? 1 : 0;
        // Counts warnings whatever their text, so an extra one with other wording fails as well.
        EXPECT_EQ(c.warning != nullptr ? 1 : 0, warnings) << log.Dump();
        if (c.warning != nullptr) {
            EXPECT_EQ(1, log.CountContaining(c.warning, UTILLIB_LOG_WARN)) << log.Dump();
        }
        // The refused row is the one that tests this, since its reply quotes the password.
        EXPECT_EQ(0, log.CountContaining("s3cret")) << log.Dump();
    }
}

TEST(CycleReport, ReplyIsMaskedBeforeItIsCut) {
    BaseDdns client;
    ASSERT_EQ(1, client.Start(60, "alice", "s3cret", "cam.example.org"));
    // A reply that echoes the request back, credential and password included.
    std::string echoed = "HTTP/1.1 400 Bad Request\r\n\r\n" + std::string(100, '-') +
                         " Authorization: Basic " + client.m_szAuth + " password=s3cret\r\n";
    // The credential starts at offset 122: 100 dashes and 22 characters of header text. A cut to
    // 127 characters made first would leave five characters of it, which a search for the whole
    // credential no longer matches.
    client.FinishCycle(DDNS_RESULT_REFUSED, nullptr, echoed.c_str());
    ddns_report_t r = Report(client);
    EXPECT_EQ(nullptr, strstr(r.reply, "s3cret")) << r.reply;
    EXPECT_EQ(nullptr, strstr(r.reply, client.m_szAuth)) << r.reply;
    // Looks for the first four characters, as a cut credential would slip past the full comparison
    // above.
    EXPECT_EQ(nullptr, strstr(r.reply, std::string(client.m_szAuth).substr(0, 4).c_str()))
        << r.reply;
    // A full field shows that the text really was long enough to be cut.
    EXPECT_EQ(127u, strlen(r.reply));
    EXPECT_EQ(0, strncmp(r.reply, std::string(100, '-').c_str(), 100));
}

TEST(CycleReport, OneSnapshotIsOneCycleWhileTheWorkerWrites) {
    // Two kinds of cycle alternate; a snapshot must never mix the fields of both.
    BaseDdns client;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            if (i % 2 == 0) {
                client.FinishCycle(DDNS_RESULT_UPDATED, "203.0.113.7", "good 203.0.113.7");
            } else {
                client.FinishCycle(DDNS_RESULT_AUTH, "198.51.100.23", "badauth");
            }
        }
        // Set after the last cycle, which lets the reading loop end.
        done = true;
    });
    unsigned mixed = 0, reads = 0;
    uint32_t lastCycles = 0;
    bool backwards = false;
    // Reads at least once even if the writer finishes before the loop begins.
    while (!done || reads == 0) {
        ddns_report_t r = Report(client);
        ++reads;
        if (r.cycles < lastCycles) backwards = true;
        lastCycles = r.cycles;
        // Before the first cycle there is no address or reply to compare.
        if (r.cycles == 0) continue;
        bool updated = r.result == DDNS_RESULT_UPDATED;
        // Cycles start with an update, so an odd count means the last one was an update, and half
        // the count, rounded down, failed. After 5 cycles the report must show an update and 2
        // failures.
        if (strcmp(r.address, updated ? "203.0.113.7" : "198.51.100.23") != 0 ||
            strcmp(r.reply, updated ? "good 203.0.113.7" : "badauth") != 0 ||
            r.failures != r.cycles / 2 || (r.cycles % 2 == 1) != updated) {
            ++mixed;
        }
    }
    writer.join();
    EXPECT_EQ(0u, mixed);
    EXPECT_FALSE(backwards);
    // Read after the join, so the count is final and shows that no cycle was lost.
    EXPECT_EQ(20000u, Report(client).cycles);
}

TEST(PublicReport, WithoutClientAndWithTooSmallARecord) {
    ddns_report_t r;
    memset(&r, 0xA5, sizeof(r));
    r.size = sizeof(r);
    EXPECT_EQ(0, DDNS_GetReport(r));
    ddns_report_t zero;
    // Cleared with memset because the memcmp below also compares any padding bytes.
    memset(&zero, 0, sizeof(zero));
    zero.size = sizeof(zero);
    zero.status = DDNS_STATUS_INIT;
    EXPECT_EQ(0, memcmp(&zero, &r, sizeof(r)));

    // One byte short of the record as first published.
    const uint32_t kShort = offsetof(ddns_report_t, failures) + sizeof(r.failures) - 1;
    memset(&r, 0xA5, sizeof(r));
    r.size = kShort;
    EXPECT_EQ(-1, DDNS_GetReport(r));
    // A refused record stays untouched: size keeps the caller's value and status the fill pattern.
    EXPECT_EQ(kShort, r.size);
    EXPECT_EQ(static_cast<int32_t>(0xA5A5A5A5), r.status);
}

TEST(PublicReport, ACallerGetsNoMoreBytesThanItsSizeNames) {
    // An application built against an older, smaller record owns only that many bytes.
    const uint32_t kFirst = offsetof(ddns_report_t, failures) + sizeof(ddns_report_t::failures);
    const uint32_t kCurrent = sizeof(ddns_report_t);
    struct Case {
        const char* name;
        uint32_t size;
    };
    const Case cases[] = {
        {"the first record", kFirst},
        {"the current record", kCurrent},
        {"a newer, larger record", kCurrent + 8},
    };
    ddns_report_t expected;
    memset(&expected, 0, sizeof(expected));
    expected.status = DDNS_STATUS_INIT;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct {
            ddns_report_t report;
            // Room for the largest case, which names 8 bytes past the record. A write that trusted
            // that size would land here and be seen.
            unsigned char beyond[16];
        } buffer;
        memset(&buffer, 0xA5, sizeof(buffer));
        buffer.report.size = c.size;
        ASSERT_EQ(0, DDNS_GetReport(buffer.report));
        EXPECT_EQ(c.size, buffer.report.size);
        const unsigned char* got = reinterpret_cast<const unsigned char*>(&buffer);
        const unsigned char* want = reinterpret_cast<const unsigned char*>(&expected);
        // For a size of kCurrent + 8 this is kCurrent: the 8 extra bytes must keep their 0xA5.
        const size_t filled = c.size < kCurrent ? c.size : kCurrent;
        // Starts after the size field, which must be the record's first member for this to hold.
        // It was checked above, and expected leaves it zero.
        for (size_t i = sizeof(buffer.report.size); i < sizeof(buffer); ++i) {
            SCOPED_TRACE("byte " + std::to_string(i));
            ASSERT_EQ(i < filled ? want[i] : 0xA5, got[i]);
        }
    }
}

TEST(PublicReport, VersionIsTheProjectsVersion) {
    EXPECT_STREQ(DDNS_PROJECT_VERSION, DDNS_GetVersion());
    // Written out on purpose as a literal, so it has to be changed together with the version
    // macros.
    EXPECT_STREQ("1.3.0", DDNS_GetVersion());
    // The headers' macros say the same, in numbers and as text.
    EXPECT_STREQ(DDNS_VERSION_TEXT, DDNS_GetVersion());
    EXPECT_EQ(std::to_string(DDNS_VERSION_MAJOR) + "." + std::to_string(DDNS_VERSION_MINOR) + "." +
                  std::to_string(DDNS_VERSION_PATCH),
              DDNS_GetVersion());
}

}  // namespace
