// SPDX-License-Identifier: Apache-2.0
#include "custom_template.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base_ddns.h"
#include "char_class.h"
#include "ddns_text.h"

namespace {

const uint32_t kKnownFlags = DDNS_CUSTOM_BASIC_AUTH;
const size_t kMaxLabel = 63;
// Each byte of an account text may become "%XX".
const size_t kEncodedGrowth = 3;
const size_t kMaxHost = sizeof(BaseDdns::m_szHost) - 1;
const size_t kMaxUser = sizeof(BaseDdns::m_szUser) - 1;
const size_t kMaxPassword = sizeof(BaseDdns::m_szPassword) - 1;
const size_t kMaxAddress4 = INET_ADDRSTRLEN - 1;
const size_t kMaxAddress6 = INET6_ADDRSTRLEN - 1;

// A byte of a request line that ends nothing: printable ASCII, no blank.
bool IsTargetByte(char c) { return c > 0x20 && c < 0x7F; }

bool IsHostName(const char* text) {
    size_t label = 0;
    char last = '.';
    for (const char* p = text;; ++p) {
        if (*p == '.' || *p == '\0') {
            if (label == 0 || label > kMaxLabel || last == '-') return false;
            if (*p == '\0') return true;
            label = 0;
        } else if (IsAsciiAlnum(*p) || (*p == '-' && label > 0)) {
            ++label;
        } else {
            return false;
        }
        last = *p;
    }
}

// Calls `each(letter, placeholder)` for every byte of `path` (placeholder false) and every
// placeholder (its letter, '%' for "%%"); false, having stopped there, at an unknown one.
template <class Each>
bool WalkPath(const char* path, Each&& each) {
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p != '%') {
            each(*p, false);
            continue;
        }
        ++p;
        if (*p == '\0' || strchr("hup46%", *p) == nullptr) return false;
        each(*p, true);
    }
    return true;
}

// The longest text a placeholder stands for.
size_t LongestField(char letter) {
    switch (letter) {
        case 'h':
            return kEncodedGrowth * kMaxHost;
        case 'u':
            return kEncodedGrowth * kMaxUser;
        case 'p':
            return kEncodedGrowth * kMaxPassword;
        case '4':
            return kMaxAddress4;
        case '6':
            return kMaxAddress6;
        default:
            return 1;
    }
}

// `text` when it is an address's text of at most `max` characters of `allowed`, else "": a
// placeholder never brings a byte into the request that could end its line.
const char* AddressText(const char* text, size_t max, const char* allowed) {
    const size_t len = strnlen(text, max + 1);
    return len <= max && strspn(text, allowed) == len ? text : "";
}

}  // namespace

size_t LongestCustomPath(const char* path) {
    size_t longest = 0;
    const bool known = WalkPath(
        path, [&](char c, bool placeholder) { longest += placeholder ? LongestField(c) : 1; });
    return known ? longest : 0;
}

bool CheckCustomProvider(const ddns_custom_t& custom, char* why, size_t size) {
    auto refuse = [&](const char* reason) {
        snprintf(why, size, "%s", reason);
        return false;
    };
    if (memchr(custom.server, '\0', sizeof(custom.server)) == nullptr) {
        return refuse("server without its end");
    }
    if (custom.server[0] == '\0') return refuse("no server");
    if (!IsHostName(custom.server)) {
        return refuse(
            "the server is not a host name (letters, digits and '-', labels of 1 to 63 joined "
            "by '.') or an IPv4 address");
    }
    if (memchr(custom.path, '\0', sizeof(custom.path)) == nullptr) {
        return refuse("path without its end");
    }
    if (custom.path[0] != '/') return refuse("the path does not begin with '/'");
    for (const char* p = custom.path; *p != '\0'; ++p) {
        if (!IsTargetByte(*p)) {
            snprintf(why, size,
                     "the path holds byte 0x%02X at offset %u: only printable ASCII without "
                     "blanks may stand in a request target",
                     static_cast<unsigned int>(static_cast<unsigned char>(*p)),
                     static_cast<unsigned int>(p - custom.path));
            return false;
        }
    }
    if (!WalkPath(custom.path, [](char, bool) {})) {
        return refuse("the path holds an unknown placeholder (known: %h %u %p %4 %6 %%)");
    }
    const size_t longest = LongestCustomPath(custom.path);
    if (longest > kMaxExpandedPath) {
        snprintf(why, size, "the path could expand to %u bytes, more than %u",
                 static_cast<unsigned int>(longest), static_cast<unsigned int>(kMaxExpandedPath));
        return false;
    }
    if ((custom.flags & ~kKnownFlags) != 0) {
        snprintf(why, size, "unknown flag bits 0x%x",
                 static_cast<unsigned int>(custom.flags & ~kKnownFlags));
        return false;
    }
    return true;
}

int ExpandCustomPath(const char* path, const CustomFields& fields, char* out, size_t size) {
    if (size == 0) return -1;
    size_t used = 0;
    bool fits = true;
    auto append = [&](const char* text, size_t len) {
        if (!fits || len >= size - used) {
            fits = false;
            return;
        }
        memcpy(out + used, text, len);
        used += len;
    };
    auto appendEncoded = [&](const char* value) {
        std::string encoded = EncodeQueryValue(value);
        ScopedWipe wipe(encoded);
        append(encoded.data(), encoded.size());
    };
    const bool known = WalkPath(path, [&](char c, bool placeholder) {
        if (!placeholder || c == '%') {
            append(&c, 1);
            return;
        }
        switch (c) {
            case 'h':
                appendEncoded(fields.host);
                break;
            case 'u':
                appendEncoded(fields.user);
                break;
            case 'p':
                appendEncoded(fields.password);
                break;
            case '4': {
                const char* text = AddressText(fields.address4, kMaxAddress4, "0123456789.");
                append(text, strlen(text));
                break;
            }
            default: {
                const char* text =
                    AddressText(fields.address6, kMaxAddress6, "0123456789abcdefABCDEF:.");
                append(text, strlen(text));
                break;
            }
        }
    });
    if (!known || !fits) {
        WipeBytes(out, used);
        out[0] = '\0';
        return -1;
    }
    out[used] = '\0';
    return static_cast<int>(used);
}
