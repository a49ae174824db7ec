#include "ddns_text.h"

#include <ctype.h>
#include <string.h>

namespace {

// Any run of this many characters of a secret is masked: a page may quote a secret cut,
// escaped or split anywhere, and every piece of it must stay out of the log.
const size_t kMinSecretRun = 4;

bool IsUnreserved(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets) {
    static const char kMask[] = "****";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // The longest run from here that stands anywhere in a secret.
        size_t skip = 0;
        for (const std::string& s : secrets) {
            for (size_t j = 0; j < s.size(); ++j) {
                size_t k = 0;
                while (i + k < text.size() && j + k < s.size() && text[i + k] == s[j + k]) ++k;
                if ((k >= kMinSecretRun || k == s.size()) && k > skip) skip = k;
            }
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

std::string HtmlEscape(const char* value) {
    std::string out;
    if (value == nullptr) return out;
    for (const char* p = value; *p != '\0'; ++p) {
        switch (*p) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += *p;
        }
    }
    return out;
}

std::string MaskCredentials(const std::string& request, const char* secret) {
    const size_t secretLen = secret != nullptr ? strlen(secret) : 0;
    static const char kMask[] = "****";
    std::string out;
    out.reserve(request.size());
    size_t i = 0;
    while (i < request.size()) {
        size_t valueStart = std::string::npos;
        bool query = false;
        if (request.compare(i, 5, "Basic") == 0) {
            valueStart = i + 5;
            while (valueStart < request.size() && request[valueStart] == ' ') ++valueStart;
        } else if (request.compare(i, 9, "password=") == 0) {
            valueStart = i + 9;
            query = true;
        } else if (request.compare(i, 5, "pass=") == 0 &&
                   (i == 0 || !isalnum(static_cast<unsigned char>(request[i - 1])))) {
            valueStart = i + 5;
            query = true;
        }
        if (valueStart == std::string::npos) {
            out += request[i++];
            continue;
        }
        out.append(request, i, valueStart - i);
        size_t end = valueStart;
        // The client's own password is masked whole, though a blank or "&" in it would end
        // the value early.
        if (query && secretLen > 0 && request.compare(valueStart, secretLen, secret) == 0) {
            end += secretLen;
        }
        while (end < request.size()) {
            char c = request[end];
            if (c == '\r' || c == '\n' || c == ' ' || (query && c == '&')) break;
            ++end;
        }
        if (end > valueStart) out += kMask;
        i = end;
    }
    return out;
}
