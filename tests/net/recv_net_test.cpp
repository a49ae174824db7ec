// SPDX-License-Identifier: Apache-2.0
// Replies as real networks deliver them, through a whole cycle: without a status line, cut by
// a reset, with header blocks larger than the buffer, with a body that trickles in, and
// compressed; and a secret that arrives in pieces is never shown in part.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "compress.h"
#include "ddns_inflate.h"
#include "reply_cases.h"

namespace {

const char kGood[] = "good 203.0.113.7";

// One chunk of a chunked body.
std::string Chunk(const std::string& data) {
    char size[16];
    snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
}
const char kLastChunk[] = "0\r\n\r\n";

// A 200 reply whose body is `text` compressed in `packing`, announced by its length.
std::string Compressed(const std::string& text, Packing packing) {
    const std::string packed = Compress(text, packing);
    return std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + CodingName(packing) +
           "\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" + packed;
}

// Six cookies of 700 bytes, as CDNs send them: more than the 4096-byte buffer.
std::string CookieHeaders() {
    std::string lines;
    for (int i = 0; i < 6; ++i) {
        std::string line = "Set-Cookie: cdn" + std::to_string(i) + "=";
        lines += line + std::string(700 - line.size() - 2, 'q') + "\r\n";
    }
    return lines;
}

class RecvNetTest : public ClientTest {
protected:
    void TearDown() override {
        SetZlibFileForTest(nullptr);
        ClientTest::TearDown();
    }

    // The report of the first cycle of a client of `type` whose provider answers `script`.
    ddns_report_t FirstCycle(int type, const Script& script) {
        m_server.ClearRequests();
        m_log.Clear();
        m_server.SetDefault(script);
        ddns_report_t report;
        const bool finished = FirstCycleReport(type, report);
        DDNS_MANAGER_Stop();
        EXPECT_TRUE(finished) << m_log.Dump();
        return report;
    }
};

TEST_F(RecvNetTest, EveryReplyIsJudgedAsItArrives) {
    struct Case {
        const char* name;
        int type;
        Script script;
        int result;
        const char* line;
    };
    const std::string packed = Compress(kGood, Packing::kGzip);
    const Case cases[] = {
        // DynDNS-style servers that answer without any HTTP.
        {"no status line, then close", DDNS_TYPE_NOIP,
         Script::Steps({{0, std::string(kGood) + "\n"}}), DDNS_RESULT_UPDATED, kGood},
        {"badauth without status line, then close", DDNS_TYPE_NOIP,
         Script::Steps({{0, "bad"}, {200, "auth\n"}}), DDNS_RESULT_AUTH, "badauth"},
        // A server that resets instead of closing: what came before the reset is the reply.
        {"body without length, then reset", DDNS_TYPE_NOIP,
         Script::Reply(std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") + kGood)
             .ThenReset(),
         DDNS_RESULT_UPDATED, kGood},
        {"no status line, then reset", DDNS_TYPE_NOIP, Script::Reply(kGood).ThenReset(),
         DDNS_RESULT_UPDATED, kGood},
        // Header blocks larger than the buffer: the lines beyond it are dropped.
        {"six 700-byte cookies", DDNS_TYPE_NOIP,
         Script::Reply("HTTP/1.1 200 OK\r\n" + CookieHeaders() + "Content-Length: 16\r\n\r\n" +
                       kGood),
         DDNS_RESULT_UPDATED, kGood},
        {"cookies, then a failure code", DDNS_TYPE_NOIP,
         Script::Reply("HTTP/1.1 200 OK\r\n" + CookieHeaders() +
                       "Content-Type: text/plain\r\nContent-Length: 7\r\n\r\nbadauth"),
         DDNS_RESULT_AUTH, "badauth"},
        {"header end only after 4,095 bytes", DDNS_TYPE_NOIP,
         Script::Reply("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(4095 - 26, 'a') + "\r\n\r\n" +
                       kGood),
         DDNS_RESULT_UPDATED, kGood},
        // The body is read until its length, however slowly it comes (within 3 s).
        {"body in pieces after 1.1 and 1.3 s", DDNS_TYPE_NOIP,
         Script::Steps({{0, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n"},
                        {1100, "bad"},
                        {200, "auth"}})
             .ThenHold(),
         DDNS_RESULT_AUTH, "badauth"},
        // Compressed bodies, as Oray's request invites them.
        {"gzip", DDNS_TYPE_ORAY, Script::Reply(Compressed(kGood, Packing::kGzip)),
         DDNS_RESULT_UPDATED, kGood},
        {"deflate with zlib's wrapper", DDNS_TYPE_ORAY,
         Script::Reply(Compressed(kGood, Packing::kZlib)), DDNS_RESULT_UPDATED, kGood},
        {"raw deflate", DDNS_TYPE_ORAY, Script::Reply(Compressed(kGood, Packing::kRawDeflate)),
         DDNS_RESULT_UPDATED, kGood},
        {"gzip failure code", DDNS_TYPE_ORAY,
         Script::Reply(Compressed("badauth", Packing::kGzip)), DDNS_RESULT_AUTH, "badauth"},
        {"gzip in chunks, in pieces", DDNS_TYPE_ORAY,
         Script::Split({"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: "
                        "chunked\r\n\r\n" +
                            Chunk(packed.substr(0, 9)),
                        Chunk(packed.substr(9)) + kLastChunk},
                       200),
         DDNS_RESULT_UPDATED, kGood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ddns_report_t report = FirstCycle(c.type, c.script);
        EXPECT_STREQ(DDNS_ResultName(c.result), DDNS_ResultName(report.result)) << m_log.Dump();
        EXPECT_STREQ(c.line, report.reply);
        // Nothing the worker did not ask for, and one request.
        EXPECT_EQ(1u, ProviderRequests().size());
    }
}

TEST_F(RecvNetTest, CompressedEchoReplyGivesTheAddress) {
    // The first service gives no address; a fall-back answers compressed, as asked.
    m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "no label")));
    m_server.Route("api.ipify.org", Script::Reply(Compressed("198.51.100.23\n", Packing::kGzip)));
    const ddns_report_t report = FirstCycle(DDNS_TYPE_NOIP, Script::Reply(HttpReply("200 OK", kGood)));
    EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result)) << m_log.Dump();
    EXPECT_STREQ("198.51.100.23", report.address);
    std::vector<std::string> echo = m_server.RequestsForHost("api.ipify.org");
    ASSERT_EQ(1u, echo.size());
    EXPECT_NE(std::string::npos, echo[0].find("\r\nAccept-Encoding: gzip, deflate\r\n"));
}

TEST_F(RecvNetTest, WithoutZlibACompressedReplyIsRefusedWithOneWarning) {
    SetZlibFileForTest("libz-absent.so.1");
    // A token outside the body does not make up for a body that cannot be read.
    std::string reply = Compressed(kGood, Packing::kGzip);
    reply.insert(reply.find("\r\n") + 2, "X-Result: success\r\n");
    const ddns_report_t report = FirstCycle(DDNS_TYPE_ORAY, Script::Reply(reply));
    EXPECT_STREQ("REFUSED", DDNS_ResultName(report.result)) << m_log.Dump();
    EXPECT_STREQ("", report.reply);
    // One warning says why; the cycle's own warning names the result.
    EXPECT_EQ(1, m_log.CountContaining("libz-absent.so.1", UTILLIB_LOG_WARN)) << m_log.Dump();
    EXPECT_EQ(1, m_log.CountContaining("update failed: REFUSED", UTILLIB_LOG_WARN));
    // The request is as always: it still offers compression.
    std::vector<std::string> requests = ProviderRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].find("\r\nAccept-Encoding: gzip, deflate\r\n"));
    // A plain reply still reads.
    EXPECT_STREQ("UPDATED",
                 DDNS_ResultName(FirstCycle(DDNS_TYPE_ORAY, Script::Reply(HttpReply("200 OK", kGood)))
                                .result));
}

TEST_F(RecvNetTest, SecretArrivingInPiecesIsNeverShownInPart) {
    const std::string password = "Wq7Rt2Lp9Zx4Kv8Nm3Bc6Hd1Fs5Gj0A";  // 31 characters
    struct Case {
        const char* name;
        Script script;
        int result;
        const char* entry;  // the entry that shows the reply, masked
    };
    const Case cases[] = {
        // The header block in two segments, the second 20 characters into the password.
        {"realm split across segments",
         Script::Split({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"" +
                            password.substr(0, 20),
                        password.substr(20) + "\"\r\nContent-Length: 7\r\n\r\nbadauth"},
                       200),
         DDNS_RESULT_AUTH, "prase http content failed, p_buf "},
        // The same, but the server closes inside the password: the text never completes.
        {"realm cut by the close",
         Script::PartialThenClose("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"" +
                                  password.substr(0, 20)),
         DDNS_RESULT_NO_REPLY, "prase http content failed, p_buf "},
        // The body in chunks that split the password.
        {"body chunks split inside the password",
         Script::Split({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            Chunk("wrong password " + password.substr(0, 13)),
                        Chunk(password.substr(13) + " for alice") + kLastChunk},
                       200),
         DDNS_RESULT_REFUSED, "ProcRecvData p_buf "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetDefault(c.script);
        m_log.Clear();
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", password));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_STREQ(DDNS_ResultName(c.result), DDNS_ResultName(report.result));
        // The reply was shown, as a whole: no chunk framing in it.
        EXPECT_EQ(1, m_log.CountContaining(c.entry)) << m_log.Dump();
        for (const LogEntry& e : m_log.Entries()) {
            if (e.text.find(c.entry) == std::string::npos) continue;
            EXPECT_EQ(std::string::npos, e.text.find("\r\n0\r\n")) << e.text;
        }
        // No five characters of the password in a row anywhere.
        for (size_t at = 0; at + 5 <= password.size(); ++at) {
            const std::string part = password.substr(at, 5);
            EXPECT_EQ(std::string::npos, std::string(report.reply).find(part)) << report.reply;
            for (const LogEntry& e : m_log.Entries()) {
                EXPECT_EQ(std::string::npos, e.text.find(part))
                    << "'" << part << "' in " << e.func << ": " << e.text;
            }
        }
    }
}

}  // namespace
