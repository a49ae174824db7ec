// SPDX-License-Identifier: Apache-2.0
#include "ddns_inflate.h"

#include <dlfcn.h>
#include <string.h>
#include <zlib.h>

#include <mutex>
#include <new>

namespace {

// zlib's functions as dlsym finds them; zlib.h gives only their types.
struct ZlibApi {
    decltype(&inflateInit2_) init = nullptr;
    decltype(&inflate) run = nullptr;
    decltype(&inflateEnd) end = nullptr;
};

const char kZlibFile[] = "libz.so.1";
// The maximum window: a server may compress with any.
const int kWindowBits = 15;
const int kGzipWindow = 16 + kWindowBits;

std::mutex g_zlibLock;
const char* g_zlibFile = kZlibFile;
// Once loaded, zlib stays for the life of the process, as the TLS module does.
bool g_zlibLoaded = false;
ZlibApi g_zlib;

// zlib's functions, loaded on first use; false with the reason in `why`.
bool LoadZlib(ZlibApi& api, std::string& why) {
    std::lock_guard<std::mutex> hold(g_zlibLock);
    if (!g_zlibLoaded) {
        void* handle = dlopen(g_zlibFile, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* text = dlerror();
            why = text != nullptr ? text : std::string(g_zlibFile) + ": cannot be loaded";
            return false;
        }
        ZlibApi found;
        found.init = reinterpret_cast<decltype(found.init)>(dlsym(handle, "inflateInit2_"));
        found.run = reinterpret_cast<decltype(found.run)>(dlsym(handle, "inflate"));
        found.end = reinterpret_cast<decltype(found.end)>(dlsym(handle, "inflateEnd"));
        if (found.init == nullptr || found.run == nullptr || found.end == nullptr) {
            dlclose(handle);
            why = std::string(g_zlibFile) + " lacks zlib's inflate functions";
            return false;
        }
        g_zlib = found;
        g_zlibLoaded = true;
    }
    api = g_zlib;
    return true;
}

// A stream with the functions that made it, so that it never depends on a later load.
struct Stream {
    z_stream z;
    ZlibApi api;
};

// Whether two bytes open a zlib-wrapped stream (RFC 1950): method 8, a window of at most
// 32 KiB and the check bits.
bool IsZlibHeader(unsigned char cmf, unsigned char flg) {
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

void SetZlibFileForTest(const char* file) {
    std::lock_guard<std::mutex> hold(g_zlibLock);
    g_zlibFile = file != nullptr ? file : kZlibFile;
    g_zlibLoaded = false;
}

Inflater::~Inflater() {
    Stream* stream = static_cast<Stream*>(m_stream);
    if (stream == nullptr) return;
    stream->api.end(&stream->z);
    delete stream;
}

bool Inflater::Begin(Format format) {
    m_format = format;
    ZlibApi api;
    std::string why;
    if (LoadZlib(api, why)) return true;
    m_problem = why;
    return false;
}

bool Inflater::Init(unsigned char first, unsigned char second) {
    ZlibApi api;
    std::string why;
    if (!LoadZlib(api, why)) {
        m_problem = why;
        return false;
    }
    Stream* stream = new (std::nothrow) Stream;
    if (stream == nullptr) {
        m_problem = "no memory for zlib";
        return false;
    }
    memset(&stream->z, 0, sizeof(stream->z));
    stream->api = api;
    const int bits = m_format == kGzip              ? kGzipWindow
                     : IsZlibHeader(first, second) ? kWindowBits
                                                    : -kWindowBits;
    if (api.init(&stream->z, bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        m_problem = stream->z.msg != nullptr ? stream->z.msg : "zlib refused to start";
        delete stream;
        return false;
    }
    m_stream = stream;
    return true;
}

Inflater::Result Inflater::Take(const char* in, size_t len, char* out, size_t room,
                                size_t& made) {
    made = 0;
    if (!m_problem.empty()) return kError;
    if (m_ended) return kEnd;
    if (len == 0) return kMore;
    if (m_stream == nullptr) {
        // A deflate body's first two bytes tell zlib's wrapper from raw deflate.
        if (!m_haveFirst) {
            m_first = static_cast<unsigned char>(in[0]);
            m_haveFirst = true;
            ++in;
            --len;
            if (len == 0) return kMore;
        }
        if (!Init(m_first, static_cast<unsigned char>(in[0]))) return kError;
        const char first = static_cast<char>(m_first);
        Result r = Run(&first, 1, out, room, made);
        if (r != kMore) return r;
        size_t more = 0;
        r = Run(in, len, out + made, room - made, more);
        made += more;
        return r;
    }
    return Run(in, len, out, room, made);
}

Inflater::Result Inflater::Run(const char* in, size_t len, char* out, size_t room, size_t& made) {
    made = 0;
    Stream* s = static_cast<Stream*>(m_stream);
    z_stream* stream = &s->z;
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    stream->avail_in = static_cast<uInt>(len);
    stream->next_out = reinterpret_cast<Bytef*>(out);
    stream->avail_out = static_cast<uInt>(room);
    for (;;) {
        int rc = s->api.run(stream, Z_NO_FLUSH);
        made = room - stream->avail_out;
        if (rc == Z_STREAM_END) {
            m_ended = true;
            return kEnd;
        }
        // A full buffer ends the body before what lies beyond it is looked at, however the
        // bytes came in.
        if (stream->avail_out == 0) return kFull;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            m_problem = stream->msg != nullptr ? stream->msg : "corrupt compressed data";
            return kError;
        }
        if (stream->avail_in == 0) return kMore;
        // Z_BUF_ERROR with input and room left cannot happen; guard against a loop.
        if (rc == Z_BUF_ERROR) return kMore;
    }
}
