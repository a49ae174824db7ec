// SPDX-License-Identifier: Apache-2.0
#include "base64.h"

#include <stdio.h>
#include <string.h>

namespace {

// Converts between bytes and base64 text through C functions that keep no state between calls.
// Encoding packs three bytes into a 24-bit group and looks up its four 6-bit pieces in this table;
// decoding goes back through an inverse table built from it at compile time. The two length
// functions let a caller size the buffer first; the encoded length leaves out the NUL, so a
// terminated text needs one byte more.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const unsigned char kInvalid = 0xFF;

struct ReverseMap {
    unsigned char v[256];
    constexpr ReverseMap() : v() {
        for (int i = 0; i < 256; ++i) v[i] = kInvalid;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
};
constexpr ReverseMap kReverse;

}  // namespace

extern "C" {

unsigned int LS_BASE64_CalEncodedDataLen(unsigned int len) {
    return (len / 3) * 4 + (len % 3 != 0 ? 4 : 0);
}

unsigned int LS_BASE64_Encode(const unsigned char* in, unsigned int len, char* out,
                              unsigned int cap) {
    unsigned int pos = 0;
    if (out == nullptr) return 0;
    if (len == 0 || in == nullptr) {
        if (cap >= 1) out[0] = '\0';
        return 0;
    }
    for (unsigned int i = 0; i < len && pos < cap; i += 3) {
        unsigned int group = static_cast<unsigned int>(in[i]) << 16;
        if (i + 1 < len) group |= static_cast<unsigned int>(in[i + 1]) << 8;
        if (i + 2 < len) group |= in[i + 2];
        for (int shift = 18; shift >= 0 && pos < cap; shift -= 6) {
            out[pos++] = kAlphabet[(group >> shift) & 0x3F];
        }
    }
    // A short last group was padded with zero bits, so the single byte 0x41 stands as QQAA here;
    // its last 3 - 1 = 2 characters are overwritten to give QQ==.
    if (len % 3 != 0) {
        unsigned int full = LS_BASE64_CalEncodedDataLen(len);
        for (unsigned int p = full - (3 - len % 3); p < full; ++p) {
            if (p < cap) out[p] = '=';
        }
    }
    if (pos < cap) out[pos] = '\0';
    return pos;
}

unsigned int LS_BASE64_CalDecodedDataLen(const char* text) {
    if (text == nullptr) return 0;
    size_t n = strlen(text);
    size_t pad = 0;
    while (pad < n && text[n - 1 - pad] == '=') ++pad;
    // For QQ== this gives 3, and the two pads bring the result down to 1.
    size_t bytes = (n / 4) * 3;
    return bytes > pad ? static_cast<unsigned int>(bytes - pad) : 0;
}

unsigned int LS_BASE64_Decode(const char* text, unsigned char* out, unsigned int cap) {
    if (text == nullptr) return 0;
    size_t n = strlen(text);
    if (n % 4 != 0) fprintf(stderr, "incomplete data, len: %zu\n", n);
    if (n == 0 || cap == 0 || out == nullptr) return 0;
    unsigned int pos = 0;
    for (size_t i = 0; i < n && pos < cap; i += 4) {
        unsigned int group = 0;
        int pads = 0;
        for (size_t k = 0; k < 4 && i + k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=') ++pads;
            unsigned char v = kReverse.v[c];
            // Valid values stay below 64, so the high bit singles out kInvalid; such a character,
            // '=' included, leaves its six bits zero.
            if ((v & 0x80) == 0) group |= static_cast<unsigned int>(v) << (18 - 6 * k);
        }
        // QUI= has one pad, so its group 0x414200 yields two bytes, 0x41 and 0x42.
        int bytes = pads >= 3 ? 0 : 3 - pads;
        for (int b = 0; b < bytes && pos < cap; ++b) {
            out[pos++] = static_cast<unsigned char>(group >> (16 - 8 * b));
        }
    }
    return pos;
}

}  // extern "C"
