#include "ddns_text.h"

#include <ctype.h>
#include <string.h>

const char kWithheldText[] = "[withheld: the reply quotes the account]";

namespace {

const char kMask[] = "****";
// The scheme whose credential is one token: the rest of the header stays readable.
const char kBasicScheme[] = "Basic";
const char kAuthHeader[] = "authorization";
// Query keys whose values are account data or a digest of it; "pass" after the longer ones.
const char* const kSecretKeys[] = {"password", "passwd", "pass", "pwd"};

struct NamedEntity {
    const char* name;
    char c;
};
// The entities of the characters a password may hold; "&nbsp;" counts as the blank it shows.
const NamedEntity kEntities[] = {
    {"amp", '&'},    {"lt", '<'},     {"gt", '>'},       {"quot", '"'},   {"apos", '\''},
    {"nbsp", ' '},   {"sol", '/'},    {"bsol", '\\'},    {"colon", ':'},  {"semi", ';'},
    {"comma", ','},  {"period", '.'}, {"excl", '!'},     {"quest", '?'},  {"num", '#'},
    {"dollar", '$'}, {"percnt", '%'}, {"commat", '@'},   {"equals", '='}, {"plus", '+'},
    {"ast", '*'},    {"lpar", '('},   {"rpar", ')'},     {"lsqb", '['},   {"rsqb", ']'},
    {"lcub", '{'},   {"rcub", '}'},   {"verbar", '|'},   {"lowbar", '_'}, {"grave", '`'},
    {"Hat", '^'},    {"tab", '\t'},   {"NewLine", '\n'}, {"hyphen", '-'}, {"midast", '*'},
};

bool IsUnreserved(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsAlnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }

bool SameChar(char a, char b, bool anyCase) { return a == b || (anyCase && Lower(a) == Lower(b)); }

bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
    size_t len = strlen(word);
    if (at > text.size() || text.size() - at < len) return false;
    for (size_t k = 0; k < len; ++k) {
        if (Lower(text[at + k]) != Lower(word[k])) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Up to `maxDigits` digits of `base` from text[at]; their count in `used`, -1 when none.
long ReadNumber(const std::string& text, size_t at, int base, size_t maxDigits, size_t& used) {
    long value = 0;
    used = 0;
    while (at + used < text.size() && used < maxDigits) {
        int d = HexValue(text[at + used]);
        if (d < 0 || d >= base) break;
        value = value * base + d;
        ++used;
    }
    return used > 0 ? value : -1;
}

void AppendUtf8(long cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// "\uXXXX" at text[at]: the code point, -1 when there is none.
long JsonUnit(const std::string& text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    size_t used = 0;
    long cp = ReadNumber(text, at + 2, 16, 4, used);
    return used == 4 ? cp : -1;
}

// The character or escape at text[at], decoded onto `out`; returns how many bytes it took.
size_t DecodeUnit(const std::string& text, size_t at, std::string& out) {
    const char c = text[at];
    const size_t left = text.size() - at;
    if (c == '%' && left >= 3 && HexValue(text[at + 1]) >= 0 && HexValue(text[at + 2]) >= 0) {
        out += static_cast<char>(HexValue(text[at + 1]) * 16 + HexValue(text[at + 2]));
        return 3;
    }
    if (c == '&' && left >= 3 && text[at + 1] == '#') {
        const bool hex = text[at + 2] == 'x' || text[at + 2] == 'X';
        const size_t from = at + (hex ? 3 : 2);
        size_t used = 0;
        long cp = ReadNumber(text, from, hex ? 16 : 10, hex ? 6 : 7, used);
        if (cp >= 0 && cp <= 0x10FFFF) {
            size_t end = from + used;
            if (end < text.size() && text[end] == ';') ++end;
            AppendUtf8(cp, out);
            return end - at;
        }
    } else if (c == '&') {
        for (const NamedEntity& e : kEntities) {
            size_t len = strlen(e.name);
            if (left >= len + 2 && text.compare(at + 1, len, e.name) == 0 &&
                text[at + 1 + len] == ';') {
                out += e.c;
                return len + 2;
            }
        }
    } else if (c == '\\' && left >= 2) {
        static const char kFrom[] = "\"\\/bfnrt";
        static const char kTo[] = "\"\\/\b\f\n\r\t";
        const char* hit = strchr(kFrom, text[at + 1]);
        if (hit != nullptr && *hit != '\0') {
            out += kTo[hit - kFrom];
            return 2;
        }
        long cp = JsonUnit(text, at);
        if (cp >= 0) {
            // A surrogate pair is one code point.
            long low = cp >= 0xD800 && cp < 0xDC00 ? JsonUnit(text, at + 6) : -1;
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00), out);
                return 12;
            }
            AppendUtf8(cp, out);
            return 6;
        }
    }
    out += c;
    return 1;
}

// How far from text[at] the text, decoded, spells `secret`: the bytes it takes, also when the
// text ends partway through the secret; 0 when it spells something else.
size_t SecretSpan(const std::string& text, size_t at, const SecretText& secret) {
    const std::string& s = secret.text;
    if (s.empty()) return 0;
    size_t pos = at;
    size_t matched = 0;
    std::string unit;
    while (matched < s.size()) {
        if (pos >= text.size()) return matched > 0 ? pos - at : 0;
        unit.clear();
        size_t used = DecodeUnit(text, pos, unit);
        for (char u : unit) {
            if (matched >= s.size() || !SameChar(u, s[matched], secret.anyCase)) return 0;
            ++matched;
        }
        pos += used;
    }
    return pos - at;
}

// The end of a masked value: where `stop` says, or further if a secret reaches further.
size_t ValueEnd(const std::string& text, size_t start, const char* stops,
                const std::vector<SecretText>& secrets) {
    size_t end = start;
    while (end < text.size() && strchr(stops, text[end]) == nullptr) ++end;
    for (const SecretText& s : secrets) {
        size_t span = SecretSpan(text, start, s);
        if (start + span > end) end = start + span;
    }
    return end;
}

bool Contains(const std::string& hay, const std::string& needle, bool anyCase) {
    if (!anyCase) return hay.find(needle) != std::string::npos;
    // Compared in place: a folded copy would be one more copy of the secret.
    for (size_t p = 0; p + needle.size() <= hay.size(); ++p) {
        size_t k = 0;
        while (k < needle.size() && SameChar(hay[p + k], needle[k], true)) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Whether `hay` holds the non-blank characters of `secret` with blanks between every two.
bool ContainsSpaced(const std::string& hay, const std::string& secret, bool anyCase) {
    std::string core;
    for (char c : secret) {
        if (!IsSpace(c)) core += c;
    }
    bool found = false;
    if (core.size() >= kMinQuotedSecret) {
        for (size_t p = 0; p < hay.size() && !found; ++p) {
            if (!SameChar(hay[p], core[0], anyCase)) continue;
            size_t q = p + 1;
            size_t k = 1;
            while (q < hay.size() && IsSpace(hay[q])) {
                while (q < hay.size() && IsSpace(hay[q])) ++q;
                if (q >= hay.size() || !SameChar(hay[q], core[k], anyCase)) break;
                ++q;
                if (++k == core.size()) {
                    found = true;
                    break;
                }
            }
        }
    }
    WipeText(core);
    return found;
}

}  // namespace

void WipeText(std::string& text) {
    if (!text.empty()) explicit_bzero(&text[0], text.size());
}

std::string DecodeForComparison(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) i += DecodeUnit(text, i, out);
    return out;
}

bool QuotesSecret(const std::string& text, const std::string& decoded, const SecretText& secret) {
    if (secret.text.size() < kMinQuotedSecret) return false;
    for (const std::string* hay : {&text, &decoded}) {
        if (Contains(*hay, secret.text, secret.anyCase) ||
            ContainsSpaced(*hay, secret.text, secret.anyCase)) {
            return true;
        }
    }
    return false;
}

std::string MaskSecrets(const std::string& text, const std::vector<SecretText>& secrets) {
    std::string masked = MaskCredentials(text, secrets);
    std::string decoded = DecodeForComparison(masked);
    bool quoted = false;
    for (const SecretText& s : secrets) quoted = quoted || QuotesSecret(masked, decoded, s);
    WipeText(decoded);
    if (!quoted) return masked;
    WipeText(masked);
    return kWithheldText;
}

std::string MaskCredentials(const std::string& text, const char* secret) {
    std::vector<SecretText> secrets;
    if (secret != nullptr && secret[0] != '\0') secrets.push_back({secret, false});
    std::string out = MaskCredentials(text, secrets);
    for (SecretText& s : secrets) WipeText(s.text);
    return out;
}

std::string MaskCredentials(const std::string& text, const std::vector<SecretText>& secrets) {
    // A Basic token ends where Base64 cannot go on; in a page, also at markup or a quote.
    static const char kTokenStops[] = " \t\r\n<>\"'&,;";
    static const char kLineStops[] = "\r\n";
    static const char kQueryStops[] = " \t\r\n&#<>\"'";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t valueStart = std::string::npos;
        const char* stops = nullptr;
        // The header name counts also glued to the text before it, as a page shows a request
        // whose line ends it dropped.
        if (StartsWithNoCase(text, i, kAuthHeader)) {
            size_t j = i + strlen(kAuthHeader);
            while (j < text.size() && IsBlank(text[j])) ++j;
            if (j < text.size() && text[j] == ':') {
                ++j;
                while (j < text.size() && IsBlank(text[j])) ++j;
                const size_t afterScheme = j + strlen(kBasicScheme);
                if (StartsWithNoCase(text, j, kBasicScheme) && afterScheme < text.size() &&
                    IsBlank(text[afterScheme])) {
                    j = afterScheme;
                    while (j < text.size() && IsBlank(text[j])) ++j;
                    stops = kTokenStops;
                } else {
                    // Another scheme's value may hold blanks: the whole of it goes.
                    stops = kLineStops;
                }
                valueStart = j;
            }
        } else if (i == 0 || !IsAlnum(text[i - 1])) {
            for (const char* key : kSecretKeys) {
                size_t len = strlen(key);
                if (StartsWithNoCase(text, i, key) && i + len < text.size() &&
                    text[i + len] == '=') {
                    valueStart = i + len + 1;
                    stops = kQueryStops;
                    break;
                }
            }
        }
        if (valueStart == std::string::npos) {
            out += text[i++];
            continue;
        }
        out.append(text, i, valueStart - i);
        size_t end = ValueEnd(text, valueStart, stops, secrets);
        if (end > valueStart) out += kMask;
        i = end;
    }
    return out;
}

std::string EncodeQueryValue(const char* value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (value == nullptr) return out;
    // Room for the longest form at once: a growing text would give back shorter copies of a
    // secret unwiped.
    out.reserve(3 * strlen(value));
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
