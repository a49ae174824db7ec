// SPDX-License-Identifier: Apache-2.0
#include "compress.h"

#include <string.h>
#include <zlib.h>

// Packs a whole text in one deflate call, with the output buffer sized beforehand from
// deflateBound; a failed set-up or an unfinished stream yields an empty string.
std::string Compress(const std::string& text, Packing packing) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    // zlib reads the wrapper from this number: 15 is a 32 KiB window with zlib's wrapper, 16 more
    // asks for gzip's, a negative value for none.
    const int bits = packing == Packing::kGzip ? 16 + 15 : packing == Packing::kZlib ? 15 : -15;
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::string();
    }
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

const char* CodingName(Packing packing) { return packing == Packing::kGzip ? "gzip" : "deflate"; }
