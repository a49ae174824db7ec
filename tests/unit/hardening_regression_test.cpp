// Faults found by fuzzing, kept as plain tests next to their replayed inputs.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "dynamic_gravon_ddns.h"

namespace {

std::string Scrambled(const std::string& text, int shift) {
    DynamicGravonDdns client;
    std::string out = text;
    client.Caesarcode(&out[0], shift);
    return out;
}

// A shift anywhere in the int range wraps like its remainder, without overflowing the index.
TEST(CaesarcodeRegression, ExtremeShiftsWrapLikeTheirRemainder) {
    const std::string text = "AZaz09+/=";
    for (int shift : {INT_MAX, INT_MAX - 1, INT_MIN, INT_MIN + 1, -1, -65, 65 * 1000 + 3}) {
        SCOPED_TRACE(shift);
        EXPECT_EQ(Scrambled(text, shift % 65), Scrambled(text, shift));
    }
    EXPECT_EQ("=YZ-8", Scrambled("AZa/9", -1));
}

}  // namespace
