// SPDX-License-Identifier: Apache-2.0
#include "utillib.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace {

// Guards g_sink and g_sinkUser as a pair, so a sink is not called with another sink's user
// pointer.
std::mutex g_sinkLock;
UTILLIB_LogSink g_sink = nullptr;
void* g_sinkUser = nullptr;
// Atomic because UTILLIB_SetLogLevel writes it without taking the lock.
std::atomic<int> g_stderrLevel{UTILLIB_LOG_INFO};

const char* LevelName(int level) {
    switch (level) {
        case UTILLIB_LOG_ERROR:
            return "ERROR";
        case UTILLIB_LOG_WARN:
            return "WARN";
        case UTILLIB_LOG_INFO:
            return "INFO";
        case UTILLIB_LOG_DEBUG:
            return "DEBUG";
        default:
            return "ASSERT";
    }
}

int Emit(int level, const char* msg, const char* file, int line, const char* func) {
    if (msg == nullptr) msg = "";
    if (file == nullptr) file = "";
    if (func == nullptr) func = "";
    // An entry made by a library call that the sink itself made: the sink is busy on this
    // thread and its lock taken, so the entry goes to standard error.
    // Initial-exec: a block of dynamic TLS made for a thread would outlive an unload.
    static __attribute__((tls_model("initial-exec"))) thread_local bool inSink = false;
    // This test must come before the lock: std::mutex is not recursive, so a nested entry would
    // otherwise block on its own thread.
    if (inSink) {
        fprintf(stderr, "[%s] %s:%d %s: %s\n", LevelName(level), file, line, func, msg);
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_sinkLock);
    // The sink runs with the lock held, so calls to it are serialized and it must not call
    // UTILLIB_SetLogSink. Without a sink, level 4 (ASSERT) needs its own test: with the threshold
    // at 2, 4 <= 2 would drop it.
    if (g_sink != nullptr) {
        inSink = true;
        g_sink(level, file, line, func, msg, g_sinkUser);
        inSink = false;
    } else if (level == UTILLIB_LOG_ASSERT || level <= g_stderrLevel) {
        fprintf(stderr, "[%s] %s:%d %s: %s\n", LevelName(level), file, line, func, msg);
    }
    return 0;
}

struct ThreadStart {
    UTILLIB_ThreadEntry entry;
    void* arg;
};

// Takes ownership of the heap block and frees it before calling entry, so nothing is left over
// however long entry runs or however it ends.
void* RunOnce(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    return start.entry(start.arg);
}

}  // namespace

extern "C" {

int UTILLIB_SDK_InfoPrint(const char* msg, const char* file, int line, const char* func) {
    return Emit(UTILLIB_LOG_INFO, msg, file, line, func);
}
int UTILLIB_SDK_WarnPrint(const char* msg, const char* file, int line, const char* func) {
    return Emit(UTILLIB_LOG_WARN, msg, file, line, func);
}
int UTILLIB_SDK_ErrorPrint(const char* msg, const char* file, int line, const char* func) {
    return Emit(UTILLIB_LOG_ERROR, msg, file, line, func);
}
int UTILLIB_SDK_DebugPrint(const char* msg, const char* file, int line, const char* func) {
    return Emit(UTILLIB_LOG_DEBUG, msg, file, line, func);
}
int UTILLIB_ErrorPrint(const char* label, const char* file, int line, const char* func) {
    return Emit(UTILLIB_LOG_ASSERT, label, file, line, func);
}

void UTILLIB_SetLogSink(UTILLIB_LogSink sink, void* user) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = sink;
    g_sinkUser = user;
}

void UTILLIB_SetLogLevel(int level) { g_stderrLevel = level; }

uint64_t UTILLIB_CreateRunOnceThread(UTILLIB_ThreadEntry entry, void* arg, int /*flags*/,
                                     const char* /*file*/, int /*line*/, const char* /*func*/,
                                     const char* name) {
    if (entry == nullptr) return 0;
    ThreadStart* start = new ThreadStart{entry, arg};
    pthread_t tid;
    if (pthread_create(&tid, nullptr, RunOnce, start) != 0) {
        // RunOnce did not run, so the block is still owned here.
        delete start;
        return 0;
    }
    if (name != nullptr) {
        char shortName[16] = {0};  // the kernel keeps 15 characters
        // Copying at most 15 bytes leaves the final zero in place; a longer name would make
        // pthread_setname_np fail.
        strncpy(shortName, name, sizeof(shortName) - 1);
        pthread_setname_np(tid, shortName);
    }
    static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "handle holds a pthread_t");
    return static_cast<uint64_t>(tid);
}

// Blocks until the thread ends and discards its result. A handle may be joined once, as the join
// releases the thread's id.
int UTILLIB_DestroyThread(uint64_t handle, const char* /*file*/, int /*line*/,
                          const char* /*func*/) {
    if (handle == 0) return -1;
    return pthread_join(static_cast<pthread_t>(handle), nullptr) == 0 ? 0 : -1;
}

const char* getDefaultNetCardName(void) {
    // Per-thread storage keeps the returned pointer valid after return, until the next call on the
    // same thread overwrites it.
    static thread_local char name[16];
    strcpy(name, "eth0");
    FILE* f = fopen("/proc/net/route", "r");
    if (f == nullptr) return name;
    char line[256];
    if (fgets(line, sizeof(line), f) != nullptr) {  // header line
        while (fgets(line, sizeof(line), f) != nullptr) {
            char iface[64];
            unsigned long dest = 1, mask = 1;
            // Reads columns 1, 2 and 8, skipping five. A row "eth1 00000000 0101A8C0 0003 0 0 100
            // 00000000" yields 3 conversions with dest and mask both 0, so eth1 is chosen. The
            // first match wins.
            if (sscanf(line, "%63s %lx %*s %*s %*s %*s %*s %lx", iface, &dest, &mask) == 3 &&
                dest == 0 && mask == 0) {
                snprintf(name, sizeof(name), "%s", iface);
                break;
            }
        }
    }
    fclose(f);
    return name;
}

}  // extern "C"
