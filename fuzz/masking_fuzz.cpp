// The masking of log lines and report lines over arbitrary texts with secrets spliced in, in
// the forms quoting servers give them. No decoded form of a secret of four or more characters
// survives; a text that holds no secret and no masked place comes out unchanged.
#include <ctype.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "ddns_text.h"
#include "fuzz_input.h"

namespace {

// `secret` in the form chosen by `form`: as it is, percent-encoded in either hex case, as
// numeric entities in decimal or hex, as JSON \u escapes, or with blanks between its
// characters.
std::string Encoded(const std::string& secret, uint8_t form) {
    std::string out;
    char buf[16];
    for (size_t i = 0; i < secret.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(secret[i]);
        // Pages escape characters, not the bytes of a UTF-8 sequence: those stay as they are.
        switch (c >= 0x80 && form % 7 >= 3 && form % 7 <= 5 ? 0 : form % 7) {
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
            default:
                if (i > 0) out += ' ';
                out += static_cast<char>(c);
        }
    }
    return out;
}

bool HasMaskedPlace(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const char* key : {"authorization", "pass", "pwd"}) {
        if (lower.find(key) != std::string::npos) return true;
    }
    return false;
}

// Whether the text, decoded and without its blanks, could hold the secret in any form.
bool MayHold(const std::string& text, const SecretText& secret) {
    auto squeeze = [&](const std::string& in) {
        std::string out;
        for (char c : in) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            out += secret.anyCase ? static_cast<char>(tolower(static_cast<unsigned char>(c))) : c;
        }
        return out;
    };
    const std::string core = squeeze(secret.text);
    return squeeze(text).find(core) != std::string::npos ||
           squeeze(DecodeForComparison(text)).find(core) != std::string::npos;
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
    std::vector<std::string> spliced;
    for (int piece = 0; piece < 8; ++piece) {
        text += in.Text(200);
        uint8_t op = in.Byte();
        if (secrets.empty() || (op & 0x80) == 0) continue;
        const SecretText& s = secrets[op % secrets.size()];
        const uint8_t how = in.Byte();
        std::string form = Encoded(s.text, how);
        // Spread out, a secret counts by its characters other than blanks.
        size_t length = s.text.size();
        if (how % 7 == 6) {
            length = 0;
            for (char c : s.text) length += c != ' ' && c != '\t' && c != '\r' && c != '\n';
        }
        if (length >= kMinQuotedSecret) spliced.push_back(form);
        // Set apart, so that the text before cannot make the form's first escape its own.
        text += ' ' + form + ' ';
    }
    const std::string out = MaskSecrets(text, secrets);
    if (out == kWithheldText) return 0;
    for (const std::string& form : spliced) FUZZ_CHECK(out.find(form) == std::string::npos);
    const std::string decoded = DecodeForComparison(out);
    for (const SecretText& s : secrets) FUZZ_CHECK(!QuotesSecret(out, decoded, s));
    bool mayHold = false;
    for (const SecretText& s : secrets) {
        mayHold = mayHold || (s.text.size() >= kMinQuotedSecret && MayHold(text, s));
    }
    if (!mayHold && !HasMaskedPlace(text)) FUZZ_CHECK(out == text);
    return 0;
}
