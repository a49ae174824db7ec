// SPDX-License-Identifier: Apache-2.0
#include "pf_log.h"

#include <stdarg.h>
#include <stdio.h>

#include "utillib.h"

// Expands the printf-style arguments into a stack buffer and picks the utility library's print
// function by level; text beyond 511 characters is cut off, and a level outside the four cases
// prints nothing.
void PfLog(PfLogLevel level, const char* file, int line, const char* func, const char* fmt, ...) {
    char buf[512] = {0};
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    switch (level) {
        case PF_LOG_ERROR:
            UTILLIB_SDK_ErrorPrint(buf, file, line, func);
            break;
        case PF_LOG_WARN:
            UTILLIB_SDK_WarnPrint(buf, file, line, func);
            break;
        case PF_LOG_INFO:
            UTILLIB_SDK_InfoPrint(buf, file, line, func);
            break;
        case PF_LOG_DEBUG:
            UTILLIB_SDK_DebugPrint(buf, file, line, func);
            break;
    }
}
