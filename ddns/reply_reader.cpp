// SPDX-License-Identifier: Apache-2.0
#include "reply_reader.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "char_class.h"

namespace {

const char kHttp[] = "HTTP/";
const size_t kHttpLen = sizeof(kHttp) - 1;

// The header lines the reading and the judgement need.
const char kNeededHeaders[][19] = {"Content-Type:", "Content-Length:", "Transfer-Encoding:",
                                   "Content-Encoding:"};

// Whether the line of `len` bytes at `line` is the header `name` (with its colon); its value
// then starts at `*value`.
bool IsHeader(const char* line, size_t len, const char* name, const char** value = nullptr) {
    const size_t n = strlen(name);
    if (len < n || strncasecmp(line, name, n) != 0) return false;
    if (value != nullptr) *value = line + n;
    return true;
}

// A line's length without its line end (LF, or CR LF), as ReadResponse reads lines.
size_t ContentLength(const char* line, size_t len) {
    if (len > 0 && line[len - 1] == '\n') --len;
    if (len > 0 && line[len - 1] == '\r') --len;
    return len;
}

}  // namespace

ReplyReader::ReplyReader(char* buf, size_t size) : m_buf(buf), m_size(size) {
    if (m_size > 0) m_buf[0] = '\0';
}

ReplyReader::State ReplyReader::Take(const char* data, size_t len) {
    size_t i = 0;
    while (i < len && m_state == kReading) {
        if (m_phase == kBody) {
            TakeBody(data + i, len - i);
            break;
        }
        TakeByte(data[i++]);
    }
    if (m_state != kFailed && m_size > 0) m_buf[m_used] = '\0';
    return m_state;
}

ReplyReader::State ReplyReader::End(bool reset) {
    if (m_state != kReading) return m_state;
    switch (m_phase) {
        case kBody:
            // A reset is no end of a body that announced its length or its chunks.
            if (reset && (m_chunked || m_length >= 0)) {
                Fail();
            } else {
                Complete();
            }
            break;
        case kRaw:
            Complete();
            break;
        case kLead:
        case kHead:
            Fail();
            break;
    }
    return m_state;
}

ReplyReader::State ReplyReader::TimeUp() {
    if (m_state != kReading) return m_state;
    if (m_phase == kBody || m_phase == kRaw) {
        Complete();
    } else {
        Fail();
    }
    return m_state;
}

void ReplyReader::TakeByte(char c) {
    switch (m_phase) {
        case kLead:
            TakeLead(c);
            break;
        case kHead:
            TakeHead(c);
            break;
        case kRaw:
            // Without headers nothing tells the end but the close: a full buffer cut the text.
            if (!Append(c, m_size - 1)) Fail();
            break;
        case kBody:
            break;
    }
}

// Before a response: blanks, then "HTTP/" or text without a status line.
void ReplyReader::TakeLead(char c) {
    if (!Append(c, m_size - 1)) {
        Fail();
        return;
    }
    if (m_probe == 0 && IsLineSpace(c)) return;
    if (m_probe == 0) m_respStart = m_used - 1;
    if (toupper(static_cast<unsigned char>(c)) == kHttp[m_probe]) {
        if (++m_probe < kHttpLen) return;
        m_phase = kHead;
        m_lineStart = m_respStart;
        m_statusLine = true;
        m_code = 0;
        return;
    }
    if (m_headEnd == 0) {
        // The reply has no status line: it is all body.
        m_phase = kRaw;
        return;
    }
    // After interim responses, text that is no response: the body of the last interim one,
    // which ReadResponse then judges.
    m_headDone = true;
    m_phase = kBody;
    Store(m_buf + m_used, 0);
}

void ReplyReader::TakeHead(char c) {
    if (m_dropping) {
        if (c == '\n') m_dropping = false;
        return;
    }
    // Lines the reading does not need keep half the buffer free for the body. Below that half
    // every line fits, and the line's kind is not looked at for each of its bytes.
    const size_t half = m_size / 2;
    const size_t limit = m_used < half || LineMayBeNeeded() ? m_size - 1 : half;
    if (!Append(c, limit)) {
        if (LineMayBeNeeded()) {
            Fail();
            return;
        }
        m_used = m_lineStart;
        m_dropping = c != '\n';
        return;
    }
    if (c == '\n') LineDone();
}

bool ReplyReader::LineMayBeNeeded() const {
    // Interim responses are kept whole, as they came: ReadResponse passes over them.
    if (m_statusLine || (m_code >= 100 && m_code < 200)) return true;
    const char* line = m_buf + m_lineStart;
    const size_t len = m_used - m_lineStart;
    // The empty line that ends the header block.
    if (len == 0 || line[0] == '\r' || line[0] == '\n') return true;
    for (const char* name : kNeededHeaders) {
        const size_t n = strlen(name);
        if (strncasecmp(line, name, len < n ? len : n) == 0) return true;
    }
    return false;
}

bool ReplyReader::Append(char c, size_t limit) {
    if (m_used >= limit) return false;
    m_buf[m_used++] = c;
    return true;
}

void ReplyReader::LineDone() {
    const char* line = m_buf + m_lineStart;
    const size_t len = ContentLength(line, m_used - m_lineStart);
    if (m_statusLine) {
        m_statusLine = false;
        m_code = HttpStatusCode(std::string(line, len).c_str());
    } else if (len == 0) {
        HeadEnd();
        return;
    } else if (m_code < 100 || m_code > 199) {
        const char* value = nullptr;
        if (m_length < 0 && IsHeader(line, len, "Content-Length:", &value)) {
            const std::string text(value, line + len);
            char* end = nullptr;
            const long n = strtol(text.c_str(), &end, 10);
            if (end != text.c_str() && n >= 0) m_length = n;
        }
        if (HeaderHolds(std::string(line, len), "Transfer-Encoding:", "chunked")) m_chunked = true;
        const int coding = ContentCodingOf(line, len);
        if (coding >= 0) m_coding = coding;
    }
    m_lineStart = m_used;
}

void ReplyReader::HeadEnd() {
    if (m_code >= 100 && m_code < 200) {
        // An interim response: the final one follows.
        m_headEnd = m_used;
        m_phase = kLead;
        m_probe = 0;
        m_code = 0;
        return;
    }
    m_headDone = true;
    m_headEnd = m_used;
    m_phase = kBody;
    // Replies that carry no body by definition, and an empty one.
    if (m_code == 204 || m_code == 304 || (!m_chunked && m_length == 0)) {
        Complete();
        return;
    }
    if (m_coding == kCodingOther) {
        m_problem = "a content coding that was not offered";
        Complete();
        return;
    }
    if (m_coding == kCodingGzip || m_coding == kCodingDeflate) {
        if (!m_inflater.Begin(m_coding == kCodingGzip ? Inflater::kGzip : Inflater::kDeflate)) {
            m_problem = "zlib is not available: " + m_inflater.Problem();
            Complete();
            return;
        }
    }
    // Nothing but a full buffer ends a body that has no room at all.
    Store(m_buf + m_used, 0);
}

void ReplyReader::TakeBody(const char* data, size_t len) {
    if (!m_chunked) {
        if (m_length >= 0) {
            const unsigned long left = static_cast<unsigned long>(m_length) - m_bodyTaken;
            if (len > left) len = static_cast<size_t>(left);
        }
        m_bodyTaken += len;
        if (!Store(data, len)) return;
        if (m_length >= 0 && m_bodyTaken >= static_cast<unsigned long>(m_length)) Complete();
        return;
    }
    while (len > 0 && !m_chunks.Done()) {
        const char* piece = nullptr;
        size_t pieceLen = 0;
        const size_t took = m_chunks.Take(data, len, piece, pieceLen);
        data += took;
        len -= took;
        if (pieceLen > 0 && !Store(piece, pieceLen)) return;
    }
    if (m_chunks.Done()) Complete();
}

bool ReplyReader::Store(const char* data, size_t len) {
    if (m_state != kReading) return false;
    const size_t room = m_size - 1 - m_used;
    if (m_coding == kCodingGzip || m_coding == kCodingDeflate) {
        size_t made = 0;
        const Inflater::Result r = m_inflater.Take(data, len, m_buf + m_used, room, made);
        m_used += made;
        if (r == Inflater::kError) {
            m_problem = "the compressed body cannot be decoded: " + m_inflater.Problem();
        }
        if (r == Inflater::kMore && m_used < m_size - 1) return true;
        // The stream's end, a full buffer (the decoded size is bounded by it), or an error.
        Complete();
        return false;
    }
    const size_t n = len < room ? len : room;
    memcpy(m_buf + m_used, data, n);
    m_used += n;
    if (m_used < m_size - 1) return true;
    Complete();
    return false;
}

void ReplyReader::Complete() {
    if (m_state != kReading) return;
    m_state = kComplete;
    if (!m_problem.empty()) {
        // What could not be decoded is not text: the head alone is judged.
        m_used = m_headEnd;
    } else if (m_headDone && (m_chunked || m_coding != kCodingIdentity)) {
        RemoveCodingLines();
    }
    m_buf[m_used] = '\0';
}

void ReplyReader::Fail() {
    m_state = kFailed;
    if (m_size > 0) m_buf[m_used < m_size ? m_used : m_size - 1] = '\0';
}

// The body is no longer as those lines describe it: they go, the body moves up.
void ReplyReader::RemoveCodingLines() {
    size_t to = m_respStart;
    size_t from = m_respStart;
    while (from < m_headEnd) {
        const char* line = m_buf + from;
        const char* nl = static_cast<const char*>(memchr(line, '\n', m_headEnd - from));
        const size_t lineLen = nl != nullptr ? static_cast<size_t>(nl - line) + 1 : m_headEnd - from;
        const size_t len = ContentLength(line, lineLen);
        const bool drop = IsHeader(line, len, "Transfer-Encoding:") ||
                          IsHeader(line, len, "Content-Length:") || ContentCodingOf(line, len) > 0;
        if (!drop) {
            memmove(m_buf + to, line, lineLen);
            to += lineLen;
        }
        from += lineLen;
    }
    memmove(m_buf + to, m_buf + m_headEnd, m_used - m_headEnd);
    m_used -= m_headEnd - to;
    m_headEnd = to;
}
