#ifndef DDNS_REPLY_H
#define DDNS_REPLY_H

// Internal: reading what the servers answer (the provider's reply, the echo pages, the Velko
// reply code). Nothing here opens a socket or touches a client, so the provider base and the
// worker both build on it and it on neither.

#include <stddef.h>

#include <string>
#include <vector>

// The first place where `token` stands in `text` as a token: the character before it, if any,
// is no letter or digit, and a token that ends in a digit is not followed by another digit
// ("successful" holds "success"; "unsuccessful" and "status=13" hold no token). Null if none.
const char* FindToken(const char* text, const char* token);

// The code of the reply's HTTP status line ("HTTP/1.1 503 ..."); 0 when the reply does not
// begin with one, -1 when it begins with "HTTP/" but carries no readable code.
int HttpStatusCode(const char* reply);

// Judges a provider's reply, status line and headers included: DDNS_RESULT_UPDATED when one of
// `tokens` stands in it and the status line, if there is one, is 2xx; otherwise the failure
// the HTTP status or the body's return code names (ddns_result_e).
int JudgeReply(const char* reply, const std::vector<std::string>& tokens);

// The first line of the reply's body (after the header end; the whole text when it has none),
// cut to `size` - 1 characters, control characters replaced by '?'. Returns its length.
size_t ReplyBodyLine(const char* reply, char* out, size_t size);

// Result of a Velko poll outcome (an RCODE 0..15, or a negative failure of PollSocket) when
// no fall-back exchange decides it.
int VelkoPollResult(int poll);
// Whether a Velko poll outcome is followed by the TCP fall-back.
bool VelkoNeedsFallBack(int poll);

// Reads four decimal numbers 0..255 separated by dots at the start of `text` (leading blanks
// skipped); false when there is no such address.
bool ParseDottedQuad(const char* text, std::string& ip);
// Whether a host on the Internet side can have `ip` (dotted text): not in 0.0.0.0/8,
// 127.0.0.0/8, 224.0.0.0/4 or 240.0.0.0/4.
bool IsUsablePublicAddress(const std::string& ip);
// The first echo service: the usable address after "Current IP Address:".
bool ExtractLabelledIp(const char* reply, std::string& ip);
// The fall-back services: the usable address at the start of the body.
bool ExtractBodyIp(const char* reply, std::string& ip);

// True once `buf` (NUL-terminated, `len` bytes, header end present) holds the whole reply.
bool HttpReplyComplete(const char* buf, int len);

#endif
