// SPDX-License-Identifier: Apache-2.0
// The masking of log lines and report lines over arbitrary texts with secrets spliced in, in
// the forms quoting servers give them: escaped (up to twice over), named as entities, in
// Base64 or hex, in upper case, or only the secret's longest run of letters and digits. No
// such form of a secret of four or more characters survives; a text that holds no secret and
// no masked place comes out unchanged.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "ddns_text.h"
#include "fuzz_input.h"

namespace {

const int kForms = 14;
// The forms checked without letter case, as the masking compares them.
const uint8_t kUpperForm = 12;
const uint8_t kRunForm = 13;

std::string Folded(const std::string& in) {
    std::string out;
    for (char c : in) out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The secret's longest runs of ASCII letters and digits (each of the greatest length).
std::vector<std::string> LongestRuns(const std::string& secret) {
    std::vector<std::string> runs;
    size_t longest = 0;
    for (size_t at = 0; at < secret.size();) {
        size_t len = 0;
        while (at + len < secret.size() && IsAsciiAlnum(secret[at + len])) ++len;
        if (len > 0 && len >= longest) {
            if (len > longest) runs.clear();
            longest = len;
            runs.push_back(secret.substr(at, len));
        }
        at += len > 0 ? len : 1;
    }
    return runs;
}

// The secret in Base64 as far as its own bits decide the characters, in the standard alphabet
// or the URL-safe one.
std::string Base64Core(const std::string& secret, bool urlSafe) {
    std::string out(LS_BASE64_CalEncodedDataLen(static_cast<unsigned>(secret.size())) + 1, '\0');
    LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(secret.data()),
                     static_cast<unsigned>(secret.size()), &out[0],
                     static_cast<unsigned>(out.size()));
    out.resize(secret.size() * 8 / 6);
    for (char& c : out) {
        if (urlSafe && c == '+') c = '-';
        if (urlSafe && c == '/') c = '_';
    }
    return out;
}

// The UTF-8 character at s[i] and its length, as htmlentities names it: a few of HTML 4's
// names, chosen here rather than taken from the masking's own table.
const char* EntityName(const std::string& s, size_t i, size_t& len) {
    static const struct {
        const char* utf8;
        const char* name;
    } kNames[] = {
        {"\xc3\xa4", "auml"},
        {"\xc3\xb6", "ouml"},
        {"\xc3\xbc", "uuml"},
        {"\xc3\x9f", "szlig"},
        {"\xc3\xa9", "eacute"},
        {"\xc3\x85", "Aring"},
        {"\xc2\xa9", "copy"},
        {"\xc3\xbf", "yuml"},
        {"\xc2\xa1", "iexcl"},
        {"\xe2\x82\xac", "euro"},
        {"\xce\xa9", "Omega"},
        {"\xe2\x84\xa2", "trade"},
        {"&", "amp"},
        {"<", "lt"},
        {">", "gt"},
        {"\"", "quot"},
        {".", "period"},
        {",", "comma"},
    };
    for (const auto& n : kNames) {
        len = strlen(n.utf8);
        if (s.compare(i, len, n.utf8) == 0) return n.name;
    }
    len = 1;
    return nullptr;
}

// `secret` in the form chosen by `form`: as it is, percent-encoded in either hex case, as
// numeric entities in decimal or hex, as JSON \u escapes, with blanks between its characters,
// with named entities where it has them, percent-encoded twice, in Base64 (`variant` picks the
// URL-safe alphabet without padding), in hex of either case, in upper case, or its longest run
// of letters and digits alone.
std::string Encoded(const std::string& secret, uint8_t form, uint8_t variant) {
    std::string out;
    char buf[16];
    switch (form) {
        case 9: {
            if (variant % 2 != 0) return Base64Core(secret, true);
            // The standard form in full, its last character and padding as encoders write them.
            const unsigned full = LS_BASE64_CalEncodedDataLen(static_cast<unsigned>(secret.size()));
            out.assign(full + 1, '\0');
            LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(secret.data()),
                             static_cast<unsigned>(secret.size()), &out[0], full + 1);
            out.resize(full);
            return out;
        }
        case 10:
        case 11:
            for (unsigned char c : secret) {
                snprintf(buf, sizeof(buf), form == 10 ? "%02x" : "%02X", c);
                out += buf;
            }
            return out;
        case kUpperForm:
            for (char c : secret) out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
            return out;
        case kRunForm: {
            std::vector<std::string> runs = LongestRuns(secret);
            return runs.empty() ? std::string() : runs[variant % runs.size()];
        }
        default:
            break;
    }
    for (size_t i = 0; i < secret.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(secret[i]);
        size_t len = 1;
        const char* name = form == 7 ? EntityName(secret, i, len) : nullptr;
        // Pages escape characters, not the bytes of a UTF-8 sequence: those stay as they are.
        switch (c >= 0x80 && form >= 3 && form <= 5 ? 0 : form) {
            case 0:
                out += static_cast<char>(c);
                break;
            case 1:
                snprintf(buf, sizeof(buf), "%%%02X", c);
                out += buf;
                break;
            case 2:
                snprintf(buf, sizeof(buf), "%%%02x", c);
                out += buf;
                break;
            case 3:
                snprintf(buf, sizeof(buf), "&#%u;", c);
                out += buf;
                break;
            case 4:
                snprintf(buf, sizeof(buf), "&#x%x;", c);
                out += buf;
                break;
            case 5:
                snprintf(buf, sizeof(buf), "\\u%04X", c);
                out += buf;
                break;
            case 6:
                if (i > 0) out += ' ';
                out += static_cast<char>(c);
                break;
            case 7:
                // A character that could start an escape of another kind is escaped too, so
                // that the form has one decoding.
                if (name != nullptr) {
                    out += '&';
                    out += name;
                    out += ';';
                    i += len - 1;
                } else if (c == '%' || c == '\\') {
                    snprintf(buf, sizeof(buf), "&#%u;", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
                break;
            default:
                snprintf(buf, sizeof(buf), "%%25%02X", c);
                out += buf;
        }
    }
    return out;
}

bool HasMaskedPlace(const std::string& text) {
    const std::string lower = Folded(text);
    for (const char* key : {"authorization", "pass", "pwd"}) {
        if (lower.find(key) != std::string::npos) return true;
    }
    return false;
}

// Whether the text or its decoded forms (three rounds), without blanks and letter case, could
// hold the secret in any form.
bool MayHold(const std::string& text, const SecretText& secret) {
    auto squeeze = [](const std::string& in) {
        std::string out;
        for (char c : in) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        return out;
    };
    const std::string core = squeeze(secret.text);
    std::vector<std::string> needles = {core, Folded(Encoded(secret.text, 10, 0))};
    for (const std::string& run : LongestRuns(secret.text)) {
        if (run.size() >= kMinQuotedSecret) needles.push_back(Folded(run));
    }
    std::string layer = text;
    for (int round = 0; round <= 3; ++round) {
        const std::string squeezed = squeeze(layer);
        for (const std::string& n : needles) {
            if (squeezed.find(n) != std::string::npos) return true;
        }
        for (bool urlSafe : {false, true}) {
            if (layer.find(Base64Core(secret.text, urlSafe)) != std::string::npos) return true;
        }
        layer = DecodeForComparison(layer);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    if (size > 8192) return 0;
    FuzzInput in(data, size);
    std::vector<SecretText> secrets;
    for (int i = 0; i < 3; ++i) {
        std::string s = in.Text(24);
        if (!s.empty()) secrets.push_back({s, i == 2});
    }
    std::string text;
    std::vector<std::pair<std::string, uint8_t>> spliced;
    for (int piece = 0; piece < 8; ++piece) {
        text += in.Text(200);
        uint8_t op = in.Byte();
        if (secrets.empty() || (op & 0x80) == 0) continue;
        const SecretText& s = secrets[op % secrets.size()];
        const uint8_t how = in.Byte();
        const uint8_t form = how % kForms;
        std::string shown = Encoded(s.text, form, static_cast<uint8_t>(how / kForms));
        // Spread out, a secret counts by its characters other than blanks; a run by its own
        // length.
        size_t length = s.text.size();
        if (form == 6) {
            length = 0;
            for (char c : s.text) length += c != ' ' && c != '\t' && c != '\r' && c != '\n';
        }
        if (form == kRunForm) length = shown.size();
        if (length >= kMinQuotedSecret) spliced.push_back({shown, form});
        // Set apart, so that the text before cannot make the form's first escape its own.
        text += ' ' + shown + ' ';
    }
    const std::string out = MaskSecrets(text, secrets);
    // A text that can hold no secret and no masked place is neither withheld nor changed.
    bool mayHold = false;
    for (const SecretText& s : secrets) {
        mayHold = mayHold || (s.text.size() >= kMinQuotedSecret && MayHold(text, s));
    }
    if (!mayHold && !HasMaskedPlace(text)) FUZZ_CHECK(out == text);
    if (out == kWithheldText) return 0;
    const std::string folded = Folded(out);
    for (const auto& form : spliced) {
        const bool anyCase = form.second == kUpperForm || form.second == kRunForm;
        if (anyCase) FUZZ_CHECK(folded.find(Folded(form.first)) == std::string::npos);
        FUZZ_CHECK(out.find(form.first) == std::string::npos);
    }
    const std::string decoded = DecodeForComparison(out);
    for (const SecretText& s : secrets) FUZZ_CHECK(!QuotesSecret(out, decoded, s));
    return 0;
}
