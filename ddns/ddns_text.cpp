#include <string.h>

#include <algorithm>

#include "ddns_worker.h"

namespace {

// A secret cut off at the end of a text is masked once this much of it stands there.
const size_t kMinSecretTail = 4;

bool IsUnreserved(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets) {
    static const char kMask[] = "****";
    std::vector<const std::string*> order;
    for (const std::string& s : secrets) {
        if (!s.empty()) order.push_back(&s);
    }
    // Longest first, so that a secret holding another is masked whole.
    std::sort(order.begin(), order.end(),
              [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t skip = 0;
        const size_t left = text.size() - i;
        for (const std::string* s : order) {
            if (left >= s->size()) {
                if (text.compare(i, s->size(), *s) == 0) skip = s->size();
            } else if (left >= kMinSecretTail && text.compare(i, left, *s, 0, left) == 0) {
                skip = left;
            }
            if (skip > 0) break;
        }
        if (skip == 0) {
            out += text[i++];
            continue;
        }
        out += kMask;
        i += skip;
    }
    return out;
}

std::string EncodeQueryValue(const char* value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (value == nullptr) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p != 0; ++p) {
        if (IsUnreserved(*p)) {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += kHex[*p >> 4];
            out += kHex[*p & 0xF];
        }
    }
    return out;
}
