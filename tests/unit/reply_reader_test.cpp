// SPDX-License-Identifier: Apache-2.0
// A reply read as its bytes arrive: where it ends, what of its header block is kept, and its
// body as the sender meant it (chunks joined, gzip and deflate inflated), within the buffer.
#include "reply_reader.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "compress.h"
#include "ddns.h"
#include "ddns_inflate.h"
#include "ddns_reply.h"

namespace {

// The judgement of a reply that quotes no account value.
int Judge(const char* reply, const std::vector<std::string>& tokens) {
    return JudgeReply(reply, tokens, SentAccount{nullptr, nullptr, nullptr}).result;
}

enum class Then { kNothing, kClose, kReset, kTimeUp };

struct Outcome {
    ReplyReader::State state;
    std::string text;
    std::string problem;
};

// The reply read from `segments` into a buffer of `size` bytes, then `then`; with `bytewise`
// every segment arrives one byte at a time.
Outcome Read(const std::vector<std::string>& segments, Then then, size_t size = 4096,
             bool bytewise = false) {
    std::vector<char> buf(size + 16, 'Z');
    ReplyReader reader(buf.data(), size);
    ReplyReader::State state = ReplyReader::kReading;
    for (const std::string& s : segments) {
        if (bytewise) {
            for (char c : s) state = reader.Take(&c, 1);
        } else {
            state = reader.Take(s.data(), s.size());
        }
    }
    if (then == Then::kClose) state = reader.End(false);
    if (then == Then::kReset) state = reader.End(true);
    if (then == Then::kTimeUp) state = reader.TimeUp();
    // Never a byte past the buffer; the text is NUL-terminated within it.
    for (size_t i = size; i < buf.size(); ++i) EXPECT_EQ('Z', buf[i]) << i;
    EXPECT_LT(reader.Length(), size);
    EXPECT_EQ('\0', buf[reader.Length() < size ? reader.Length() : size - 1]);
    return {state, std::string(buf.data(), reader.Length()), reader.Problem()};
}

const char* StateName(ReplyReader::State s) {
    return s == ReplyReader::kReading ? "reading" : s == ReplyReader::kComplete ? "complete" : "failed";
}

TEST(ReplyReader, CompletesOnceTheReplySaysItIsWhole) {
    struct Case {
        const char* reply;
        bool complete;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngood", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\ngood", false},
        {"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngood\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngood\r\n0\r\n\r\n", true},
        {"HTTP/1.1 204 No Content\r\n\r\n", true},
        {"HTTP/1.1 200 OK\nContent-Length: 4\n\ngood", true},
        {"HTTP/1.1 200 OK\nContent-Length: 5\n\ngood", false},
        // An interim response is no reply yet.
        {"HTTP/1.1 100 Continue\r\n\r\n", false},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n", false},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngood", true},
        // A zero line inside a chunk's data is no last chunk; extensions do not matter.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nab\n0\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n0;z\r\n", true},
        // Neither length nor chunks: only the server's close ends the reply.
        {"HTTP/1.0 200 OK\r\n\r\ngood", false},
        // Without a status line neither.
        {"good 203.0.113.7\n\n", false},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.reply) + (bytewise ? " (byte by byte)" : ""));
            EXPECT_STREQ(StateName(c.complete ? ReplyReader::kComplete : ReplyReader::kReading),
                         StateName(Read({c.reply}, Then::kNothing, 4096, bytewise).state));
        }
    }
}

TEST(ReplyReader, EndsWhereTheReplyEndsAndKeepsWhatArrived) {
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        Then then;
        ReplyReader::State state;
        std::string text;  // what the buffer holds once complete
    };
    const std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\ngood 203.0.113.7";
    const std::string unframed = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\ngood 203.0.113.7";
    const Case cases[] = {
        {"whole reply", {good}, Then::kNothing, ReplyReader::kComplete, good},
        {"bytes after the announced body are not the reply's", {good + "XYZ"}, Then::kNothing,
         ReplyReader::kComplete, good},
        {"no status line, then close", {"good 203.0.113.7\n"}, Then::kClose,
         ReplyReader::kComplete, "good 203.0.113.7\n"},
        {"no status line in pieces, then close", {"bad", "auth\n"}, Then::kClose,
         ReplyReader::kComplete, "badauth\n"},
        {"no status line, then reset", {"good 203.0.113.7"}, Then::kReset, ReplyReader::kComplete,
         "good 203.0.113.7"},
        {"no status line, time up", {"nochg 203.0.113.7"}, Then::kTimeUp, ReplyReader::kComplete,
         "nochg 203.0.113.7"},
        {"blanks before a text without status line", {"\r\n good"}, Then::kClose,
         ReplyReader::kComplete, "\r\n good"},
        {"body without length, then close", {unframed}, Then::kClose, ReplyReader::kComplete,
         unframed},
        {"body without length, then reset", {unframed}, Then::kReset, ReplyReader::kComplete,
         unframed},
        {"body without length, time up", {unframed}, Then::kTimeUp, ReplyReader::kComplete,
         unframed},
        {"body cut short of its length by a reset",
         {"HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\ngo"}, Then::kReset, ReplyReader::kFailed,
         ""},
        {"body cut short of its length by a close",
         {"HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\ngo"}, Then::kClose,
         ReplyReader::kComplete, "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\ngo"},
        {"body in pieces up to its length",
         {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n", "bad", "auth"}, Then::kNothing,
         ReplyReader::kComplete, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nbadauth"},
        {"chunks joined, their framing lines gone",
         {"HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\nContent-Length: 40\r\nX-B: "
          "2\r\n\r\n7\r\ngood 20\r\n",
          "9;ext=1\r\n3.0.113.7\r\n0\r\n\r\n"},
         Then::kNothing, ReplyReader::kComplete,
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: 2\r\n\r\ngood 203.0.113.7"},
        {"chunks cut by a reset",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngood\r\n"}, Then::kReset,
         ReplyReader::kFailed, ""},
        {"unreadable chunk framing ends the body",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngoodXX"}, Then::kNothing,
         ReplyReader::kComplete, "HTTP/1.1 200 OK\r\n\r\ngood"},
        {"header block never ended, then close", {"HTTP/1.0 200 OK\r\nX: "}, Then::kClose,
         ReplyReader::kFailed, ""},
        {"header block never ended, time up", {"HTTP/1.0 200 OK\r\nX: y\r\n"}, Then::kTimeUp,
         ReplyReader::kFailed, ""},
        {"the start of a status line, then close", {"HTT"}, Then::kClose, ReplyReader::kFailed,
         ""},
        {"blanks only, then close", {"\r\n\r\n"}, Then::kClose, ReplyReader::kFailed, ""},
        {"nothing, then close", {}, Then::kClose, ReplyReader::kFailed, ""},
        {"interim responses kept as they came",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n", good},
         Then::kNothing, ReplyReader::kComplete,
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" + good},
        {"interim response followed by text", {"HTTP/1.1 100 Continue\r\n\r\ngood"}, Then::kClose,
         ReplyReader::kComplete, "HTTP/1.1 100 Continue\r\n\r\ngood"},
        {"no body after 304", {"HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n"}, Then::kNothing,
         ReplyReader::kComplete, "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n"},
        // As the judgement reads lines: CR CR LF ends no header block.
        {"a line of CR CR LF", {"HTTP/1.1 200 OK\r\n\r\r\nX: y\r\n\r\nok"}, Then::kClose,
         ReplyReader::kComplete, "HTTP/1.1 200 OK\r\n\r\r\nX: y\r\n\r\nok"},
        {"status line in lower case after a blank line", {"\r\nhttp/1.1 200 OK\r\n\r\nok"},
         Then::kClose, ReplyReader::kComplete, "\r\nhttp/1.1 200 OK\r\n\r\nok"},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : ""));
            const Outcome o = Read(c.segments, c.then, 4096, bytewise);
            EXPECT_STREQ(StateName(c.state), StateName(o.state));
            if (c.state == ReplyReader::kComplete) {
                EXPECT_EQ(c.text, o.text);
            }
            EXPECT_EQ("", o.problem);
        }
    }
}

TEST(ReplyReader, DropsHeaderLinesBeyondHalfTheBufferButNotThoseItNeeds) {
    // CDNs send cookies of some hundred bytes each: six of 700 bytes fill more than the buffer.
    std::vector<std::string> cookies;
    for (int i = 0; i < 6; ++i) {
        std::string line = "Set-Cookie: c" + std::to_string(i) + "=";
        cookies.push_back(line + std::string(700 - line.size() - 2, 'v') + "\r\n");
    }
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string needed = "Content-Type: text/plain\r\nContent-Length: 7\r\n";
    std::string all = status + "X-Early: 1\r\n";
    for (const std::string& c : cookies) all += c;
    all += needed + "X-Late: 1\r\n\r\nbadauth";
    // What fits in half the 4096 bytes stays, also a short line after the dropped ones; the
    // needed lines stay wherever they come.
    const std::string kept = status + "X-Early: 1\r\n" + cookies[0] + cookies[1] + needed +
                             "X-Late: 1\r\n\r\nbadauth";
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "in one piece");
        const Outcome o = Read({all}, Then::kNothing, 4096, bytewise);
        EXPECT_STREQ("complete", StateName(o.state));
        EXPECT_EQ(kept, o.text);
        EXPECT_EQ(DDNS_RESULT_AUTH, Judge(o.text.c_str(), {"good"}));
    }

    struct Case {
        const char* name;
        std::string reply;
        size_t size;
        ReplyReader::State state;
        std::string text;
    };
    const Case cases[] = {
        // A needed header that begins past the half is kept; the line before it is not.
        {"needed line past the half",
         "HTTP/1.1 200 OK\r\nX-Pad: 0123456789\r\nContent-Length: 2\r\n\r\nok", 64,
         ReplyReader::kComplete, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        // "Content-Language" looks needed until its name is whole.
        {"a name that only begins like a needed one",
         "HTTP/1.1 200 OK\r\nContent-Language: en\r\n\r\nok", 40, ReplyReader::kComplete,
         "HTTP/1.1 200 OK\r\n\r\nok"},
        {"the header end past the half", "HTTP/1.1 200 OK\r\nX-Pad: 01234567890123456\r\n\r\nok",
         48, ReplyReader::kComplete, "HTTP/1.1 200 OK\r\n\r\nok"},
        // What the reading needs but cannot hold fails the reply.
        {"a needed line larger than the buffer",
         "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(100, 't') + "\r\n\r\nok", 64,
         ReplyReader::kFailed, ""},
        {"interim responses filling the buffer",
         "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\n\r\nok",
         64, ReplyReader::kFailed, ""},
        // Without headers nothing is dropped: a full buffer means the text was cut.
        {"text without status line filling the buffer", std::string(100, 'a'), 64,
         ReplyReader::kFailed, ""},
        // A body fills what is left and ends there.
        {"body filling the buffer", "HTTP/1.1 200 OK\r\n\r\n" + std::string(100, 'b'), 64,
         ReplyReader::kComplete, "HTTP/1.1 200 OK\r\n\r\n" + std::string(63 - 19, 'b')},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : ""));
            const Outcome o = Read({c.reply}, Then::kClose, c.size, bytewise);
            EXPECT_STREQ(StateName(c.state), StateName(o.state));
            if (c.state == ReplyReader::kComplete) {
                EXPECT_EQ(c.text, o.text);
            }
        }
    }
}

// A 200 reply whose body is `packed` in `coding`, framed by length, by chunks of 7 bytes, or by
// the close.
enum class Framing { kLength, kChunks, kClose };
std::string PackedReply(const std::string& packed, const char* coding, Framing framing) {
    std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n") +
                       "Content-Encoding: " + coding + "\r\n";
    if (framing == Framing::kLength) {
        return head + "Content-Length: " + std::to_string(packed.size()) + "\r\n\r\n" + packed;
    }
    if (framing == Framing::kClose) return head + "\r\n" + packed;
    std::string body;
    for (size_t at = 0; at < packed.size(); at += 7) {
        const std::string piece = packed.substr(at, 7);
        char size[16];
        snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        body += size + piece + "\r\n";
    }
    return head + "Transfer-Encoding: chunked\r\n\r\n" + body + "0\r\n\r\n";
}

TEST(ReplyReader, InflatesGzipAndBothFormsOfDeflate) {
    const std::string text = "good 203.0.113.7\nupdated in 0.2 s";
    const std::string decoded = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + text;
    for (Packing packing : {Packing::kGzip, Packing::kZlib, Packing::kRawDeflate}) {
        const std::string packed = Compress(text, packing);
        ASSERT_FALSE(packed.empty());
        for (Framing framing : {Framing::kLength, Framing::kChunks, Framing::kClose}) {
            for (bool bytewise : {false, true}) {
                SCOPED_TRACE(std::string(packing == Packing::kGzip   ? "gzip"
                                         : packing == Packing::kZlib ? "zlib"
                                                                     : "raw deflate") +
                             (framing == Framing::kLength   ? ", by length"
                              : framing == Framing::kChunks ? ", in chunks"
                                                            : ", until close") +
                             (bytewise ? ", byte by byte" : ""));
                // The end of the compressed stream ends the body, whatever the framing.
                const Outcome o = Read({PackedReply(packed, CodingName(packing), framing)},
                                       Then::kNothing, 4096, bytewise);
                EXPECT_STREQ("complete", StateName(o.state));
                EXPECT_EQ(decoded, o.text);
                EXPECT_EQ("", o.problem);
                EXPECT_EQ(DDNS_RESULT_UPDATED, Judge(o.text.c_str(), {"good"}));
                char line[128];
                ReplyBodyLine(o.text.c_str(), line, sizeof(line));
                EXPECT_STREQ("good 203.0.113.7", line);
            }
        }
    }
}

TEST(ReplyReader, DecodedBodyIsBoundedByTheBuffer) {
    // A megabyte of text in about a kilobyte: it stops where the buffer does.
    const std::string packed = Compress(std::string(1 << 20, 'a'), Packing::kGzip);
    ASSERT_LT(packed.size(), 4096u);
    for (size_t size : {size_t{4096}, size_t{256}}) {
        SCOPED_TRACE(size);
        const Outcome o = Read({PackedReply(packed, "gzip", Framing::kClose)}, Then::kNothing, size);
        EXPECT_STREQ("complete", StateName(o.state));
        // The buffer filled, then the line naming the coding went.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
        const size_t body = size - 1 - strlen("Content-Encoding: gzip\r\n") - head.size();
        EXPECT_EQ(head.size() + body, o.text.size());
        EXPECT_TRUE(o.text == head + std::string(body, 'a'));
    }
}

TEST(ReplyReader, LeavesOutABodyItCannotDecode) {
    const std::string packed = Compress("good 203.0.113.7", Packing::kGzip);
    std::string corrupt = packed;
    corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
    corrupt[13] = static_cast<char>(corrupt[13] ^ 0x55);
    struct Case {
        const char* name;
        std::string reply;
        const char* problem;  // a part of Problem()
        const char* zlibFile;
    };
    const Case cases[] = {
        {"corrupt data", PackedReply(corrupt, "gzip", Framing::kLength), "cannot be decoded",
         nullptr},
        {"a coding never offered", PackedReply(packed, "br", Framing::kLength), "not offered",
         nullptr},
        {"no zlib on the device", PackedReply(packed, "gzip", Framing::kLength),
         "libz-absent.so.1", "libz-absent.so.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetZlibFileForTest(c.zlibFile);
        const Outcome o = Read({c.reply}, Then::kNothing);
        SetZlibFileForTest(nullptr);
        EXPECT_STREQ("complete", StateName(o.state));
        EXPECT_NE(std::string::npos, o.problem.find(c.problem)) << o.problem;
        // The head alone, its coding named: judged as unreadable, with no body line.
        EXPECT_EQ(c.reply.substr(0, c.reply.find("\r\n\r\n") + 4), o.text);
        EXPECT_EQ(DDNS_RESULT_REFUSED, Judge(o.text.c_str(), {"good"}));
        char line[128];
        EXPECT_EQ(0u, ReplyBodyLine(o.text.c_str(), line, sizeof(line)));
    }
    // With zlib back, the same reply reads.
    EXPECT_EQ(DDNS_RESULT_UPDATED,
              Judge(Read({PackedReply(packed, "gzip", Framing::kLength)}, Then::kNothing)
                             .text.c_str(),
                         {"good"}));
}

TEST(ReplyReader, JudgementRefusesABodyStillInItsCoding) {
    // As an application could hand it to ProcRecvData: compressed bytes are no text, and a
    // token elsewhere in the reply does not make up for a body that cannot be read.
    const std::string packed = Compress("badauth", Packing::kGzip);
    const std::string head = "HTTP/1.1 200 OK\r\nX-Result: good\r\n";
    EXPECT_EQ(DDNS_RESULT_REFUSED,
              Judge((head + "Content-Encoding: gzip\r\n\r\n" + packed).c_str(), {"good"}));
    EXPECT_EQ(DDNS_RESULT_REFUSED,
              Judge((head + "Content-Encoding: br\r\n\r\n").c_str(), {"good"}));
    EXPECT_EQ(DDNS_RESULT_UPDATED, Judge((head + "\r\n").c_str(), {"good"}));
    EXPECT_EQ(DDNS_RESULT_UPDATED,
              Judge("HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n\r\ngood", {"good"}));
}

}  // namespace
