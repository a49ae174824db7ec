// SPDX-License-Identifier: Apache-2.0
// Faults found by fuzzing, kept as plain tests next to their replayed inputs.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "ddns_worker.h"
#include "test_text.h"

namespace {

// A shift anywhere in the int range wraps like its remainder, without overflowing the index.
TEST(CaesarcodeRegression, ExtremeShiftsWrapLikeTheirRemainder) {
    const std::string text = "AZaz09+/=";
    for (int shift : {INT_MAX, INT_MAX - 1, INT_MIN, INT_MIN + 1, -1, -65, 65 * 1000 + 3}) {
        SCOPED_TRACE(shift);
        EXPECT_EQ(Scrambled(text, shift % 65), Scrambled(text, shift));
    }
    EXPECT_EQ("=YZ-8", Scrambled("AZa/9", -1));
}

// A password with a blank or "&" in a query used to be masked only up to that character, and
// its rest reached the debug log.
TEST(MaskCredentialsRegression, ClientPasswordInTheQueryIsMaskedWhole) {
    for (const char* password : {"Kx7v Pq2WzR", "Kx7v&Pq2WzR", "Kx7vPq2WzR"}) {
        SCOPED_TRACE(password);
        std::string request = std::string("GET /dns?hostname=h&username=u&password=") + password +
                              " HTTP/1.1\r\nHost: www.tirvo.com\r\n\r\n";
        std::string masked = MaskCredentials(request, password);
        EXPECT_EQ(std::string::npos, masked.find("Pq2Wz")) << masked;
        EXPECT_EQ(
            "GET /dns?hostname=h&username=u&password=**** HTTP/1.1\r\nHost: www.tirvo.com\r\n\r\n",
            masked);
    }
    // Without the secret the value ends at the first blank, as before.
    EXPECT_EQ("GET /?password=**** x HTTP/1.0", MaskCredentials("GET /?password=ab x HTTP/1.0"));
}

}  // namespace
