// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_TEXT_H
#define DDNS_TEXT_H

// Internal: the texts the clients build and log; no client state, no I/O.

#include <stddef.h>

#include <string>
#include <vector>

// What stands instead of a text that still quotes a secret once its known places are masked.
extern const char kWithheldText[];
// A secret shorter than this is masked only where its context shows it (an Authorization
// value, a password key's value): searched as a fragment, it would mask ordinary text.
const size_t kMinQuotedSecret = 4;

// A secret to keep out of a text. Whether a text quotes it is judged without letter case;
// `anyCase` lets a masked value also reach over the secret in another letter case (a
// hexadecimal digest). `anywhere`: the secret is also masked wherever it stands whole, as it
// is or escaped, with no letter or digit glued to either end (a password a request carries at
// a place no context shows), whatever its length.
struct SecretText {
    std::string text;
    bool anyCase;
    bool anywhere = false;
};

// The text with every credential masked where its context shows it: the value of an
// Authorization header (after a "Basic" scheme only its token, so the request keeps its shape)
// and the values of the query keys "password", "pass", "passwd" and "pwd". A value that holds
// one of `secrets`, also in an escaped form, is masked as far as the secret reaches, though a
// blank or "&" in it would end the value early. Secrets marked `anywhere` are masked also
// outside those places.
std::string MaskCredentials(const std::string& text, const std::vector<SecretText>& secrets);
// The same with one exact secret (none when null).
std::string MaskCredentials(const std::string& text, const char* secret = nullptr);
// `text` decoded once, for comparison only: "%XX" in either letter case, HTML entities (HTML
// 4's names, HTML 5's names of ASCII punctuation, "&#NN;" and "&#xHH;"), and JSON escapes
// including "\uXXXX" (code points as UTF-8).
std::string DecodeForComparison(const std::string& text);
// The bytes from text[at] that spell `value` whole, as it stands or decoded as
// DecodeForComparison decodes; 0 when they spell something else.
size_t QuotedLength(const std::string& text, size_t at, const SecretText& value);
// Whether `text`, its decoded form `decoded` or that decoded again (up to three rounds in all,
// as texts escaped once more by each server that quotes them), compared without letter case,
// holds `secret` whole; or its characters other than blanks, at least kMinQuotedSecret of
// them, with blanks between every two; or the secret in Base64 (either alphabet, padding
// aside) or hexadecimal; or its longest run of ASCII letters and digits when that run has at
// least kMinQuotedSecret characters. Never for a secret shorter than kMinQuotedSecret.
bool QuotesSecret(const std::string& text, const std::string& decoded, const SecretText& secret);
// `text` as it may be shown: masked by context and, where it still quotes a secret in any
// form QuotesSecret knows, withheld whole (kWithheldText). A text that quotes no secret comes
// back as it is.
std::string MaskSecrets(const std::string& text, const std::vector<SecretText>& secrets);
// The wipe rule: every buffer and string that holds the password, the Basic credential, a
// digest sent in the password's place, or a text built from one of them (a request) is wiped
// with these before it is freed or goes out of scope. A plain memset of memory that is not read
// again may be dropped by the compiler; these are not.
void WipeBytes(void* data, size_t size);
// The whole block of `text`, its spare capacity included, which may hold what a shorter text
// left; `text` is empty afterwards.
void WipeText(std::string& text);
// Wipes a buffer or a string when the scope that declares it ends, on every way out. Declare
// it after what it wipes, which then outlives the wipe; a return value is made before both end.
class ScopedWipe {
public:
    ScopedWipe(void* data, size_t size) : m_data(data), m_size(size), m_text(nullptr) {}
    template <size_t N>
    explicit ScopedWipe(char (&buffer)[N]) : ScopedWipe(buffer, N) {}
    explicit ScopedWipe(std::string& text) : m_data(nullptr), m_size(0), m_text(&text) {}
    ~ScopedWipe();
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    void* m_data;
    size_t m_size;
    std::string* m_text;
};
// The uppercase hexadecimal MD5 of `password` (null: "") followed by `salt`: 32 digits into
// `out`, which holds at least 64 bytes. Every intermediate copy of the salted password is wiped.
void SaltedMd5Hex(const char* password, const char* salt, char* out);
// `value` as a query value: every byte outside the unreserved set of RFC 3986 (letters,
// digits, "-", ".", "_", "~") as "%XX", so account text can neither end the value nor the line.
// Made in one allocation, so that no grown-out block keeps a piece of a secret value.
std::string EncodeQueryValue(const char* value);
// `value` as an HTML page shows it: "&", "<", ">", '"' and "'" as entities. Error pages that
// quote a request back escape it so.
std::string HtmlEscape(const char* value);

#endif
