// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_CUSTOM_TEMPLATE_H
#define DDNS_CUSTOM_TEMPLATE_H

// Internal: the custom provider's configuration (ddns_custom_t), its check and the expansion
// of its path. The manager checks a configuration before it takes it; the custom client
// expands the path of the one it was started with.

#include <stddef.h>

#include "ddns_types.h"

// The custom request is built in a buffer of kCustomRequestSize bytes. A path whose expansion
// could be longer than kMaxExpandedPath, with the longest account of the record, is refused
// when it is set: no account can then cut a request short.
const size_t kCustomRequestSize = 4096;
const size_t kMaxExpandedPath = 3072;

// What the placeholders stand for. Texts, never null.
struct CustomFields {
    const char* host;      // %h
    const char* user;      // %u
    const char* password;  // %p
    const char* address4;  // %4
    const char* address6;  // %6
};

// Whether `custom` may be taken: server and path end within their fields; the server is a host
// name (labels of letters, digits and '-', 1 to 63 each, neither beginning nor ending with '-',
// joined by '.'), which an IPv4 address in dotted form also is; the path begins with '/', holds
// only printable ASCII without blanks (nothing that could end the request line or begin a
// header) and only the placeholders %h %u %p %4 %6 %%, and cannot expand beyond
// kMaxExpandedPath; no flag but DDNS_CUSTOM_BASIC_AUTH is set. `size` is not looked at. When
// not, `why` (of `size` bytes) says why, without quoting the path, which may hold a token.
bool CheckCustomProvider(const ddns_custom_t& custom, char* why, size_t size);

// The longest expansion of a path of known placeholders, each field as long as the record and
// the client's fields allow; 0 for a path with an unknown placeholder.
size_t LongestCustomPath(const char* path);

// `path` with its placeholders replaced, into `out` (NUL-terminated): %h %u %p percent-encoded
// as query values (EncodeQueryValue); %4 and %6 as they are when they are address text
// (digits, '.', and for %6 also hexadecimal letters and ':', within their longest length),
// else empty. The length written; -1, and `out` empty, for an unknown placeholder or an
// expansion that does not fit.
int ExpandCustomPath(const char* path, const CustomFields& fields, char* out, size_t size);

#endif
