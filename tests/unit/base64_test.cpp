// SPDX-License-Identifier: Apache-2.0
#include "base64.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Checks the Base64 encoder, the decoder and their two length calculators against fixed texts.
// Most tests fill an output buffer with one pattern byte, call the codec with a capacity, then
// compare the returned count, the bytes written and the bytes after them, which must still hold
// the pattern. The decoder reports incomplete text on stderr, so the tests of its warnings capture
// that stream around the call. The tests share constants and a helper but no changing state.
const unsigned char kFill = 0xA5;  // marks bytes the codec must not touch

// Both sides are measured with strlen, so a plain text with a NUL byte inside cannot stand here;
// such input goes through EncodeAll.
struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// The extra byte is room for the terminating NUL. The result is cut at the returned count, so the
// NUL is not part of it.
std::string EncodeAll(const std::vector<unsigned char>& in) {
    std::vector<char> out(LS_BASE64_CalEncodedDataLen(in.size()) + 1, 'x');
    unsigned int n = LS_BASE64_Encode(in.data(), in.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

TEST(Base64Test, EncodesRfcVectorsWithTerminatingNul) {
    for (const Vector& v : kRfcVectors) {
        SCOPED_TRACE(std::string("plain \"") + v.plain + "\"");
        const size_t len = strlen(v.plain);
        unsigned char out[32];
        memset(out, kFill, sizeof(out));
        unsigned int n = LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(v.plain), len,
                                          reinterpret_cast<char*>(out), sizeof(out));
        EXPECT_EQ(n, strlen(v.encoded));
        EXPECT_EQ(LS_BASE64_CalEncodedDataLen(len), strlen(v.encoded));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), v.encoded);
        // For "foobar" n is 8: out[8] holds the NUL, which the count leaves out, and out[9] is
        // untouched.
        EXPECT_EQ(out[n], '\0');
        EXPECT_EQ(out[n + 1], kFill);
    }
}

TEST(Base64Test, DecodesRfcVectorsWithoutNul) {
    for (const Vector& v : kRfcVectors) {
        SCOPED_TRACE(std::string("text \"") + v.encoded + "\"");
        const size_t len = strlen(v.plain);
        unsigned char out[32];
        memset(out, kFill, sizeof(out));
        testing::internal::CaptureStderr();
        unsigned int n = LS_BASE64_Decode(v.encoded, out, sizeof(out));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(n, len);
        EXPECT_EQ(LS_BASE64_CalDecodedDataLen(v.encoded), len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), v.plain);
        // The decoder adds no NUL, so a caller must take the length from the returned count.
        EXPECT_EQ(out[n], kFill);
    }
}

TEST(Base64Test, UsesTheStandardAlphabetForHighValues) {
    // 0xFB 0xFF 0xBF is 62 63 62 63: the two last alphabet characters.
    EXPECT_EQ(EncodeAll({0xFB, 0xFF, 0xBF}), "+/+/");
    // The bits split into 0, 15, 60 and 16, which are A, P, 8 and Q.
    EXPECT_EQ(EncodeAll({0x00, 0xFF, 0x10}), "AP8Q");  // NUL bytes are data, not an end
    EXPECT_EQ(EncodeAll({0x00}), "AA==");
}

TEST(Base64Test, EveryByteValueSurvivesARoundTrip) {
    std::vector<unsigned char> in(256);
    for (int i = 0; i < 256; ++i) in[i] = static_cast<unsigned char>(i);
    std::string text = EncodeAll(in);
    ASSERT_EQ(text.size(), LS_BASE64_CalEncodedDataLen(256));
    // 256 bytes are 85 whole groups and one byte, so the text ends in two pads. The buffer is
    // larger than needed, so that the count comes from the text and not from the capacity.
    std::vector<unsigned char> back(300, kFill);
    EXPECT_EQ(LS_BASE64_Decode(text.c_str(), back.data(), back.size()), 256u);
    back.resize(256);
    EXPECT_EQ(back, in);
}

TEST(Base64Test, CapacityOfExactlyTheEncodedLengthLeavesNoNul) {
    for (const Vector& v : kRfcVectors) {
        const size_t textLen = strlen(v.encoded);
        // An empty text would mean capacity 0, which the zero input test covers.
        if (textLen == 0) continue;
        SCOPED_TRACE(v.encoded);
        char out[32];
        memset(out, kFill, sizeof(out));
        unsigned int n = LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(v.plain),
                                          strlen(v.plain), out, textLen);
        // The count is the same as with room for the NUL, so a count equal to the capacity means
        // the text is not terminated.
        EXPECT_EQ(n, textLen);
        EXPECT_EQ(std::string(out, textLen), v.encoded);
        EXPECT_EQ(static_cast<unsigned char>(out[textLen]), kFill);
    }
}

TEST(Base64Test, EncoderNeverWritesAtOrPastTheCapacity) {
    for (const Vector& v : kRfcVectors) {
        const size_t textLen = strlen(v.encoded);
        // For "foobar" the capacities run from 0 to 7. How much of the text is written is left
        // open; the limit is not.
        for (unsigned int cap = 0; cap < textLen; ++cap) {
            SCOPED_TRACE(std::string(v.encoded) + " cap " + std::to_string(cap));
            unsigned char out[32];
            memset(out, kFill, sizeof(out));
            unsigned int n = LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(v.plain),
                                              strlen(v.plain), reinterpret_cast<char*>(out), cap);
            EXPECT_LE(n, cap);
            for (size_t i = cap; i < sizeof(out); ++i) ASSERT_EQ(out[i], kFill) << "byte " << i;
        }
    }
}

TEST(Base64Test, ZeroInputWritesOnlyTheNulWhereThereIsRoom) {
    const unsigned char in[] = {'x'};
    char out[4];
    memset(out, kFill, sizeof(out));
    EXPECT_EQ(LS_BASE64_Encode(in, 0, out, 1), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(static_cast<unsigned char>(out[1]), kFill);

    // The first call wrote a NUL to out[0], so the pattern must be restored before the next one.
    memset(out, kFill, sizeof(out));
    EXPECT_EQ(LS_BASE64_Encode(in, 0, out, 0), 0u);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), kFill);
}

// The terminating NUL is not counted: 127 bytes make 42 whole groups and a part of one, so 43 * 4
// = 172.
TEST(Base64Test, CalEncodedDataLenRoundsUpToWholeGroups) {
    const unsigned int kCases[][2] = {{0, 0}, {1, 4}, {2, 4},  {3, 4},     {4, 8},
                                      {5, 8}, {6, 8}, {7, 12}, {127, 172}, {3000, 4000}};
    for (const auto& c : kCases) {
        EXPECT_EQ(LS_BASE64_CalEncodedDataLen(c[0]), c[1]) << "length " << c[0];
    }
}

struct DecodeCase {
    const char* name;
    const char* text;
    std::vector<unsigned char> bytes;
    bool warns;
};

// "Zm=v" has the values 25, 38, 0 and 47, which make 0x66 0x60 0x2F; its one pad takes off the
// last byte. "Zm*v" makes the same three bytes and keeps them, because "*" is no pad. In "Zm9vYg="
// the missing eighth character counts as zero and the one pad leaves two bytes, 'b' and 0x00.
TEST(Base64Test, DecodesGroupsByTheirPaddingAndWarnsOnIncompleteText) {
    const DecodeCase kCases[] = {
        {"one pad gives two bytes", "Zm8=", {'f', 'o'}, false},
        {"two pads give one byte", "Zg==", {'f'}, false},
        {"a pad counts wherever it stands", "Zm=v", {0x66, 0x60}, false},
        {"three pads give nothing", "Z===", {}, false},
        {"four pads give nothing", "====", {}, false},
        {"foreign character adds no bits", "Zm*v", {0x66, 0x60, 0x2F}, false},
        {"short last group counts missing characters as zero",
         "Zm9vYm",
         {'f', 'o', 'o', 0x62, 0x60, 0x00},
         true},
        {"seven characters", "Zm9vYg=", {'f', 'o', 'o', 'b', 0x00}, true},
    };
    for (const DecodeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        unsigned char out[16];
        memset(out, kFill, sizeof(out));
        testing::internal::CaptureStderr();
        unsigned int n = LS_BASE64_Decode(c.text, out, sizeof(out));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::vector<unsigned char>(out, out + n), c.bytes);
        EXPECT_EQ(out[n], kFill);
        // The warning gives the length of the whole text, not of its last group: 6 for "Zm9vYm".
        std::string expected =
            c.warns ? "incomplete data, len: " + std::to_string(strlen(c.text)) + "\n" : "";
        EXPECT_EQ(err, expected);
    }
}

TEST(Base64Test, DecodeOfEmptyTextOrZeroCapacityWritesNothing) {
    unsigned char out[4];
    memset(out, kFill, sizeof(out));
    testing::internal::CaptureStderr();
    EXPECT_EQ(LS_BASE64_Decode("", out, sizeof(out)), 0u);
    EXPECT_EQ(LS_BASE64_Decode("Zm9v", out, 0), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One check serves both calls, since neither may write.
    for (unsigned char b : out) EXPECT_EQ(b, kFill);
}

TEST(Base64Test, DecoderStopsAtTheCapacity) {
    for (unsigned int cap = 1; cap < 6; ++cap) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        unsigned char out[8];
        memset(out, kFill, sizeof(out));
        unsigned int n = LS_BASE64_Decode("Zm9vYmFy", out, cap);
        EXPECT_LE(n, cap);
        if (cap >= 3) {
            EXPECT_GE(n, 3u);  // the first group always fits
        }
        // All six bytes never fit here. Whether a group that fits in part is written is left open,
        // but what is written must be a correct beginning of the plain text.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), std::string("foobar", n));
        for (size_t i = cap; i < sizeof(out); ++i) ASSERT_EQ(out[i], kFill) << "byte " << i;
    }
}

// The expected values follow whole groups times three, less the trailing pads, and not below zero:
// "Zm9vYg===" has two whole groups, so 6 - 3 = 3, and "====" would be 3 - 4 but gives 0.
TEST(Base64Test, CalDecodedDataLenSubtractsTrailingPadding) {
    struct {
        const char* text;
        unsigned int len;
    } const kCases[] = {
        {"", 0},
        {"=", 0},
        {"Zg==", 1},
        {"Zm8=", 2},
        {"Zm9v", 3},
        {"Zm9vYg==", 4},
        {"====", 0},
        {"Zm9vYm", 3},
        {"Zm9vYg===", 3},  // every trailing "="
                           // counts, not only two
        {"Zm==Zm9v", 6},   // padding that is not at the end does not
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(LS_BASE64_CalDecodedDataLen(c.text), c.len) << "text \"" << c.text << "\"";
    }
}

}  // namespace
