// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_INFLATE_H
#define DDNS_INFLATE_H

// Internal: zlib's inflate for compressed reply bodies. zlib is loaded with dlopen on the first
// compressed reply and stays loaded, so libddns.so needs no libz of its own (readelf -d) and
// runs on a device without it; such a device cannot read a compressed reply.

#include <stddef.h>

#include <string>

class Inflater {
public:
    enum Format {
        kGzip,     // Content-Encoding: gzip
        kDeflate,  // Content-Encoding: deflate, zlib-wrapped or raw (servers send both)
    };
    enum Result {
        kMore,   // all input taken; more may follow
        kEnd,    // the compressed stream ended
        kFull,   // no room left for its output
        kError,  // corrupt data or no zlib (Problem() says which)
    };

    Inflater() = default;
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Loads zlib if needed; false without it (Problem() names the reason).
    bool Begin(Format format);
    // Decodes `len` bytes of `in`, writing at most `room` bytes to `out`; `made` counts them.
    Result Take(const char* in, size_t len, char* out, size_t room, size_t& made);
    const std::string& Problem() const { return m_problem; }

private:
    bool Init(unsigned char first, unsigned char second);
    Result Run(const char* in, size_t len, char* out, size_t room, size_t& made);

    Format m_format = kGzip;
    void* m_stream = nullptr;  // a z_stream, once its first bytes have chosen the format
    bool m_ended = false;
    // The first byte of a deflate body, kept until the second tells zlib's wrapper from raw.
    unsigned char m_first = 0;
    bool m_haveFirst = false;
    std::string m_problem;
};

// For tests only: the file name dlopen is given for zlib ("libz.so.1"); a name that does not
// load stands for a device without zlib. Forgets a zlib loaded before.
void SetZlibFileForTest(const char* file);

#endif
