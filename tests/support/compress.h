// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_COMPRESS_H
#define TEST_COMPRESS_H

#include <string>

// The forms in which servers compress a body.
enum class Packing {
    kGzip,        // Content-Encoding: gzip
    kZlib,        // Content-Encoding: deflate as the standard says (zlib's wrapper)
    kRawDeflate,  // Content-Encoding: deflate as some servers send it (no wrapper)
};

// `text` compressed by zlib in the given form.
std::string Compress(const std::string& text, Packing packing);

// The Content-Encoding value of a form.
const char* CodingName(Packing packing);

#endif
