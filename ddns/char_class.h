// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_CHAR_CLASS_H
#define DDNS_CHAR_CLASS_H

// Internal: the character classes the text, reply and request units read by.

#include <ctype.h>

inline bool IsAlnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }
inline bool IsDigit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }
// Letters and digits of ASCII only, whatever the locale: no escape changes them.
inline bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// A blank or a line end.
inline bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

#endif
