// SPDX-License-Identifier: Apache-2.0
#include "pindro_ddns.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace {

// The digest text of `message` as the provider forms it, through a 64-byte (or longer) buffer.
std::string Digest(const std::string& message) {
    PindroDdns client;
    // At least 64 bytes and zero-filled, so a whole block exists behind a short message too.
    std::vector<char> buf(std::max<size_t>(message.size() + 1, 64), '\0');
    memcpy(buf.data(), message.data(), message.size());
    char out[64];
    // Filled with Z, so the text ends where sha1_process itself writes a zero, and the returned
    // count can be held against strlen.
    memset(out, 'Z', sizeof(out));
    int n = client.sha1_process(buf.data(), static_cast<int>(message.size()), out);
    EXPECT_EQ(n, static_cast<int>(strlen(out)));
    return out;
}

// The five words are padded unevenly, so a text may have fewer than 40 digits: for "ak" the first
// word 474aee4 gets one 0 and the last, e876990, none, which makes 39. For "jf" the first word
// stays at the six digits 2e23b9 and the text has 38. Standard completion needs one 0x80 byte and
// 8 length bytes, so 55 is the longest message that fits one block.
TEST(PindroSha1Test, DigestTexts) {
    struct {
        const char* name;
        std::string message;
        const char* text;
    } const kCases[] = {
        // Standard SHA-1: every word has eight digits.
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // Seven-digit first word: one "0" in front; the last word keeps no leading zero.
        {"ak", "ak", "0474aee45985f5ae829f53849df47620e876990"},
        // Six-digit first word: nothing in front.
        {"jf", "jf", "2e23b9512c2b19a361d0fa9d7207e91c14c61a"},
        // 55 bytes still fit the standard completion.
        {"55 bytes", std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
        // 56 bytes: length without the 0x80 byte, so not the standard digest
        // (901305367c259952f4e7af8323f480d59f81335b).
        {"56 bytes", std::string(56, 'x'), "c27e649e5fa810b8135c0c0f2329b325437d17e4"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Digest(c.message), c.text);
    }
}

// Text from byte 64 on has no effect, while the last check changes byte 63 and must change the
// digest, which fixes the boundary exactly.
TEST(PindroSha1Test, OnlyTheFirstBlockCounts) {
    const std::string head(64, 'q');
    EXPECT_EQ(Digest(head + "A"), Digest(head + "B and a good deal more text"));
    EXPECT_EQ(Digest(head), Digest(head + "A"));
    EXPECT_NE(Digest(std::string(63, 'q') + "r"), Digest(head));
}

TEST(PindroSha1Test, LongMessageBufferIsLeftAsItStands) {
    PindroDdns client;
    char buf[64];
    // Non-zero to the last byte, so padding written behind byte 60 would show in the comparison.
    for (int i = 0; i < 64; ++i) buf[i] = static_cast<char>('a' + i % 26);
    char copy[64];
    memcpy(copy, buf, sizeof(buf));
    char out[64];
    client.sha1_process(buf, 60, out);
    EXPECT_EQ(memcmp(buf, copy, sizeof(buf)), 0);
}

// A null message still empties the output, so a caller finds no stale text there. Both calls
// return 0, and together they log two ASSERT entries.
TEST(PindroSha1Test, NullArgumentsAreReported) {
    PindroDdns client;
    LogCapture cap;
    char out[64] = "untouched";
    char msg[64] = "abc";
    EXPECT_EQ(client.sha1_process(nullptr, 3, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(client.sha1_process(msg, 3, nullptr), 0);
    EXPECT_EQ(cap.Count("ASSERT", UTILLIB_LOG_ASSERT), 2) << cap.Dump();
}

// Words are read with the high byte first, so bytes 0 to 3 give 0x00010203. w[16] is
// w[13]^w[8]^w[2]^w[0] rotated left by one: 0x1c1c1c1c becomes 0x38383838. An unsigned long may
// have 64 bits, so w[79] also shows that nothing is left above the low 32.
TEST(PindroSha1Test, ScheduleAndLengthField) {
    PindroDdns client;
    unsigned char block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>(i);
    unsigned long w[80];
    EXPECT_EQ(client.creat_w(block, w), 0);
    EXPECT_EQ(w[0], 0x00010203ul);
    EXPECT_EQ(w[15], 0x3c3d3e3ful);
    EXPECT_EQ(w[16], 0x38383838ul);
    EXPECT_EQ(w[79], 0xc47818a4ul);

    // ms_len writes a length in bits, high byte first, into bytes 60 to 63 alone: 448, which is 56
    // bytes times 8, becomes 00 00 01 c0.
    struct {
        long bits;
        const char* field;
    } const kLengths[] = {
        {448, "\x00\x00\x01\xc0"},
        {-1, "\xff\xff\xff\xff"},
#if LONG_MAX > 0x7fffffffL
        // Only the low 32 bits are written (a 32-bit long has no others).
        {0x123456789aL, "\x34\x56\x78\x9a"},
#endif
    };
    for (const auto& c : kLengths) {
        SCOPED_TRACE(c.bits);
        char len[64] = {0};
        EXPECT_EQ(client.ms_len(c.bits, len), 0);
        // Built with an explicit count, because a field may hold zero bytes that would end a plain
        // C string.
        EXPECT_EQ(std::string(len + 60, 4), std::string(c.field, 4));
        EXPECT_EQ(std::string(len, 60), std::string(60, '\0'));
    }
}

TEST(PindroPasswordTest, DigestOfPasswordAndSalt) {
    struct {
        const char* name;
        std::string password;
        const char* digest;
    } const kCases[] = {
        {"short", "secret", "1b3c76a46098d077815dcb8a3d3efd93f8af0192"},
        {"15 characters: standard SHA-1", std::string(15, 'a'),
         "60f4539e8ea93d3ee8af75dde32e0386f5f65f37"},
        {"16 characters: no 0x80 byte", std::string(16, 'b'),
         "9ba692093a4c82108769882100bd8e236c35bf5"},
        // 57 to 63 bytes: the terminating zero and zeros after it.
        {"17 characters", std::string(17, 'c'), "d5d3fd5cfa153abb755e7c473c712fe66bf53583"},
        {"23 characters", std::string(23, 'd'), "b5c7f06db828d9564550e1fdf2908dfd7535acd0"},
        {"24 characters: first 64 bytes", std::string(24, 'e'),
         "cfd400b5b4399a7cabf42702572db8e0e1166661"},
        {"63 characters", std::string(63, 'f'), "6080cbdcfdea00cacb8538feaf7bfe859b1ac57b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PindroDdns client;
        std::string pw = c.password;
        client.update_pindro_pwd(&pw[0], 0);
        EXPECT_STREQ(client.m_szPwdDigest, c.digest);
        EXPECT_EQ(pw, c.password);
    }
}

TEST(PindroPasswordTest, CharactersBeyondTheBlockDoNotCount) {
    PindroDdns a, b;
    std::string pw(64, 'g');
    std::string longer = pw + "xyz";
    a.update_pindro_pwd(&pw[0], 0);
    b.update_pindro_pwd(&longer[0], 0);
    // Without this, two empty digests would pass the comparison below.
    EXPECT_STRNE(a.m_szPwdDigest, "");
    EXPECT_STREQ(a.m_szPwdDigest, b.m_szPwdDigest);
}

TEST(PindroPasswordTest, PasswordNotStartingWithLetterOrDigitClearsTheDigest) {
    const char* const kPasswords[] = {"", " secret", "!secret", "-x", "\xc3\xa9t\xc3\xa9", "\tx"};
    for (const char* p : kPasswords) {
        SCOPED_TRACE(std::string("password \"") + p + "\"");
        PindroDdns client;
        std::string good = "secret";
        // A digest is set first, so the empty result has to come from the second call.
        client.update_pindro_pwd(&good[0], 6);
        ASSERT_STRNE(client.m_szPwdDigest, "");
        std::string pw = p;
        client.update_pindro_pwd(&pw[0], static_cast<int>(pw.size()));
        // The whole array is compared, so digits left behind the first zero would show too.
        EXPECT_EQ(std::string(client.m_szPwdDigest, sizeof(client.m_szPwdDigest)),
                  std::string(sizeof(client.m_szPwdDigest), '\0'));
    }
}

TEST(PindroRequestTest, GoldenRequests) {
    const std::string kDigest = "1b3c76a46098d077815dcb8a3d3efd93f8af0192";  // "secret"
    struct {
        const char* name;
        const char* user;
        const char* password;
        bool setPort;
        int port;
        const char* ip;
        std::string query;
    } const kCases[] = {
        {"defaults: port 80, no serial number", "alice", "secret", false, 0, "203.0.113.7",
         "hostname=cam.example.org&username=alice&password=" + kDigest +
             "&ip=203.0.113.7&serialno=&port=80"},
        {"port set", "alice", "secret", true, 8080, "198.51.100.1",
         "hostname=cam.example.org&username=alice&password=" + kDigest +
             "&ip=198.51.100.1&serialno=&port=8080"},
        {"negative port", "alice", "secret", true, -1, "198.51.100.1",
         "hostname=cam.example.org&username=alice&password=" + kDigest +
             "&ip=198.51.100.1&serialno=&port=-1"},
        {"empty user", "", "secret", false, 0, "203.0.113.7",
         "hostname=cam.example.org&username=&password=" + kDigest +
             "&ip=203.0.113.7&serialno=&port=80"},
        {"user name with reserved bytes", "a&ip=1 b", "secret", false, 0, "203.0.113.7",
         "hostname=cam.example.org&username=a%26ip%3D1%20b&password=" + kDigest +
             "&ip=203.0.113.7&serialno=&port=80"},
        {"digest cleared by punctuation", "alice", "#secret", false, 0, "203.0.113.7",
         "hostname=cam.example.org&username=alice&password=&ip=203.0.113.7&serialno=&port=80"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PindroDdns client;
        ASSERT_EQ(client.BaseDdns::Start(60, c.user, c.password, "cam.example.org"), 1);
        client.update_pindro_pwd(client.m_szPassword, 0);
        if (c.setPort) client.SetHttpPort(c.port);
        EXPECT_EQ(client.GetCmd(c.ip),
                  "GET /update-dns?" + c.query + " HTTP/1.1\r\nHost:update.pindro.com\r\n\r\n");
    }
}

// Looks at a client that was never started, so these are the values it has from construction. The
// host is the one in the Host header of the requests above.
TEST(PindroRequestTest, ConnectsToTheHostItNames) {
    PindroDdns client;
    EXPECT_EQ(client.GetServerUrl(), "update.pindro.com");
    EXPECT_EQ(client.m_nHttpPort, 80);
    EXPECT_STREQ(client.m_szSerialNo, "");
    EXPECT_STREQ(client.m_szPwdDigest, "");
}

}  // namespace
