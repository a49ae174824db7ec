// SPDX-License-Identifier: Apache-2.0
#ifndef UTILLIB_H
#define UTILLIB_H

// Stand-in for the device's utility library: only what the DDNS library calls, plus a log
// sink so programs and tests can route entries. Replace this library with the device's own.

#include <stddef.h>
#include <stdint.h>

#define UTILLIB_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum UTILLIB_LogLevel {
    UTILLIB_LOG_ERROR = 0,
    UTILLIB_LOG_WARN = 1,
    UTILLIB_LOG_INFO = 2,
    UTILLIB_LOG_DEBUG = 3,
    UTILLIB_LOG_ASSERT = 4,  // a failed argument check (UTILLIB_ErrorPrint)
};

UTILLIB_API int UTILLIB_SDK_InfoPrint(const char* msg, const char* file, int line,
                                      const char* func);
UTILLIB_API int UTILLIB_SDK_WarnPrint(const char* msg, const char* file, int line,
                                      const char* func);
UTILLIB_API int UTILLIB_SDK_ErrorPrint(const char* msg, const char* file, int line,
                                       const char* func);
UTILLIB_API int UTILLIB_SDK_DebugPrint(const char* msg, const char* file, int line,
                                       const char* func);
UTILLIB_API int UTILLIB_ErrorPrint(const char* label, const char* file, int line, const char* func);

// Receives every entry instead of standard error; null restores standard error.
typedef void (*UTILLIB_LogSink)(int level, const char* file, int line, const char* func,
                                const char* text, void* user);
UTILLIB_API void UTILLIB_SetLogSink(UTILLIB_LogSink sink, void* user);
// The most detailed level written to standard error (UTILLIB_LOG_INFO until set): a debug entry
// reaches it only when asked for. A sink receives every entry; failed checks always show.
UTILLIB_API void UTILLIB_SetLogLevel(int level);

typedef void* (*UTILLIB_ThreadEntry)(void* arg);

// Starts a joinable thread that runs entry(arg) once; 0 when no thread could be started.
UTILLIB_API uint64_t UTILLIB_CreateRunOnceThread(UTILLIB_ThreadEntry entry, void* arg, int flags,
                                                 const char* file, int line, const char* func,
                                                 const char* name);
// Returns once the thread has left its entry.
UTILLIB_API int UTILLIB_DestroyThread(uint64_t handle, const char* file, int line,
                                      const char* func);

// Interface of the IPv4 default route, else "eth0".
UTILLIB_API const char* getDefaultNetCardName(void);

// MD5 (RFC 1321) of the bytes passed between MD5Init and MD5Final.
#define MD5_DIGEST_LENGTH 16
typedef struct MD5Context {
    uint32_t state[4];
    uint64_t count;  // bits taken so far
    uint8_t buffer[64];
} MD5_CTX;
UTILLIB_API void MD5Init(MD5_CTX* ctx);
UTILLIB_API void MD5Update(MD5_CTX* ctx, const uint8_t* data, size_t len);
UTILLIB_API void MD5Final(uint8_t digest[MD5_DIGEST_LENGTH], MD5_CTX* ctx);

#ifdef __cplusplus
}
#endif

#endif
