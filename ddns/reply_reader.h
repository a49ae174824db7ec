// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_REPLY_READER_H
#define DDNS_REPLY_READER_H

// Internal: a reply read as its bytes arrive, into the caller's fixed buffer, as its sender
// meant it: interim responses and the status line as they came, the header lines the reading
// and the judgement need, and the body decoded (chunks joined, gzip and deflate inflated).
// No I/O: RecvData feeds it.
//
// - A reply that does not begin with "HTTP/" has no headers: it is all body, and it ends when
//   the peer closes (or resets) or the time is up. One that fills the buffer fails.
// - Header lines the reading does not need are kept while the header block stays within half
//   the buffer, later ones are read and dropped; the status line, Content-Type,
//   Content-Length, Transfer-Encoding and Content-Encoding are kept while they fit at all.
// - The body ends at its Content-Length, its last chunk, the end of its compressed stream, a
//   full buffer, the peer's close or the end of the time. A reset ends only a body without
//   length or chunks: one that promised more is cut, and fails.
// - A decoded body loses the header lines that described its coding (Transfer-Encoding,
//   Content-Encoding, Content-Length). A body that cannot be decoded (no zlib, corrupt data, a
//   coding never offered) is left out, its Content-Encoding line kept, and Problem() says why.

#include <stddef.h>

#include <string>

#include "ddns_inflate.h"
#include "ddns_reply.h"

class ReplyReader {
public:
    enum State { kReading, kComplete, kFailed };

    // Reads into `buf` of `size` bytes (at least 1); the text stays NUL-terminated.
    ReplyReader(char* buf, size_t size);
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    // The next `len` bytes received.
    State Take(const char* data, size_t len);
    // The peer closed the stream; `reset` when it reset it.
    State End(bool reset);
    // The time for the exchange is up.
    State TimeUp();

    State state() const { return m_state; }
    // Bytes of the text in the buffer.
    size_t Length() const { return m_used; }
    // Whether the final response's header block has ended.
    bool HeadDone() const { return m_headDone; }
    // Bytes before the body: the whole text while no header end has come.
    size_t HeadLength() const { return m_headDone ? m_headEnd : m_used; }
    // Why the body was left out; empty when it was read.
    const std::string& Problem() const { return m_problem; }

private:
    enum Phase { kLead, kHead, kRaw, kBody };

    void TakeByte(char c);
    void TakeLead(char c);
    void TakeHead(char c);
    void TakeBody(const char* data, size_t len);
    // Stores decoded body bytes; false once the buffer is full or decoding failed.
    bool Store(const char* data, size_t len);
    bool Append(char c, size_t limit);
    void LineDone();
    void HeadEnd();
    void Complete();
    void Fail();
    bool LineMayBeNeeded() const;
    void RemoveCodingLines();

    char* const m_buf;
    const size_t m_size;
    size_t m_used = 0;
    State m_state = kReading;
    Phase m_phase = kLead;

    // The response being read: where it begins (its status line), its code, the line in
    // progress and whether that line is dropped.
    size_t m_respStart = 0;
    size_t m_probe = 0;  // characters of "HTTP/" matched at the response's start
    int m_code = 0;
    size_t m_lineStart = 0;
    bool m_statusLine = false;
    bool m_dropping = false;

    // The final response's framing.
    bool m_headDone = false;
    size_t m_headEnd = 0;
    long m_length = -1;  // Content-Length; -1 without one
    bool m_chunked = false;
    int m_coding = kCodingIdentity;
    unsigned long m_bodyTaken = 0;  // body bytes as sent (before decoding)

    ChunkDecoder m_chunks;
    Inflater m_inflater;
    std::string m_problem;
};

#endif
