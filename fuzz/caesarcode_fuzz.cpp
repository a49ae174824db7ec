// SPDX-License-Identifier: Apache-2.0
// The Gravon scramble over arbitrary texts and shifts, in place: the length stays, characters
// of the 65-character alphabet stay in it ("+" and "/" then written as "-" and "_"), every
// other character stays as it was.
#include <string.h>

#include <string>
#include <vector>

#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "fuzz_input.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

bool InAlphabet(char c) { return c != '\0' && strchr(kAlphabet, c) != nullptr; }

void Check(const std::string& before, const std::vector<char>& after) {
    FUZZ_CHECK(strlen(after.data()) == before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        char c = after[i];
        if (InAlphabet(before[i])) {
            FUZZ_CHECK(c != '+' && c != '/');
            FUZZ_CHECK(InAlphabet(c) || c == '-' || c == '_');
        } else {
            FUZZ_CHECK(c == before[i]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    FuzzInput in(data, size);
    int shift = in.Int32();
    bool easy = in.Byte() & 1;
    std::string text = in.Text(0);
    // Exactly the text and its NUL, so a write past the end is caught.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    if (easy) {
        EasyGravonDdns client;
        FUZZ_CHECK(client.Caesarcode(buf.data(), shift) == 1);
    } else {
        DynamicGravonDdns client;
        FUZZ_CHECK(client.Caesarcode(buf.data(), shift) == 1);
    }
    Check(text, buf);
    return 0;
}
