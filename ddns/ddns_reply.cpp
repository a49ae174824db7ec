#include "ddns_reply.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ddns.h"

namespace {

bool IsAlnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

// Like FindToken, but the word must also end where `word` ends.
const char* FindWord(const char* text, const char* word) {
    const size_t len = strlen(word);
    for (const char* at = FindToken(text, word); at != nullptr; at = FindToken(at + 1, word)) {
        if (!IsAlnum(at[len])) return at;
    }
    return nullptr;
}

// The DynDNS-protocol return codes that name a failure, and what each means for the account.
struct ReturnCode {
    const char* word;
    int result;
};
const ReturnCode kReturnCodes[] = {
    {"badauth", DDNS_RESULT_AUTH}, {"nohost", DDNS_RESULT_HOST},   {"notfqdn", DDNS_RESULT_HOST},
    {"numhost", DDNS_RESULT_HOST}, {"!yours", DDNS_RESULT_HOST},   {"abuse", DDNS_RESULT_ABUSE},
    {"911", DDNS_RESULT_SERVER},   {"dnserr", DDNS_RESULT_SERVER},
};

const char* BodyOf(const char* reply) {
    const char* end = strstr(reply, "\r\n\r\n");
    return end != nullptr ? end + 4 : reply;
}

}  // namespace

const char* FindToken(const char* text, const char* token) {
    if (text == nullptr || token == nullptr || token[0] == '\0') return nullptr;
    const size_t len = strlen(token);
    const bool endsInDigit = IsDigit(token[len - 1]);
    for (const char* at = strstr(text, token); at != nullptr; at = strstr(at + 1, token)) {
        if (at > text && IsAlnum(at[-1])) continue;
        if (endsInDigit && IsDigit(at[len])) continue;
        return at;
    }
    return nullptr;
}

int HttpStatusCode(const char* reply) {
    if (reply == nullptr || strncmp(reply, "HTTP/", 5) != 0) return 0;
    const char* p = reply + 5;
    while (*p != '\0' && *p != ' ' && *p != '\r' && *p != '\n') ++p;
    while (*p == ' ') ++p;
    if (!IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2]) || IsDigit(p[3])) return -1;
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

int JudgeReply(const char* reply, const std::vector<std::string>& tokens) {
    if (reply == nullptr || reply[0] == '\0') return DDNS_RESULT_NO_REPLY;
    const int code = HttpStatusCode(reply);
    // An error page may well hold a token in its text; only a 2xx reply can confirm.
    if (code == 0 || (code >= 200 && code < 300)) {
        for (const std::string& token : tokens) {
            if (FindToken(reply, token.c_str()) != nullptr) return DDNS_RESULT_UPDATED;
        }
    }
    if (code == 401 || code == 403) return DDNS_RESULT_AUTH;
    if (code >= 500 && code < 600) return DDNS_RESULT_SERVER;
    const char* body = BodyOf(reply);
    for (const ReturnCode& rc : kReturnCodes) {
        if (FindWord(body, rc.word) != nullptr) return rc.result;
    }
    return DDNS_RESULT_REFUSED;
}

size_t ReplyBodyLine(const char* reply, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    size_t n = 0;
    for (const char* p = reply != nullptr ? BodyOf(reply) : "";
         *p != '\0' && *p != '\r' && *p != '\n' && n + 1 < size; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        out[n++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
    return n;
}

int VelkoPollResult(int poll) {
    switch (poll) {
        case 0:
            return DDNS_RESULT_UPDATED;
        case 3:
            return DDNS_RESULT_HOST;
        case 5:
            return DDNS_RESULT_AUTH;
        default:
            return poll >= 0 ? DDNS_RESULT_REFUSED : DDNS_RESULT_NO_REPLY;
    }
}

bool VelkoNeedsFallBack(int poll) { return poll != 0 && poll != 1 && poll != 3 && poll != 5; }

bool ParseDottedQuad(const char* text, std::string& ip) {
    if (text == nullptr) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    int parts[4];
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (*p != '.') return false;
            ++p;
        }
        int digits = 0, value = 0;
        while (isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
            value = value * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        parts[k] = value;
    }
    if (isdigit(static_cast<unsigned char>(*p))) return false;
    char text16[16] = {0};
    snprintf(text16, sizeof(text16), "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    ip = text16;
    return true;
}

bool IsUsablePublicAddress(const std::string& ip) {
    // "This network", loopback, multicast and the reserved block up to the broadcast address:
    // a record pointing there reaches no host. Private and carrier-grade NAT ranges stay
    // allowed: in a closed or carrier network they are what the service sees.
    int first = atoi(ip.c_str());
    return first != 0 && first != 127 && first < 224;
}

bool ExtractLabelledIp(const char* reply, std::string& ip) {
    static const char kLabel[] = "Current IP Address:";
    const char* at = reply != nullptr ? strstr(reply, kLabel) : nullptr;
    std::string found;
    if (at == nullptr || !ParseDottedQuad(at + sizeof(kLabel) - 1, found) ||
        !IsUsablePublicAddress(found)) {
        return false;
    }
    ip = found;
    return true;
}

bool ExtractBodyIp(const char* reply, std::string& ip) {
    const char* at = reply != nullptr ? strstr(reply, "\r\n\r\n") : nullptr;
    std::string found;
    if (at == nullptr || !ParseDottedQuad(at + 4, found) || !IsUsablePublicAddress(found)) {
        return false;
    }
    ip = found;
    return true;
}

bool HttpReplyComplete(const char* buf, int len) {
    const char* end = strstr(buf, "\r\n\r\n");
    if (end == nullptr) return false;
    const char* body = end + 4;
    long bodyLen = len - static_cast<long>(body - buf);
    // Replies that carry no body by definition.
    int code = 0;
    if (sscanf(buf, "HTTP/%*d.%*d %d", &code) == 1 &&
        ((code >= 100 && code < 200) || code == 204 || code == 304)) {
        return true;
    }
    for (const char* line = strstr(buf, "\r\n"); line != nullptr && line < end;
         line = strstr(line + 2, "\r\n")) {
        const char* name = line + 2;
        if (strncasecmp(name, "Content-Length:", 15) == 0) {
            long want = strtol(name + 15, nullptr, 10);
            return want < 0 || bodyLen >= want;
        }
        if (strncasecmp(name, "Transfer-Encoding:", 18) == 0) {
            const char* lineEnd = strstr(name, "\r\n");
            std::string value(name + 18, lineEnd != nullptr ? lineEnd : end);
            if (strcasestr(value.c_str(), "chunked") != nullptr) {
                // The last chunk: a zero size line at the start of the body or after a line end.
                return strncmp(body, "0\r\n", 3) == 0 || strstr(body, "\n0\r\n") != nullptr;
            }
        }
    }
    return false;
}
