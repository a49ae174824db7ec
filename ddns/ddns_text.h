#ifndef DDNS_TEXT_H
#define DDNS_TEXT_H

// Internal: the texts the clients build and log; no client state, no I/O.

#include <string>
#include <vector>

// The request text with every credential masked: the value after "Basic" and the values of
// "password=" and "pass=". A query value that begins with `secret` (the client's password) is
// masked at least as far as the secret reaches.
std::string MaskCredentials(const std::string& request, const char* secret = nullptr);
// `text` with every secret masked wherever it stands, whole or in part: each run of four or
// more characters found in a secret (a shorter secret: the whole of it).
std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets);
// `value` as a query value: every byte outside the unreserved set of RFC 3986 (letters,
// digits, "-", ".", "_", "~") as "%XX", so account text can neither end the value nor the line.
std::string EncodeQueryValue(const char* value);
// `value` as an HTML page shows it: "&", "<", ">", '"' and "'" as entities. Error pages that
// quote a request back escape it so.
std::string HtmlEscape(const char* value);

#endif
