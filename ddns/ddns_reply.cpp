// SPDX-License-Identifier: Apache-2.0
#include "ddns_reply.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "char_class.h"
#include "ddns.h"
#include "ddns_ipv6.h"
#include "ddns_text.h"
#include "echo_hosts.h"

namespace {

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
    char word[8];  // held, not pointed to: a pointer costs a relocation in the library
    int result;
};
const ReturnCode kReturnCodes[] = {
    {"badauth", DDNS_RESULT_AUTH}, {"nohost", DDNS_RESULT_HOST},   {"notfqdn", DDNS_RESULT_HOST},
    {"numhost", DDNS_RESULT_HOST}, {"!yours", DDNS_RESULT_HOST},   {"abuse", DDNS_RESULT_ABUSE},
    {"911", DDNS_RESULT_SERVER},   {"dnserr", DDNS_RESULT_SERVER},
};

// Just past the first empty line at or after `p`, whether lines end in CR LF or in LF alone.
const char* PastEmptyLine(const char* p) {
    for (const char* nl = strchr(p, '\n'); nl != nullptr; nl = strchr(nl + 1, '\n')) {
        if (nl[1] == '\n') return nl + 2;
        if (nl[1] == '\r' && nl[2] == '\n') return nl + 3;
    }
    return nullptr;
}

bool StartsWithHttp(const char* p) { return strncasecmp(p, "HTTP/", 5) == 0; }

// The three-digit code of the status line at `p`; -1 when it has none.
int StatusCodeAt(const char* p) {
    p += 5;
    while (*p != '\0' && *p != ' ' && *p != '\r' && *p != '\n') ++p;
    while (*p == ' ') ++p;
    if (!IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2]) || IsDigit(p[3])) return -1;
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

// The response that decides: the one after any interim 1xx responses.
struct Response {
    const char* head = nullptr;  // its status line, or the reply's start without one
    const char* body = nullptr;  // past the empty line ending its headers; null before that
    int code = 0;                // 0 without a status line, -1 without a readable code
    bool chunked = false;
    bool html = false;
    bool encoded = false;  // a Content-Encoding that was not undone
};

Response ReadResponse(const char* reply) {
    Response r;
    r.head = reply;
    const char* p = reply;
    while (IsLineSpace(*p)) ++p;
    if (!StartsWithHttp(p)) {
        r.body = PastEmptyLine(reply);
    } else {
        for (;;) {
            r.head = p;
            r.code = StatusCodeAt(p);
            r.body = PastEmptyLine(p);
            if (r.code < 100 || r.code > 199 || r.body == nullptr) break;
            // An interim response: the final one follows.
            const char* next = r.body;
            while (IsLineSpace(*next)) ++next;
            const size_t rest = strlen(next);
            if (rest < 5 && strncasecmp(next, "HTTP/", rest) == 0) {
                r.body = nullptr;  // not here yet
                break;
            }
            if (!StartsWithHttp(next)) break;  // no final response: the interim one is judged
            p = next;
        }
    }
    const char* headEnd = r.body != nullptr ? r.body : r.head + strlen(r.head);
    for (const char* line = r.head; line < headEnd;) {
        const char* nl = static_cast<const char*>(memchr(line, '\n', headEnd - line));
        const char* lineEnd = nl != nullptr ? nl : headEnd;
        std::string text(line, lineEnd);
        if (HeaderHolds(text, "Transfer-Encoding:", "chunked")) r.chunked = true;
        if (HeaderHolds(text, "Content-Type:", "text/html")) r.html = true;
        const int coding = ContentCodingOf(text.data(), text.size());
        if (coding >= 0 && coding != kCodingIdentity) r.encoded = true;
        line = lineEnd + 1;
    }
    return r;
}

// The data of a chunked body, as far as it is in the text. `last` tells whether the zero-size
// chunk that ends the body was reached.
std::string DecodeChunked(const char* body, bool* last) {
    std::string data;
    ChunkDecoder decoder;
    const char* p = body;
    size_t left = strlen(body);
    while (left > 0 && !decoder.Done()) {
        const char* piece = nullptr;
        size_t pieceLen = 0;
        const size_t took = decoder.Take(p, left, piece, pieceLen);
        data.append(piece != nullptr ? piece : "", pieceLen);
        p += took;
        left -= took;
    }
    if (last != nullptr) *last = decoder.Last();
    return data;
}

// The body as its sender meant it: decoded when chunked; the whole text without a header end.
std::string BodyText(const Response& r) {
    if (r.body == nullptr) return r.head;
    return r.chunked ? DecodeChunked(r.body, nullptr) : std::string(r.body);
}

bool StartsWithNoCase(const char* p, const char* word) {
    return strncasecmp(p, word, strlen(word)) == 0;
}

// Elements that flow within a line of text. Every other tag (a heading, a paragraph, a
// footer, a line break, a table cell, ...) begins a new line, as a browser shows it.
const char kInlineTags[][7] = {
    "a",      "abbr",   "b",   "bdi", "bdo",   "big",  "cite", "code", "data", "dfn",   "em",
    "font",   "i",      "img", "kbd", "label", "mark", "q",    "s",    "samp", "small", "span",
    "strike", "strong", "sub", "sup", "time",  "tt",   "u",    "var",  "wbr"};

// Whether the tag at `p` (its '<') is one of kInlineTags, opening or closing.
bool IsInlineTag(const char* p) {
    const char* name = p[1] == '/' ? p + 2 : p + 1;
    size_t len = 0;
    while (IsAlnum(name[len])) ++len;
    for (const char* tag : kInlineTags) {
        if (strlen(tag) == len && strncasecmp(name, tag, len) == 0) return true;
    }
    return false;
}

// The text a browser would show: a comment and an inline tag become one blank each, so that
// the words around them stay apart; every other tag, and the content of script and style
// elements, a line end.
std::string VisibleText(const std::string& html) {
    std::string out;
    const char* p = html.c_str();
    const char* const end = p + html.size();
    auto skipPast = [&](const char* closing) {
        const char* at = strcasestr(p, closing);
        p = at != nullptr ? at + strlen(closing) : end;
    };
    while (p < end) {
        const unsigned char next = static_cast<unsigned char>(p[1]);
        if (*p != '<' || !(isalpha(next) || next == '/' || next == '!' || next == '?')) {
            out += *p++;
            continue;
        }
        if (strncmp(p, "<!--", 4) == 0) {
            out += ' ';
            p += 4;
            skipPast("-->");
            continue;
        }
        out += IsInlineTag(p) ? ' ' : '\n';
        const bool script = StartsWithNoCase(p, "<script") && !IsAlnum(p[7]);
        const bool style = StartsWithNoCase(p, "<style") && !IsAlnum(p[6]);
        skipPast(">");
        if (script) skipPast("</script");
        if (style) skipPast("</style");
        if (script || style) skipPast(">");
    }
    return out;
}

bool IsWordChar(char c) { return IsAlnum(c) || c == '_'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

// Whether the word that ends just before `at` on the same line, punctuation and blanks
// skipped, is one that negates what follows ("not", "no", "non"), in any letter case.
bool NegatedBefore(const char* text, const char* at) {
    static const char kNegations[][4] = {"not", "no", "non"};
    const char* p = at;
    while (p > text && !IsAlnum(p[-1]) && p[-1] != '\n') --p;
    const char* end = p;
    while (p > text && IsAlnum(p[-1])) --p;
    const size_t len = static_cast<size_t>(end - p);
    for (const char* word : kNegations) {
        if (strlen(word) == len && strncasecmp(p, word, len) == 0) return true;
    }
    return false;
}

// Whether one of `words` stands at `p`, in any letter case, as a whole word.
// The word lists are arrays of characters, not of pointers: a pointer costs a relocation in
// the library.
template <size_t N, size_t L>
bool StartsWithAnyWord(const char* p, const char (&words)[N][L]) {
    for (const char* word : words) {
        if (StartsWithNoCase(p, word) && !IsWordChar(p[strlen(word)])) return true;
    }
    return false;
}

const char kFalseWords[][6] = {"false", "0", "no", "off", "null"};
// A body that begins with one of these is an error reply; a status field that holds one says
// the update failed.
const char kFailureWords[][7] = {"error", "fail", "failed"};

bool IsFailureWord(const char* p) { return StartsWithAnyWord(p, kFailureWords); }

bool IsFalseValue(const char* p) { return StartsWithAnyWord(p, kFalseWords) || IsFailureWord(p); }

// Where the value begins when the word text[at, end) stands as a key: "key": in JSON, key= in
// a form, <key> in XML (the value then is the element's text). Null otherwise.
const char* KeyValue(const char* text, const char* at, const char* end) {
    const char* p = nullptr;
    if (at > text && IsQuote(at[-1]) && *end == at[-1]) {
        p = end + 1;
        while (IsBlank(*p)) ++p;
        if (*p != ':') return nullptr;
        ++p;
    } else if (*end == '=') {
        p = end + 1;
    } else if (at > text && at[-1] == '<' && (*end == '>' || IsBlank(*end))) {
        p = strchr(end, '>');
        if (p == nullptr || p[-1] == '/') return nullptr;
        ++p;
    } else {
        return nullptr;
    }
    while (IsLineSpace(*p)) ++p;
    if (IsQuote(*p)) ++p;
    return p;
}

// Whether the word text[at, end) stands as a value: after a quoted key and a colon, after
// key=, or as the whole text of an XML element (<code>badauth</code>).
bool IsValue(const char* text, const char* at, const char* end) {
    const char* p = at;
    if (p > text && IsQuote(p[-1])) --p;
    while (p > text && IsBlank(p[-1])) --p;
    if (p == text) return false;
    if (p[-1] == '=') return p - 1 > text && IsWordChar(p[-2]);
    if (p[-1] == ':') {
        const char* key = p - 1;
        while (key > text && IsBlank(key[-1])) --key;
        return key > text && IsQuote(key[-1]);
    }
    if (p[-1] != '>') return false;
    const char* name = p - 1;
    while (name > text && name[-1] != '<' && name[-1] != '>') --name;
    if (name == text || name[-1] != '<' || !isalpha(static_cast<unsigned char>(*name)) ||
        p[-2] == '/') {
        return false;
    }
    const char* after = end;
    while (IsBlank(*after)) ++after;
    return after[0] == '<' && after[1] == '/';
}

// Characters of a host name, an address or a path segment.
bool IsNameChar(char c) { return IsAlnum(c) || (c != '\0' && strchr("._-+%~", c) != nullptr); }

// Whether the word text[start, end) is part of something it names: an address
// ("abuse@lumavo.com"), a path or a link ("/help/abuse", "/login?status=1"), a dotted name
// or number ("abuse.example.net", "10.0.911.1").
bool InName(const char* text, const char* start, const char* end) {
    const char* from = start;
    while (from > text && IsNameChar(from[-1])) --from;
    const char* to = end;
    while (IsNameChar(*to)) ++to;
    auto joins = [](char c) { return c == '@' || c == '/'; };
    if ((from > text && joins(from[-1])) || joins(*to)) return true;
    for (const char* p = from + 1; p + 1 < to; ++p) {
        if (*p == '.' && IsAlnum(p[-1]) && IsAlnum(p[1])) return true;
    }
    // A query's key or value: back over the query to the path it belongs to.
    const char* query = from;
    while (query > text &&
           (IsNameChar(query[-1]) || query[-1] == '?' || query[-1] == '&' || query[-1] == '=')) {
        --query;
    }
    return query > text && joins(query[-1]);
}

// Whether the word at `at` stands first on its line, blanks before it skipped; in a header
// block also first in a header's value ("X-Result: success").
bool StartsLine(const char* text, const char* at, bool header) {
    const char* p = at;
    while (p > text && (IsBlank(p[-1]) || p[-1] == '\r')) --p;
    if (p == text || p[-1] == '\n') return true;
    if (!header || p[-1] != ':') return false;
    const char* name = p - 1;
    while (name > text && !IsLineSpace(name[-1]) && name[-1] != ':') --name;
    return name < p - 1 && (name == text || name[-1] == '\n');
}

// What a word's place says of a reply.
enum Weight { kNoVerdict = 0, kWeak = 1, kStrong = 2 };

// The weight of the word text[at, end): none inside a name; strong first on a line or as a
// structured value (or, for a success token, as a key); weak amid prose.
int WeightAt(const char* text, const char* at, const char* end, bool header, bool asKey) {
    if (InName(text, at, end)) return kNoVerdict;
    if (StartsLine(text, at, header) || IsValue(text, at, end) ||
        (asKey && KeyValue(text, at, end) != nullptr)) {
        return kStrong;
    }
    return kWeak;
}

// Whether the token at `at` says the opposite of success: a negating word before it, or a
// key whose value is false ("success":false, success=0; in XML HasFailedField reads it).
// Tokens that hold their own value ("status=0") are read as they stand.
bool IsNegated(const char* text, const char* at, const std::string& token) {
    if (token.find('=') != std::string::npos) return false;
    if (NegatedBefore(text, at)) return true;
    const char* p = at + token.size();
    while (IsWordChar(*p)) ++p;
    if (IsQuote(*p)) ++p;
    while (IsBlank(*p)) ++p;
    if (*p != ':' && *p != '=') return false;
    ++p;
    while (IsBlank(*p)) ++p;
    if (IsQuote(*p)) ++p;
    return IsFalseValue(p);
}

// The first word of a text (letters and digits, anything before them skipped).
std::string FirstWord(const std::string& text) {
    size_t from = 0;
    while (from < text.size() && !IsAlnum(text[from])) ++from;
    size_t to = from;
    while (to < text.size() && IsAlnum(text[to])) ++to;
    return text.substr(from, to - from);
}

// Keys whose false value says the update failed ("success":false, <result>0</result>), and
// the key whose failure word does (<status>error</status>, status=fail).
const char kOutcomeKeys[][8] = {"success", "ok", "result"};
const char kStatusKey[] = "status";

// Whether a structured field of `text` says the update failed.
bool HasFailedField(const char* text) {
    auto failed = [text](const char* key, bool (*says)(const char*)) {
        const size_t len = strlen(key);
        for (const char* at = FindWord(text, key); at != nullptr; at = FindWord(at + 1, key)) {
            if (InName(text, at, at + len)) continue;
            const char* value = KeyValue(text, at, at + len);
            if (value != nullptr && says(value)) return true;
        }
        return false;
    };
    for (const char* key : kOutcomeKeys) {
        if (failed(key, IsFalseValue)) return true;
    }
    return failed(kStatusKey, IsFailureWord);
}

// The strongest place of the return code `word` in `text`.
int CodeWeight(const std::string& text, const char* word, bool header) {
    const char* t = text.c_str();
    const size_t len = strlen(word);
    int best = kNoVerdict;
    for (const char* at = FindWord(t, word); at != nullptr && best < kStrong;
         at = FindWord(at + 1, word)) {
        const int weight = WeightAt(t, at, at + len, header, false);
        if (weight > best) best = weight;
    }
    return best;
}

// The strongest place of a success token, not negated, in `text`.
int TokenWeight(const std::string& text, const std::vector<std::string>& tokens, bool header) {
    const char* t = text.c_str();
    int best = kNoVerdict;
    for (const std::string& token : tokens) {
        const bool holdsValue = token.find('=') != std::string::npos;
        for (const char* at = FindToken(t, token.c_str()); at != nullptr && best < kStrong;
             at = FindToken(at + 1, token.c_str())) {
            if (IsNegated(t, at, token)) continue;
            // A token may begin a longer word ("successful").
            const char* end = at + token.size();
            while (IsAlnum(*end)) ++end;
            int weight = WeightAt(t, at, end, header, true);
            if (holdsValue && weight == kWeak) weight = kStrong;
            if (weight > best) best = weight;
        }
    }
    return best;
}

// The account's values a reply may quote back. Too short a value would take ordinary words
// with it, and a value that is itself a token or a return code cannot be told from the
// server's own word, so neither is taken out.
std::vector<SecretText> QuotableValues(const SentAccount& account,
                                       const std::vector<std::string>& tokens) {
    std::vector<SecretText> values;
    // Room for all three at once: a vector that grows leaves copies of the moved values behind.
    values.reserve(3);
    const struct {
        const char* text;
        bool anyCase;  // host and user names are compared without letter case
    } sent[] = {{account.user, true}, {account.password, false}, {account.host, true}};
    for (const auto& v : sent) {
        if (v.text == nullptr || strlen(v.text) < kMinQuotedSecret) continue;
        bool verdictWord = false;
        for (const std::string& token : tokens) {
            verdictWord = verdictWord || strcasecmp(v.text, token.c_str()) == 0;
        }
        for (const ReturnCode& rc : kReturnCodes) {
            verdictWord = verdictWord || strcasecmp(v.text, rc.word) == 0;
        }
        for (const char* word : kFailureWords) {
            verdictWord = verdictWord || strcasecmp(v.text, word) == 0;
        }
        if (!verdictWord) values.push_back({v.text, v.anyCase});
    }
    return values;
}

// What stands for a quoted account value: a word that no rule reads.
const char kQuotedValue[] = "X";

// Whether text[at] continues a name across the edge of a quoted value on that side.
bool ContinuesName(const std::string& text, size_t at, bool left) {
    const char c = text[at];
    if (IsAlnum(c) || c == '-' || c == '_') return true;
    if (c != '.') return false;
    const size_t beyond = left ? (at > 0 ? at - 1 : text.size()) : at + 1;
    return beyond < text.size() && IsAlnum(text[beyond]);
}

// `text` with every whole quote of one of `values` replaced by kQuotedValue.
std::string WithoutQuotedValues(const std::string& text, const std::vector<SecretText>& values) {
    if (values.empty()) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = 0;
        if (i == 0 || !ContinuesName(text, i - 1, true)) {
            for (const SecretText& v : values) {
                len = QuotedLength(text, i, v);
                if (len > 0 && i + len < text.size() && ContinuesName(text, i + len, false)) {
                    len = 0;
                }
                if (len > 0) break;
            }
        }
        if (len > 0) {
            out += kQuotedValue;
            i += len;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

bool HeaderHolds(const std::string& line, const char* name, const char* what) {
    const size_t len = strlen(name);
    return strncasecmp(line.c_str(), name, len) == 0 &&
           strcasestr(line.c_str() + len, what) != nullptr;
}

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
    if (reply == nullptr) return 0;
    return ReadResponse(reply).code;
}

const char* HttpBodyStart(const char* reply) {
    return reply != nullptr ? ReadResponse(reply).body : nullptr;
}

Verdict JudgeReply(const char* reply, const std::vector<std::string>& tokens,
                   const SentAccount& account) {
    if (reply == nullptr || reply[0] == '\0') return {DDNS_RESULT_NO_REPLY, true};
    const Response r = ReadResponse(reply);
    // Compressed bytes read as text would be judged on noise.
    if (r.encoded) return {DDNS_RESULT_REFUSED, true};
    // An error page may well hold a token in its text; only a 2xx reply can confirm.
    const bool canConfirm = r.code == 0 || (r.code >= 200 && r.code < 300);
    if (!canConfirm) {
        if (r.code == 401 || r.code == 403) return {DDNS_RESULT_AUTH, true};
        if (r.code >= 500 && r.code < 600) return {DDNS_RESULT_SERVER, true};
    }
    std::string body = BodyText(r);
    if (r.html) body = VisibleText(body);
    std::string head(r.head, r.body != nullptr ? r.body : r.head);
    // What the library sent is no evidence of what the server did with it.
    std::vector<SecretText> values = QuotableValues(account, tokens);
    body = WithoutQuotedValues(body, values);
    head = WithoutQuotedValues(head, values);
    for (SecretText& v : values) WipeText(v.text);

    int failure = DDNS_RESULT_NONE;
    int failureWeight = kNoVerdict;
    for (const ReturnCode& rc : kReturnCodes) {
        int weight = CodeWeight(body, rc.word, false);
        // Without a status line nothing tells headers from body: a return code anywhere counts.
        if (r.code == 0) {
            const int inHead = CodeWeight(head, rc.word, true);
            if (inHead > weight) weight = inHead;
        }
        if (weight > failureWeight) {
            failure = rc.result;
            failureWeight = weight;
        }
    }
    if (!canConfirm) {
        if (failureWeight == kNoVerdict) return {DDNS_RESULT_REFUSED, true};
        return {failure, failureWeight == kStrong};
    }
    if (failureWeight < kStrong &&
        (IsFailureWord(FirstWord(body).c_str()) || HasFailedField(body.c_str()))) {
        failure = DDNS_RESULT_REFUSED;
        failureWeight = kStrong;
    }
    int success = TokenWeight(head, tokens, true);
    if (success < kStrong) {
        const int inBody = TokenWeight(body, tokens, false);
        if (inBody > success) success = inBody;
    }
    if (failureWeight != kNoVerdict && failureWeight >= success) {
        return {failure, failureWeight == kStrong};
    }
    if (success != kNoVerdict) return {DDNS_RESULT_UPDATED, success == kStrong};
    return {DDNS_RESULT_REFUSED, true};
}

size_t ReplyBodyLine(const char* reply, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    const std::string body = reply != nullptr ? BodyText(ReadResponse(reply)) : std::string();
    size_t n = 0;
    for (const char* p = body.c_str(); *p != '\0' && *p != '\r' && *p != '\n' && n + 1 < size;
         ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        out[n++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
    return n;
}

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
    const char* at = reply != nullptr ? strstr(reply, kEchoLabel) : nullptr;
    std::string found;
    if (at == nullptr || !ParseDottedQuad(at + sizeof(kEchoLabel) - 1, found) ||
        !IsUsablePublicAddress(found)) {
        return false;
    }
    ip = found;
    return true;
}

bool ExtractBodyIp(const char* reply, std::string& ip) {
    if (reply == nullptr) return false;
    const Response r = ReadResponse(reply);
    std::string found;
    if (r.body == nullptr || !ParseDottedQuad(BodyText(r).c_str(), found) ||
        !IsUsablePublicAddress(found)) {
        return false;
    }
    ip = found;
    return true;
}

bool ExtractBodyIpv6(const char* reply, std::string& ip) {
    if (reply == nullptr) return false;
    const Response r = ReadResponse(reply);
    if (r.body == nullptr) return false;
    const std::string body = BodyText(r);
    static const char kBlanks[] = " \t\r\n\v\f";
    const size_t begin = body.find_first_not_of(kBlanks);
    if (begin == std::string::npos) return false;
    const size_t end = body.find_last_not_of(kBlanks) + 1;
    char text[kIpv6TextSize];
    if (!ParseGlobalIpv6(body.c_str() + begin, end - begin, text, sizeof(text))) return false;
    ip = text;
    return true;
}

size_t ChunkDecoder::Take(const char* in, size_t len, const char*& data, size_t& dataLen) {
    data = nullptr;
    dataLen = 0;
    size_t i = 0;
    while (i < len && !Done()) {
        const char c = in[i];
        switch (m_state) {
            case kSizeStart:
                if (!isxdigit(static_cast<unsigned char>(c))) {
                    m_state = kBroken;
                    break;
                }
                m_size = 0;
                m_state = kSize;
                break;
            case kSize:
                if (!isxdigit(static_cast<unsigned char>(c))) {
                    m_state = kExtension;
                    break;
                }
                // Larger than any buffer we hold: the chunk is cut by the reply's end anyway.
                if (m_size < (static_cast<size_t>(1) << 24)) {
                    m_size = m_size * 16 +
                             static_cast<size_t>(IsDigit(c) ? c - '0' : tolower(c) - 'a' + 10);
                }
                ++i;
                break;
            case kExtension:
                ++i;
                if (c == '\n') {
                    m_left = m_size;
                    m_state = m_size == 0 ? kLast : kData;
                }
                break;
            case kData: {
                const size_t n = m_left < len - i ? m_left : len - i;
                data = in + i;
                dataLen = n;
                m_left -= n;
                if (m_left == 0) m_state = kDataEnd;
                return i + n;
            }
            case kDataEnd:
                ++i;
                m_state = c == '\r' ? kDataLf : c == '\n' ? kSizeStart : kBroken;
                break;
            case kDataLf:
                ++i;
                m_state = c == '\n' ? kSizeStart : kBroken;
                break;
            case kLast:
            case kBroken:
                break;
        }
    }
    return i;
}

int ContentCodingOf(const char* line, size_t len) {
    static const char kName[] = "Content-Encoding:";
    const size_t nameLen = sizeof(kName) - 1;
    if (len < nameLen || strncasecmp(line, kName, nameLen) != 0) return -1;
    const char* p = line + nameLen;
    const char* end = line + len;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    const std::string value(p, end);
    const char* v = value.c_str();
    if (value.empty() || strcasecmp(v, "identity") == 0) return kCodingIdentity;
    if (strcasecmp(v, "gzip") == 0 || strcasecmp(v, "x-gzip") == 0) return kCodingGzip;
    if (strcasecmp(v, "deflate") == 0) return kCodingDeflate;
    return kCodingOther;
}
