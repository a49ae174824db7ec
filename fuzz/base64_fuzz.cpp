// SPDX-License-Identifier: Apache-2.0
// The Base64 decoder over arbitrary texts and output capacities, and the encoder's round trip.
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    FuzzInput in(data, size);
    unsigned cap = (static_cast<unsigned>(in.Byte()) << 8 | in.Byte()) % 2048;
    std::string text = in.Text(4096);

    // An output of exactly the capacity, so a write at or past it is caught.
    std::vector<unsigned char> out(cap);
    unsigned written = LS_BASE64_Decode(text.c_str(), cap > 0 ? out.data() : nullptr, cap);
    FUZZ_CHECK(written <= cap);
    unsigned predicted = LS_BASE64_CalDecodedDataLen(text.c_str());
    FUZZ_CHECK(predicted <= 3 * (text.size() / 4));

    // Whatever is left: encode, then decode back to the same bytes.
    std::string bytes = in.Rest();
    unsigned len = static_cast<unsigned>(bytes.size());
    unsigned encodedLen = LS_BASE64_CalEncodedDataLen(len);
    std::vector<char> encoded(encodedLen + 1);
    unsigned n = LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(bytes.data()), len,
                                  encoded.data(), encodedLen + 1);
    FUZZ_CHECK(n == encodedLen && encoded[encodedLen] == '\0');
    FUZZ_CHECK(LS_BASE64_CalDecodedDataLen(encoded.data()) == len);
    std::vector<unsigned char> back(len + 1);
    FUZZ_CHECK(LS_BASE64_Decode(encoded.data(), back.data(), len) == len);
    FUZZ_CHECK(len == 0 || memcmp(back.data(), bytes.data(), len) == 0);
    return 0;
}
