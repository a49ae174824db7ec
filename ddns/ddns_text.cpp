// SPDX-License-Identifier: Apache-2.0
#include "ddns_text.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "base64.h"
#include "char_class.h"
#include "utillib.h"

const char kWithheldText[] = "[withheld: the reply quotes the account]";

namespace {

const char kMask[] = "****";
// The scheme whose credential is one token: the rest of the header stays readable.
const char kBasicScheme[] = "Basic";
const char kAuthHeader[] = "authorization";
// Query keys whose values are account data or a digest of it; "pass" after the longer ones.
const char kSecretKeys[][9] = {"password", "passwd", "pass", "pwd"};

// Rounds of decoding before a text is compared: a value escaped once more by each server or
// page that quotes it on (a Location header that percent-encodes an encoded query).
const size_t kDecodeRounds = 3;
// The longest entity name below ("thetasym").
const size_t kMaxEntityName = 8;

// The names are held in the table, not pointed to: a table of pointers costs a relocation
// per name in the library.
struct NamedEntity {
    char name[kMaxEntityName + 1];
    unsigned short cp;
};
// HTML 4's entities and HTML 5's names for ASCII punctuation (PHP's htmlentities writes both);
// "&nbsp;" counts as the blank it shows, "&hyphen;" as "-". U+00A1 to U+00FF: kLatin1Names.
const NamedEntity kEntities[] = {
    {"quot", '"'},     {"QUOT", '"'},     {"amp", '&'},     {"AMP", '&'},     {"lt", '<'},
    {"LT", '<'},       {"gt", '>'},       {"GT", '>'},      {"apos", '\''},   {"nbsp", ' '},
    {"Tab", '\t'},     {"NewLine", '\n'}, {"excl", '!'},    {"num", '#'},     {"dollar", '$'},
    {"percnt", '%'},   {"lpar", '('},     {"rpar", ')'},    {"ast", '*'},     {"midast", '*'},
    {"plus", '+'},     {"comma", ','},    {"period", '.'},  {"sol", '/'},     {"colon", ':'},
    {"semi", ';'},     {"equals", '='},   {"quest", '?'},   {"commat", '@'},  {"lsqb", '['},
    {"lbrack", '['},   {"bsol", '\\'},    {"rsqb", ']'},    {"rbrack", ']'},  {"Hat", '^'},
    {"lowbar", '_'},   {"grave", '`'},    {"lcub", '{'},    {"lbrace", '{'},  {"verbar", '|'},
    {"vert", '|'},     {"rcub", '}'},     {"rbrace", '}'},  {"hyphen", '-'},  {"OElig", 338},
    {"oelig", 339},    {"Scaron", 352},   {"scaron", 353},  {"Yuml", 376},    {"fnof", 402},
    {"circ", 710},     {"tilde", 732},    {"Alpha", 913},   {"Beta", 914},    {"Gamma", 915},
    {"Delta", 916},    {"Epsilon", 917},  {"Zeta", 918},    {"Eta", 919},     {"Theta", 920},
    {"Iota", 921},     {"Kappa", 922},    {"Lambda", 923},  {"Mu", 924},      {"Nu", 925},
    {"Xi", 926},       {"Omicron", 927},  {"Pi", 928},      {"Rho", 929},     {"Sigma", 931},
    {"Tau", 932},      {"Upsilon", 933},  {"Phi", 934},     {"Chi", 935},     {"Psi", 936},
    {"Omega", 937},    {"alpha", 945},    {"beta", 946},    {"gamma", 947},   {"delta", 948},
    {"epsilon", 949},  {"zeta", 950},     {"eta", 951},     {"theta", 952},   {"iota", 953},
    {"kappa", 954},    {"lambda", 955},   {"mu", 956},      {"nu", 957},      {"xi", 958},
    {"omicron", 959},  {"pi", 960},       {"rho", 961},     {"sigmaf", 962},  {"sigma", 963},
    {"tau", 964},      {"upsilon", 965},  {"phi", 966},     {"chi", 967},     {"psi", 968},
    {"omega", 969},    {"thetasym", 977}, {"upsih", 978},   {"piv", 982},     {"ensp", 8194},
    {"emsp", 8195},    {"thinsp", 8201},  {"zwnj", 8204},   {"zwj", 8205},    {"lrm", 8206},
    {"rlm", 8207},     {"ndash", 8211},   {"mdash", 8212},  {"lsquo", 8216},  {"rsquo", 8217},
    {"sbquo", 8218},   {"ldquo", 8220},   {"rdquo", 8221},  {"bdquo", 8222},  {"dagger", 8224},
    {"Dagger", 8225},  {"bull", 8226},    {"hellip", 8230}, {"permil", 8240}, {"prime", 8242},
    {"Prime", 8243},   {"lsaquo", 8249},  {"rsaquo", 8250}, {"oline", 8254},  {"frasl", 8260},
    {"euro", 8364},    {"image", 8465},   {"weierp", 8472}, {"real", 8476},   {"trade", 8482},
    {"alefsym", 8501}, {"larr", 8592},    {"uarr", 8593},   {"rarr", 8594},   {"darr", 8595},
    {"harr", 8596},    {"crarr", 8629},   {"lArr", 8656},   {"uArr", 8657},   {"rArr", 8658},
    {"dArr", 8659},    {"hArr", 8660},    {"forall", 8704}, {"part", 8706},   {"exist", 8707},
    {"empty", 8709},   {"nabla", 8711},   {"isin", 8712},   {"notin", 8713},  {"ni", 8715},
    {"prod", 8719},    {"sum", 8721},     {"minus", 8722},  {"lowast", 8727}, {"radic", 8730},
    {"prop", 8733},    {"infin", 8734},   {"ang", 8736},    {"and", 8743},    {"or", 8744},
    {"cap", 8745},     {"cup", 8746},     {"int", 8747},    {"there4", 8756}, {"sim", 8764},
    {"cong", 8773},    {"asymp", 8776},   {"ne", 8800},     {"equiv", 8801},  {"le", 8804},
    {"ge", 8805},      {"sub", 8834},     {"sup", 8835},    {"nsub", 8836},   {"sube", 8838},
    {"supe", 8839},    {"oplus", 8853},   {"otimes", 8855}, {"perp", 8869},   {"sdot", 8901},
    {"lceil", 8968},   {"rceil", 8969},   {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001},
    {"rang", 9002},    {"loz", 9674},     {"spades", 9824}, {"clubs", 9827},  {"hearts", 9829},
    {"diams", 9830},
};
// HTML 4's names of U+00A1 to U+00FF, in code point order (at most 6 letters).
const char kLatin1Names[][7] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",
    "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",
    "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",
    "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute",
    "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
    "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde",
    "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
static_assert(sizeof(kLatin1Names) / sizeof(kLatin1Names[0]) == 0xFF - 0xA1 + 1,
              "one name per code point");

bool IsUnreserved(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

char Lower(char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }

bool SameChar(char a, char b, bool anyCase) { return a == b || (anyCase && Lower(a) == Lower(b)); }

bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
    size_t len = strlen(word);
    // The first test keeps the unsigned subtraction in the second from wrapping round when `at`
    // lies past the end.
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
    // The callers' limits keep this from overflowing even a 32-bit long: at most 7 decimal digits
    // (9999999) or 6 hexadecimal ones (0xFFFFFF).
    long value = 0;
    used = 0;
    while (at + used < text.size() && used < maxDigits) {
        int d = HexValue(text[at + used]);
        // HexValue also accepts a to f, so the comparison with `base` is what ends a decimal
        // number at a letter.
        if (d < 0 || d >= base) break;
        value = value * base + d;
        ++used;
    }
    return used > 0 ? value : -1;
}

// Writes one to four bytes depending on the size of the code point. 0xE9 takes the two-byte form:
// 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9. Callers pass 0 to 0x10FFFF; a lone surrogate is
// written as three bytes like its neighbours.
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

// The code point the entity `name` (its `len` characters, without "&" and ";") stands for, -1
// when it is none; names are compared with their letter case, as browsers do.
long EntityCodePoint(const char* name, size_t len) {
    for (const NamedEntity& e : kEntities) {
        if (strncmp(e.name, name, len) == 0 && e.name[len] == '\0') return e.cp;
    }
    for (size_t k = 0; k < sizeof(kLatin1Names) / sizeof(kLatin1Names[0]); ++k) {
        if (strncmp(kLatin1Names[k], name, len) == 0 && kLatin1Names[k][len] == '\0') {
            return static_cast<long>(0xA1 + k);
        }
    }
    return -1;
}

// "\uXXXX" at text[at]: the code point, -1 when there is none.
long JsonUnit(const std::string& text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    size_t used = 0;
    long cp = ReadNumber(text, at + 2, 16, 4, used);
    // JSON demands exactly four digits, so a shorter run is no escape and its backslash is later
    // taken literally.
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
        size_t len = 0;
        while (len < kMaxEntityName && len + 1 < left && IsAsciiAlnum(text[at + 1 + len])) ++len;
        long cp = len > 0 && len + 1 < left && text[at + 1 + len] == ';'
                      ? EntityCodePoint(text.data() + at + 1, len)
                      : -1;
        if (cp >= 0) {
            AppendUtf8(cp, out);
            return len + 2;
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

// How far from text[at] the text, decoded, spells `secret`: the bytes it takes, with
// `partial` also when the text ends partway through the secret; 0 when it spells something
// else.
size_t SecretSpan(const std::string& text, size_t at, const SecretText& secret, bool partial) {
    const std::string& s = secret.text;
    if (s.empty()) return 0;
    size_t pos = at;
    size_t matched = 0;
    std::string unit;
    while (matched < s.size()) {
        if (pos >= text.size()) return partial && matched > 0 ? pos - at : 0;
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
        size_t span = SecretSpan(text, start, s, true);
        if (start + span > end) end = start + span;
    }
    return end;
}

// The bytes from text[at] that spell an `anywhere` secret whole, with no letter or digit
// glued to either end of it; 0 when they do not.
size_t StandingSecretSpan(const std::string& text, size_t at, const SecretText& secret) {
    const std::string& s = secret.text;
    if (!secret.anywhere || s.empty()) return 0;
    if (at > 0 && IsAsciiAlnum(text[at - 1]) && IsAsciiAlnum(s.front())) return 0;
    const size_t span = SecretSpan(text, at, secret, false);
    if (span == 0) return 0;
    const size_t end = at + span;
    if (end < text.size() && IsAsciiAlnum(text[end]) && IsAsciiAlnum(s.back())) return 0;
    return span;
}

bool Contains(const std::string& hay, const char* needle, size_t len, bool anyCase) {
    if (len == 0 || len > hay.size()) return false;
    // Compared in place: a folded copy would be one more copy of the secret.
    for (size_t p = 0; p + len <= hay.size(); ++p) {
        size_t k = 0;
        while (k < len && SameChar(hay[p + k], needle[k], anyCase)) ++k;
        if (k == len) return true;
    }
    return false;
}

// Whether `hay` holds the non-blank characters of `secret` with blanks between every two.
bool ContainsSpaced(const std::string& hay, const std::string& secret) {
    std::string core;
    core.reserve(secret.size());
    for (char c : secret) {
        if (!IsLineSpace(c)) core += c;
    }
    bool found = false;
    if (core.size() >= kMinQuotedSecret) {
        for (size_t p = 0; p < hay.size() && !found; ++p) {
            if (!SameChar(hay[p], core[0], true)) continue;
            size_t q = p + 1;
            size_t k = 1;
            while (q < hay.size() && IsLineSpace(hay[q])) {
                while (q < hay.size() && IsLineSpace(hay[q])) ++q;
                if (q >= hay.size() || !SameChar(hay[q], core[k], true)) break;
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

// A text and its decoded forms, each the one before decoded once more while that changes it.
struct Layers {
    std::string own[kDecodeRounds];
    const std::string* layer[kDecodeRounds + 1];
    size_t count;

    // `decoded`, when given, is `text` decoded once already.
    Layers(const std::string& text, const std::string* decoded) : count(1) {
        layer[0] = &text;
        if (decoded != nullptr) layer[count++] = decoded;
        for (size_t k = 0; count <= kDecodeRounds; ++k) {
            own[k] = DecodeForComparison(*layer[count - 1]);
            if (own[k] == *layer[count - 1]) break;
            layer[count++] = &own[k];
        }
    }
    ~Layers() {
        for (std::string& s : own) WipeText(s);
    }
    Layers(const Layers&) = delete;
    Layers& operator=(const Layers&) = delete;
};

// The forms of one secret a server may show in its place, besides its escapes: the secret in
// Base64 (both alphabets, only the characters the secret alone decides, so that it counts
// also at the start of a longer encoded text) and in hexadecimal, and its longest runs of ASCII
// letters and digits, which no escape changes.
struct SecretForms {
    const std::string& secret;
    std::string base64;
    std::string base64Url;
    std::string hex;
    size_t runLength;

    explicit SecretForms(const std::string& s) : secret(s), runLength(0) {
        static const char kHex[] = "0123456789abcdef";
        const unsigned n = static_cast<unsigned>(s.size());
        base64.assign(LS_BASE64_CalEncodedDataLen(n) + 1, '\0');
        LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(s.data()), n, &base64[0],
                         static_cast<unsigned>(base64.size()));
        // The cut-off tail stays in the block, where WipeText reaches it.
        base64.resize(s.size() * 8 / 6);
        base64Url = base64;
        for (char& c : base64Url) c = c == '+' ? '-' : c == '/' ? '_' : c;
        // Each copy in one allocation: a grown string frees a block with a piece of it.
        hex.reserve(s.size() * 2);
        for (unsigned char c : s) {
            hex += kHex[c >> 4];
            hex += kHex[c & 0xF];
        }
        for (size_t at = 0; at < s.size();) {
            size_t len = 0;
            while (at + len < s.size() && IsAsciiAlnum(s[at + len])) ++len;
            if (len > runLength) runLength = len;
            at += len > 0 ? len : 1;
        }
    }
    ~SecretForms() {
        WipeText(base64);
        WipeText(base64Url);
        WipeText(hex);
    }
    SecretForms(const SecretForms&) = delete;
    SecretForms& operator=(const SecretForms&) = delete;

    bool In(const std::string& hay) const {
        if (Contains(hay, secret.data(), secret.size(), true) || ContainsSpaced(hay, secret) ||
            Contains(hay, base64.data(), base64.size(), false) ||
            Contains(hay, base64Url.data(), base64Url.size(), false) ||
            Contains(hay, hex.data(), hex.size(), true)) {
            return true;
        }
        if (runLength < kMinQuotedSecret) return false;
        // Every run of the longest length: two equal ones are each as telling.
        for (size_t at = 0; at + runLength <= secret.size(); ++at) {
            size_t len = 0;
            while (len < runLength && IsAsciiAlnum(secret[at + len])) ++len;
            if (len == runLength && (at == 0 || !IsAsciiAlnum(secret[at - 1])) &&
                Contains(hay, secret.data() + at, runLength, true)) {
                return true;
            }
        }
        return false;
    }
};

bool QuotedIn(const Layers& layers, const SecretText& secret) {
    if (secret.text.size() < kMinQuotedSecret) return false;
    SecretForms forms(secret.text);
    for (size_t k = 0; k < layers.count; ++k) {
        if (forms.In(*layers.layer[k])) return true;
    }
    return false;
}

}  // namespace

void WipeBytes(void* data, size_t size) {
    if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void WipeText(std::string& text) {
    // Grown to its capacity in place (no new block), so that every byte of it may be written.
    text.resize(text.capacity());
    if (!text.empty()) WipeBytes(&text[0], text.size());
    text.clear();
}

ScopedWipe::~ScopedWipe() {
    if (m_text != nullptr) {
        WipeText(*m_text);
    } else {
        WipeBytes(m_data, m_size);
    }
}

size_t QuotedLength(const std::string& text, size_t at, const SecretText& value) {
    const std::string& v = value.text;
    if (v.empty() || at >= text.size()) return 0;
    size_t k = 0;
    while (k < v.size() && at + k < text.size() && SameChar(text[at + k], v[k], value.anyCase)) {
        ++k;
    }
    if (k == v.size()) return k;
    return SecretSpan(text, at, value, false);
}

std::string DecodeForComparison(const std::string& text) {
    std::string out;
    // No escape decodes to more bytes than it takes up, so this reserve is enough and the buffer
    // does not move while it fills.
    out.reserve(text.size());
    // A single pass: decoded output is not decoded again, so "%2541" becomes "%41" and not "A".
    for (size_t i = 0; i < text.size();) i += DecodeUnit(text, i, out);
    return out;
}

bool QuotesSecret(const std::string& text, const std::string& decoded, const SecretText& secret) {
    Layers layers(text, &decoded);
    return QuotedIn(layers, secret);
}

std::string MaskSecrets(const std::string& text, const std::vector<SecretText>& secrets) {
    std::string masked = MaskCredentials(text, secrets);
    bool quoted = false;
    {
        Layers layers(masked, nullptr);
        for (const SecretText& s : secrets) quoted = quoted || QuotedIn(layers, s);
    }
    if (!quoted) return masked;
    WipeText(masked);
    return kWithheldText;
}

std::string MaskCredentials(const std::string& text, const char* secret) {
    std::vector<SecretText> secrets;
    if (secret != nullptr && secret[0] != '\0') {
        // Made in place: a moved short text would leave a copy behind.
        secrets.emplace_back();
        secrets.back().text = secret;
        secrets.back().anyCase = false;
    }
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
            size_t standing = 0;
            for (const SecretText& s : secrets) {
                standing = StandingSecretSpan(text, i, s);
                if (standing > 0) break;
            }
            if (standing > 0) {
                out += kMask;
                i += standing;
                continue;
            }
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

// Reads only the input, so the '&' of an entity just written is not escaped again: "a<b" gives
// "a&lt;b". Both quote characters are covered, which suits attribute values in either style; null
// gives an empty string.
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

void SaltedMd5Hex(const char* password, const char* salt, char* out) {
    char salted[128] = {0};
    snprintf(salted, sizeof(salted), "%s%s", password != nullptr ? password : "", salt);
    MD5_CTX ctx;
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const uint8_t*>(salted), strlen(salted));
    MD5Final(digest, &ctx);
    memset(out, 0, 64);
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) snprintf(out + 2 * i, 3, "%02X", digest[i]);
    WipeBytes(salted, sizeof(salted));
    // The context's buffer keeps the salted password, whatever a device's MD5Final leaves.
    WipeBytes(&ctx, sizeof(ctx));
    WipeBytes(digest, sizeof(digest));
}
