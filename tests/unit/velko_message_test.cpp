// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "ddns.h"
#include "log_capture.h"
#include "test_text.h"
#include "velko_ddns.h"
#include "velko_reply.h"

namespace {

// A text whose every position differs from its neighbours, so a cut one byte off shows.
std::string Pattern(size_t n) {
    // The array's size counts its NUL, hence the minus 1. The 36 characters repeat: Pattern(64)
    // ends in '1' at index 63, and the next character would be '2', so a field one byte too long
    // or short differs.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kChars[i % (sizeof(kChars) - 1)];
    return s;
}

std::string Spaces(size_t n) { return std::string(n, ' '); }

// Stores the account without starting a worker.
void SetAccount(VelkoDdns& client, const std::string& user, const std::string& password,
                const std::string& host) {
    // The qualified name calls the base class's Start directly, bypassing any override. A failed
    // ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(client.BaseDdns::Start(60, user.c_str(), password.c_str(), host.c_str()), 1);
}

// The explicit length keeps NUL bytes, with which the message begins; len must not exceed the
// buffer.
std::string Message(const VelkoDdns& client, size_t len) {
    return std::string(reinterpret_cast<const char*>(client.m_byMsg), len);
}

TEST(VelkoRequestTest, RequestBytes) {
    // Byte 2, 0x7F, is QR 0, OPCODE 15 and USERCODE 7; byte 3, 0x40, is Z 4 and RCODE 0. The ID is
    // 0.
    const std::string kHeader = Bytes({0x00, 0x00, 0x7F, 0x40});
    const std::string kFiller = Spaces(32);
    struct Case {
        const char* name;
        std::string host;
        std::string password;
        std::string domainField;  // the 64 bytes at offset 4
        std::string keyField;     // the 16 bytes at offset 68
    };
    // Each field is padded with spaces or cut, never terminated: a 64-character host leaves no
    // separator before the key field at offset 68.
    const std::vector<Case> kCases = {
        {"four-character host, two-character password", "cam1", "pw", "cam1" + Spaces(60),
         "pw" + Spaces(14)},
        {"64-character host fills the field", Pattern(64), "pw", Pattern(64), "pw" + Spaces(14)},
        {"70-character host is cut to 64", Pattern(70), "pw", Pattern(64), "pw" + Spaces(14)},
        {"20-character password is cut to 16", "cam1", Pattern(20), "cam1" + Spaces(60),
         Pattern(16)},
        {"16-character password fills the field", "cam1", Pattern(16), "cam1" + Spaces(60),
         Pattern(16)},
        {"empty password is all spaces", "cam1", "", "cam1" + Spaces(60), Spaces(16)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VelkoDdns client;
        SetAccount(client, "alice", c.password, c.host);
        // Left-overs of an earlier reply must not leak into the header bits or the tail.
        memset(client.m_byMsg, 0xFF, sizeof(client.m_byMsg));
        // The 116 bytes are 4 of header, 64 of host, 16 of password and 32 of spaces.
        ASSERT_EQ(client.GetCmd(), 116);
        const std::string want = kHeader + c.domainField + c.keyField + kFiller;
        ASSERT_EQ(want.size(), 116u);
        EXPECT_EQ(Message(client, 116), want);
        // The buffer was filled with 0xFF, so a zero here can only have been written by GetCmd.
        for (size_t i = 116; i < sizeof(client.m_byMsg); ++i) {
            ASSERT_EQ(client.m_byMsg[i], 0) << "byte " << i;
        }
    }
}

TEST(VelkoRequestTest, UserNameIsNotSent) {
    VelkoDdns client;
    SetAccount(client, "uniqueuser", "pw", "cam1");
    client.GetCmd();
    // The search covers all 116 bytes; the NULs at the start of the header do not end it, as they
    // would end a C string search.
    EXPECT_EQ(Message(client, 116).find("uniqueuser"), std::string::npos);
}

TEST(VelkoHeaderTest, SettersOrTheirLowBitsIntoPlace) {
    VelkoDdns client;
    // The setters other than setID only add bits, so the buffer must start from zero.
    memset(client.m_byMsg, 0, sizeof(client.m_byMsg));
    client.setID(0xABCD);
    // Values wider than their fields: only the low bits count.
    client.setQR(3);
    client.setOPCODE(0x1A);
    client.setUSERCODE(0xD);
    client.setZ(0xE);
    // 0x1A keeps its low four bits, 0xA, and 0xD its low three, 5: byte 2 is 0x80 | 0x50 | 0x05 =
    // 0xD5. Z 0xE keeps 6, which shifted by four gives 0x60.
    EXPECT_EQ(Message(client, 4), Bytes({0xAB, 0xCD, 0x80 | (0xA << 3) | 0x5, 0x60}));
    // OR, not assign: a second value adds its bits to the first.
    client.setOPCODE(0x5);
    client.setZ(0x1);
    // OPCODE 0xA | 0x5 is 0xF, while QR and USERCODE stay as they were. In byte 3, Z 6 | 1 is 7,
    // giving 0x70.
    EXPECT_EQ(client.m_byMsg[2], 0x80 | (0xF << 3) | 0x5);
    EXPECT_EQ(client.m_byMsg[3], 0x70);
    // The ID is stored, not ORed.
    client.setID(0x0102);
    // ORed onto the earlier 0xABCD, the new ID would read 0xABCF.
    EXPECT_EQ(Message(client, 2), Bytes({0x01, 0x02}));
}

TEST(VelkoHeaderTest, GettersReadEachField) {
    struct Case {
        std::string header;
        int id, qr, opcode, usercode, z, rcode;
    };
    // In the second case 0xAD is binary 1 0101 101, so QR 1, OPCODE 5, USERCODE 5; 0x5B is 0 101
    // 1011, so Z 5 and RCODE 11. In the third, Z is 7 and not 15, because the top bit of byte 3
    // belongs to no field.
    const Case kCases[] = {
        {Bytes({0x00, 0x00, 0x7F, 0x40}), 0, 0, 15, 7, 4, 0},
        {Bytes({0x12, 0x34, 0xAD, 0x5B}), 0x1234, 1, 5, 5, 5, 11},
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 65535, 1, 15, 7, 7, 15},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.header));
        VelkoDdns client;
        memcpy(client.m_byMsg, c.header.data(), 4);
        EXPECT_EQ(client.getID(), c.id);
        EXPECT_EQ(client.getQR(), c.qr);
        EXPECT_EQ(client.getOPCODE(), c.opcode);
        EXPECT_EQ(client.getUSERCODE(), c.usercode);
        EXPECT_EQ(client.getZ(), c.z);
        EXPECT_EQ(client.getRCODE(), c.rcode);
    }
}

TEST(VelkoHeaderTest, SetStringCutsAtTheFieldAndTheBuffer) {
    VelkoDdns client;
    memset(client.m_byMsg, 0, sizeof(client.m_byMsg));
    char text[] = "abcdefgh";
    // The arguments are offset, field length and text. Five of the eight characters are stored,
    // and the byte after the field, at 15, stays zero.
    client.setString(10, 5, text);
    EXPECT_EQ(Message(client, 16), std::string(10, '\0') + "abcde" + std::string(1, '\0'));
    // A field running past the end of the buffer stops with it.
    client.setString(1020, 16, text);
    // From offset 1020 only four bytes remain up to 1024, so four characters are stored although
    // the field asks for 16.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(client.m_byMsg) + 1020, 4), "abcd");
    // The capture must exist before the two calls with offsets outside the buffer, each of which
    // has to log one assert.
    LogCapture cap;
    client.setString(-1, 4, text);
    client.setString(1025, 4, text);
    EXPECT_EQ(cap.Count("ASSERT", UTILLIB_LOG_ASSERT), 2) << cap.Dump();
}

TEST(VelkoReplyTest, ProcResponseOverTheFirstFourBytes) {
    struct Case {
        const char* name;
        std::string datagram;  // stored from byte 0 of a cleared buffer
        int want;
    };
    // A reply counts only with QR 1, OPCODE 15 and Z 4, that is 0xF8 and 0x40 with USERCODE and
    // RCODE zero; then the RCODE is the result. Otherwise it is -1, even when an RCODE is present,
    // as in the "Z 0" case with 0x03.
    const Case kCases[] = {
        {"accepted, RCODE 0", Bytes({0x00, 0x00, 0xF8, 0x40}), 0},
        {"any ID and USERCODE", Bytes({0xBE, 0xEF, 0xFF, 0x40}), 0},
        {"USERCODE 3", Bytes({0x00, 0x07, 0xFB, 0x40}), 0},
        {"bit 7 of byte 3 is not looked at", Bytes({0x00, 0x00, 0xF8, 0xC0}), 0},
        {"RCODE 1", Bytes({0x00, 0x00, 0xF8, 0x41}), 1},
        {"RCODE 3", Bytes({0x00, 0x00, 0xF8, 0x43}), 3},
        {"RCODE 5", Bytes({0x00, 0x00, 0xF8, 0x45}), 5},
        {"RCODE 15 is passed on", Bytes({0x00, 0x00, 0xF8, 0x4F}), 15},
        {"Z 0", Bytes({0x00, 0x00, 0xF8, 0x03}), -1},
        {"Z 7", Bytes({0x00, 0x00, 0xF8, 0x70}), -1},
        {"OPCODE 14", Bytes({0x00, 0x00, 0xF0, 0x40}), -1},
        {"the request's own echo, QR 0", Bytes({0x00, 0x00, 0x7F, 0x40}), -1},
        {"one-byte datagram", Bytes({0xFF}), -1},
        {"longer reply, only the header counts",
         Bytes({0x00, 0x00, 0xF8, 0x43}) + "cam1" + Spaces(60), 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VelkoDdns client;
        memset(client.m_byMsg, 0, sizeof(client.m_byMsg));
        // For the one-byte datagram, bytes 2 and 3 keep the zeros of the cleared buffer, so QR
        // reads 0 and the result is -1.
        memcpy(client.m_byMsg, c.datagram.data(), c.datagram.size());
        EXPECT_EQ(client.ProcResponse(static_cast<int>(c.datagram.size())), c.want);
        // The length argument has no say.
        EXPECT_EQ(client.ProcResponse(0), c.want);
    }
}

TEST(VelkoReplyTest, PollOutcomeGivesTheResultAndWhetherTheFallBackRuns) {
    struct Case {
        int poll;
        int result;
        bool fallBack;
    };
    // Codes 1, 3 and 5 are final answers and stop the fall-back, as does success. Codes 2, 4 and
    // 15 are refusals that still let it run, and so does every negative outcome, which counts as
    // no reply.
    const Case cases[] = {
        {0, DDNS_RESULT_UPDATED, false},  {1, DDNS_RESULT_REFUSED, false},
        {2, DDNS_RESULT_REFUSED, true},   {3, DDNS_RESULT_HOST, false},
        {4, DDNS_RESULT_REFUSED, true},   {5, DDNS_RESULT_AUTH, false},
        {15, DDNS_RESULT_REFUSED, true},  {-1, DDNS_RESULT_NO_REPLY, true},
        {-2, DDNS_RESULT_NO_REPLY, true}, {-3, DDNS_RESULT_NO_REPLY, true},
        {-4, DDNS_RESULT_NO_REPLY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poll);
        // Comparing the names rather than the numbers makes a failure print readable results.
        EXPECT_STREQ(DDNS_ResultName(c.result), DDNS_ResultName(VelkoPollResult(c.poll)));
        EXPECT_EQ(c.fallBack, VelkoNeedsFallBack(c.poll));
    }
}

TEST(VelkoFallbackTest, LongHostAndCredential) {
    VelkoDdns client;
    const std::string user = Pattern(63), password = Pattern(63);
    SetAccount(client, user, password, Pattern(300));
    const std::string credential = user + ":" + password;
    char auth[512] = {0};
    LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(credential.data()),
                     static_cast<unsigned int>(credential.size()), auth, sizeof(auth));
    // 63 + 1 + 63 characters are 127 bytes; Base64 turns each started group of three into four
    // characters, and 43 groups give 172.
    ASSERT_EQ(strlen(auth), 172u);
    // The 300-character host is cut to 255. Pattern holds only letters and digits, so nothing in
    // it needs escaping.
    const std::string want = "GET /nic/update?system=dyndns&hostname=" + Pattern(255) +
                             "&myip=&wildcard=OFF&mx=NO&backmx=NO&offline=NO HTTP/1.0\r\n"
                             "Host: members.dyndns.org\r\n"
                             "Authorization: Basic " +
                             std::string(auth) +
                             "\r\n"
                             "User-Agent: DDNS-Velko-5.0.0\r\n"
                             "\r\n";
    EXPECT_EQ(client.GetCmd(""), want);
}

TEST(VelkoFallbackTest, OrdinaryAccountLiteral) {
    VelkoDdns client;
    SetAccount(client, "alice", "s3cret", "cam.example.org");
    // The expected credential is a literal here, so this check does not depend on LS_BASE64_Encode
    // as the one above does.
    EXPECT_EQ(client.GetCmd(""),
              "GET /nic/update?system=dyndns&hostname=cam.example.org&myip=&wildcard=OFF&mx=NO"
              "&backmx=NO&offline=NO HTTP/1.0\r\n"
              "Host: members.dyndns.org\r\n"
              "Authorization: Basic YWxpY2U6czNjcmV0\r\n"
              "User-Agent: DDNS-Velko-5.0.0\r\n"
              "\r\n");
    // The address argument is not used: the server takes the one the request comes from.
    EXPECT_EQ(client.GetCmd("203.0.113.7"), client.GetCmd(""));
    // A host name cannot reshape the query or the request line.
    SetAccount(client, "alice", "s3cret", "cam&myip=1.2.3.4 x");
    // rfind with position 0 matches only at the start, so this is a prefix check. The '&', '=' and
    // space of the host become %26, %3D and %20, leaving the real, empty myip parameter as the
    // only one.
    EXPECT_EQ(0u, client.GetCmd("").rfind(
                      "GET /nic/update?system=dyndns&hostname=cam%26myip%3D1.2.3.4%20x&myip=&", 0));
}

}  // namespace
