// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_REPLY_H
#define DDNS_REPLY_H

// Internal: reading what the servers answer (the provider's reply, the echo pages). Nothing
// here opens a socket or touches a client, so the provider base and the worker both build on
// it and it on neither.

#include <stddef.h>

#include <string>
#include <vector>

// The first place where `token` stands in `text` as a token: the character before it, if any,
// is no letter or digit, and a token that ends in a digit is not followed by another digit
// ("successful" holds "success"; "unsuccessful" and "status=13" hold no token). Null if none.
const char* FindToken(const char* text, const char* token);

// A reply is read as HTTP when it begins, after any blanks and line ends, with "HTTP/" in any
// letter case; interim 1xx responses are passed over, and header lines may end in CR LF or in
// LF alone. Everything below reads the final response.

// The code of the final response's status line ("HTTP/1.1 503 ..."); 0 when the reply does
// not begin with one, -1 when it begins with "HTTP/" but carries no three-digit code.
int HttpStatusCode(const char* reply);

// Where the final response's body begins, just past the empty line that ends its headers;
// null while that line has not arrived.
const char* HttpBodyStart(const char* reply);
// Whether a header line's value names `what`, for the header `name` (with its colon), both
// without letter case.
bool HeaderHolds(const std::string& line, const char* name, const char* what);

// What the request carried of the account (null or "" for a value it did not carry).
struct SentAccount {
    const char* user;
    const char* password;
    const char* host;
};

// A judgement and the weight of what it rests on.
struct Verdict {
    int result;  // ddns_result_e
    // From the status line, a structured field (JSON, XML, key=value, a header's value) or a
    // word standing first on a line of the body's visible text; false for a word amid prose.
    bool strong;
};

// Judges a provider's reply, status line and headers included. Only a 2xx reply (or one
// without a status line) can confirm; 401/403 and 5xx decide at once. The account's values,
// as sent or decoded, are taken out of the text first: a token inside a quoted user or host
// name counts for nothing. Failure evidence is a DynDNS return code standing as a word of
// the body, a structured field that says the update failed ("success":false,
// <status>error</status>) or a body whose first word is "error", "fail" or "failed" (both
// REFUSED); success evidence is one of `tokens` that is not negated (a preceding "not", "no"
// or "non", or a key whose value is false). A word inside an address, a link, a path or a
// dotted name is no evidence. The stronger evidence decides; between equals, failure does.
// A chunked body is decoded first; a text/html reply is judged on its visible text, where
// every tag but the inline ones begins a line. A body whose Content-Encoding was not undone
// (RecvData decodes gzip and deflate) cannot be read: REFUSED.
Verdict JudgeReply(const char* reply, const std::vector<std::string>& tokens,
                   const SentAccount& account);

// The first line of the final response's body (decoded when chunked; the whole text when
// it has no header end), cut to `size` - 1 characters, control characters and DEL replaced
// by '?'. Returns its length.
size_t ReplyBodyLine(const char* reply, char* out, size_t size);

// Reads four decimal numbers 0..255 separated by dots at the start of `text` (leading blanks
// skipped); false when there is no such address.
bool ParseDottedQuad(const char* text, std::string& ip);
// Whether a host on the Internet side can have `ip` (dotted text): not in 0.0.0.0/8,
// 127.0.0.0/8, 224.0.0.0/4 or 240.0.0.0/4.
bool IsUsablePublicAddress(const std::string& ip);
// The first echo service: the usable address after "Current IP Address:".
bool ExtractLabelledIp(const char* reply, std::string& ip);
// The fall-back services: the usable address at the start of the final response's body.
bool ExtractBodyIp(const char* reply, std::string& ip);
// The IPv6 echo services: the final response's body, blanks around it aside, is one global
// IPv6 address (ParseGlobalIpv6), given in its canonical text.
bool ExtractBodyIpv6(const char* reply, std::string& ip);

// Reads a chunked body as it arrives: hexadecimal size lines (their extensions ignored), each
// followed by that many bytes and a line end, up to the zero-size chunk.
class ChunkDecoder {
public:
    // Takes bytes of `in` (at most `len`) and returns how many it took; `data` and `dataLen`
    // are the chunk data among them, one piece (none: null and 0). Call again with the rest.
    size_t Take(const char* in, size_t len, const char*& data, size_t& dataLen);
    // The zero-size chunk that ends the body was reached.
    bool Last() const { return m_state == kLast; }
    // Done: the last chunk, or framing that cannot be read (nothing more can be decoded).
    bool Done() const { return m_state == kLast || m_state == kBroken; }

private:
    enum State { kSizeStart, kSize, kExtension, kData, kDataEnd, kDataLf, kLast, kBroken };
    State m_state = kSizeStart;
    size_t m_size = 0;
    size_t m_left = 0;
};

// The body codings a Content-Encoding header may name.
enum BodyCoding { kCodingIdentity, kCodingGzip, kCodingDeflate, kCodingOther };
// The coding a header line (`len` bytes, without its line end) names when it is a
// Content-Encoding line; -1 for any other line.
int ContentCodingOf(const char* line, size_t len);

#endif
