// SPDX-License-Identifier: Apache-2.0
// StringToUll over arbitrary texts: accepted exactly when the text is binary digits that fit
// in 64 bits, with the value they spell; 0 otherwise.
#include <string.h>

#include <string>

#include "PFHelper.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();
    unsigned long long value = 12345;
    int result = CPFHelper::StringToUll(s, value);

    size_t n = strlen(s);
    bool binary = n <= 64 && strspn(s, "01") == n;
    unsigned long long want = 0;
    for (size_t i = 0; binary && i < n; ++i) want = (want << 1) | static_cast<unsigned>(s[i] - '0');
    FUZZ_CHECK(result == (binary ? 1 : 0));
    FUZZ_CHECK(value == (binary ? want : 0));
    return 0;
}
