// SPDX-License-Identifier: Apache-2.0
#ifndef PF_LOG_H
#define PF_LOG_H

#include "utillib.h"

// Internal: formats one entry into 512 bytes and hands it to the utility library.

enum PfLogLevel { PF_LOG_ERROR, PF_LOG_WARN, PF_LOG_INFO, PF_LOG_DEBUG };

__attribute__((format(printf, 5, 6))) void PfLog(PfLogLevel level, const char* file, int line,
                                                 const char* func, const char* fmt, ...);

#define PF_LOG(level, file, func, ...) PfLog(level, file, __LINE__, func, __VA_ARGS__)
#define PF_ASSERT(file, func) UTILLIB_ErrorPrint("ASSERT", file, __LINE__, func)

#endif
