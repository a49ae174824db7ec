// SPDX-License-Identifier: Apache-2.0
// The utility-library stand-in: its MD5 against the RFC 1321 test suite, whole and in pieces,
// and what reaches standard error without a sink.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "utillib.h"

namespace {

// Checks the MD5 functions and the log output of the utility library. Md5Hex drives one context
// through init, update and final, feeding the data in chunks, so each known digest can be compared
// for several ways of splitting the same input. The log test changes the process-wide level step
// by step, captures standard error around four prints and looks for each text in it. Its steps run
// in order, because the first relies on no level having been set before.
std::string Md5Hex(const std::string& data, size_t piece) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    // Empty data skips the loop, so the digest then comes from init and final alone. A piece of 0
    // would never advance.
    for (size_t at = 0; at < data.size(); at += piece) {
        // The last piece is only what is left: 80 bytes in pieces of 7 make eleven full updates
        // and one of 3.
        size_t n = data.size() - at < piece ? data.size() - at : piece;
        MD5Update(&ctx, reinterpret_cast<const uint8_t*>(data.data() + at), n);
    }
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &ctx);
    char hex[2 * MD5_DIGEST_LENGTH + 1];
    // Each call writes two digits and a NUL; the next call overwrites that NUL, and the last one
    // ends the string at index 32.
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

TEST(UtillibMd5, RfcTestSuiteWholeAndInPieces) {
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Lengths at which the padding takes one block or two.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    // Pieces that meet the 64-byte block at every kind of boundary.
    const size_t pieces[] = {1, 7, 55, 56, 63, 64, 65, 1000};
    // The longest input has 1000 bytes, so the piece of 1000 passes every non-empty case in a
    // single update.
    for (const auto& c : cases) {
        for (size_t piece : pieces) {
            SCOPED_TRACE(std::to_string(c.data.size()) + " bytes in pieces of " +
                         std::to_string(piece));
            EXPECT_EQ(c.digest, Md5Hex(c.data, piece));
        }
    }
}

TEST(UtillibLog, StandardErrorShowsDebugOnlyWhenAsked) {
    UTILLIB_SetLogSink(nullptr, nullptr);
    struct Step {
        int level;  // UTILLIB_SetLogLevel before the step; -1: the default
        bool debugShown;
        bool infoShown;
    };
    // The default comes first, while the level is still untouched. The last step sets INFO
    // explicitly and expects the same output as the default.
    const Step steps[] = {{-1, false, true},
                          {UTILLIB_LOG_DEBUG, true, true},
                          {UTILLIB_LOG_WARN, false, false},
                          {UTILLIB_LOG_INFO, false, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE("level " + std::to_string(step.level));
        if (step.level >= 0) UTILLIB_SetLogLevel(step.level);
        testing::internal::CaptureStderr();
        UTILLIB_SDK_DebugPrint("request dump\r\nHost: x", "file", 1, "func");
        UTILLIB_SDK_InfoPrint("an info line", "file", 2, "func");
        UTILLIB_SDK_WarnPrint("a warning line", "file", 3, "func");
        UTILLIB_ErrorPrint("ASSERT", "file", 4, "func");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(step.debugShown, err.find("request dump") != std::string::npos) << err;
        EXPECT_EQ(step.infoShown, err.find("an info line") != std::string::npos) << err;
        // Warnings and asserts must appear at every step, even at the WARN level that hides the
        // info line.
        EXPECT_NE(std::string::npos, err.find("a warning line")) << err;
        EXPECT_NE(std::string::npos, err.find("ASSERT")) << err;
    }
    // The level outlives the test, so it is put back to INFO for whatever runs later in the
    // process.
    UTILLIB_SetLogLevel(UTILLIB_LOG_INFO);
}

}  // namespace
