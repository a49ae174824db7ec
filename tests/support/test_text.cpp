// SPDX-License-Identifier: Apache-2.0
#include "test_text.h"

#include <gtest/gtest.h>

#include "base64.h"
#include "dynamic_gravon_ddns.h"

namespace {

// The alphabet Gravon's Caesarcode shifts over: Base64's and its padding.
const std::string kScrambleAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

}  // namespace

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    // Appending one char at a time keeps zero bytes, which a C string would end at.
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// The code shares the last byte with the Z bits, so it must stay within 0 to 15: 5 gives 0x45.
std::string VelkoReply(int rcode) { return Bytes({0x00, 0x00, 0xF8, 0x40 | rcode}); }

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    size_t a = text.find(from);
    if (a == std::string::npos) return "<no " + from + ">";
    a += from.size();
    size_t b = text.find(to, a);
    if (b == std::string::npos) return "<no " + to + ">";
    return text.substr(a, b - a);
}

std::string Scrambled(const std::string& text, int shift) {
    DynamicGravonDdns client;
    std::string out = text;
    // Caesarcode rewrites the copy in place, so the result keeps the length of the text.
    EXPECT_EQ(1, client.Caesarcode(&out[0], shift));
    return out;
}

std::string Unscrambled(const std::string& text, int shift) {
    const int size = static_cast<int>(kScrambleAlphabet.size());
    std::string out;
    for (char c : text) {
        // These two stand in for '+' and '/' in the request; they must be turned back before the
        // alphabet lookup.
        if (c == '-') c = '+';
        if (c == '_') c = '/';
        size_t j = kScrambleAlphabet.find(c);
        if (j == std::string::npos) return "<not in the alphabet: " + text + ">";
        // The remainder of a negative number is negative, hence the added size: 'A' (0) with shift
        // 3 gives -3, then 62, which is '+'.
        out += kScrambleAlphabet[((static_cast<int>(j) - shift % size) % size + size) % size];
    }
    return out;
}

std::string DecodedOption(const std::string& request, int shift) {
    std::string b64 = Unscrambled(Between(request, "&option=", "  HTTP/1.0"), shift);
    unsigned char out[512];
    // The decoded length goes into the string's constructor, so zero bytes in the option survive.
    unsigned int n = LS_BASE64_Decode(b64.c_str(), out, sizeof(out));
    return std::string(reinterpret_cast<char*>(out), n);
}
