// SPDX-License-Identifier: Apache-2.0
#ifndef BASE64_H
#define BASE64_H

#include "ddns_export.h"

// Standard alphabet, "=" padding, no line breaks.
#ifdef __cplusplus
extern "C" {
#endif

DDNS_API unsigned int LS_BASE64_CalEncodedDataLen(unsigned int len);
// Never writes at or past cap; the NUL is written only where room remains.
DDNS_API unsigned int LS_BASE64_Encode(const unsigned char* in, unsigned int len, char* out,
                                       unsigned int cap);
DDNS_API unsigned int LS_BASE64_CalDecodedDataLen(const char* text);
// Writes no NUL; a text whose length is not a multiple of four is warned about, not refused.
DDNS_API unsigned int LS_BASE64_Decode(const char* text, unsigned char* out, unsigned int cap);

#ifdef __cplusplus
}
#endif

#endif
