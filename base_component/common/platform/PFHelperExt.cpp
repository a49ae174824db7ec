// SPDX-License-Identifier: Apache-2.0
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "PFHelper.h"
#include "pf_log.h"
#include "utillib.h"

static const char kFile[] = "PFHelper";

static pthread_t ToPthread(unsigned long long handle) { return static_cast<pthread_t>(handle); }

int CPFHelper::GetCPUCount() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

int CPFHelper::GetPageSize() {
    // Concurrent first calls store the same value, so no lock is needed.
    uint32_t size = __atomic_load_n(&m_dwPageSize, __ATOMIC_RELAXED);
    if (size == 0) {
        size = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
        __atomic_store_n(&m_dwPageSize, size, __ATOMIC_RELAXED);
    }
    return static_cast<int>(size);
}

unsigned long long CPFHelper::CreateThread(void* (*entry)(void*), void* arg,
                                           unsigned long long* handle) {
    pthread_t tid;
    int err = pthread_create(&tid, nullptr, entry, arg);
    if (err != 0) {
        errno = err;
        return 0;
    }
    unsigned long long h = static_cast<unsigned long long>(tid);
    if (handle != nullptr) *handle = h;
    return h;
}

int CPFHelper::DestroyThread(unsigned long long& handle) {
    // Joining the null handle would crash inside the thread library.
    if (handle == 0) {
        PF_ASSERT(kFile, "DestroyThread");
        return ESRCH;
    }
    return pthread_join(ToPthread(handle), nullptr);
}

int CPFHelper::DetachThread(unsigned long long& handle) {
    if (handle == 0) {
        PF_ASSERT(kFile, "DetachThread");
        return ESRCH;
    }
    return pthread_detach(ToPthread(handle));
}

int CPFHelper::AttachThreadToCPU(unsigned long long thread, int cpu) {
    if (thread == 0) {
        PF_ASSERT(kFile, "AttachThreadToCPU");
        return 0;
    }
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured < 1) configured = 1;
    // Remainder keeps the sign of cpu: a negative number leaves the set empty.
    long target = cpu % configured;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (target >= 0 && target < CPU_SETSIZE) CPU_SET(static_cast<int>(target), &set);
    return pthread_setaffinity_np(ToPthread(thread), sizeof(set), &set) == 0 ? 1 : 0;
}

int CPFHelper::SetCurrentThreadName(const char* name, const char* text, int number) {
    static const char kFunc[] = "SetCurrentThreadName";
    if (name == nullptr) PF_ASSERT(kFile, kFunc);
    PF_LOG(PF_LOG_DEBUG, kFile, kFunc, "THREADDDD=%s,%ld,%s,%d", name ? name : "",
           static_cast<long>(syscall(SYS_gettid)), text ? text : "", number);
    // The kernel keeps at most 15 characters.
    if (name != nullptr) prctl(PR_SET_NAME, name, 0, 0, 0);
    return 1;
}

unsigned long long CPFHelper::GetThreadID() {
    return static_cast<unsigned long long>(pthread_self());
}

void CPFHelper::SetLastError(unsigned int err) { errno = static_cast<int>(err); }

int CPFHelper::GetLastError() { return errno; }

int CPFHelper::CreateGUID(_GUID& guid) {
    uuid_t bytes;
    uuid_generate(bytes);
    static_assert(sizeof(bytes) == sizeof(_GUID), "a GUID is 16 bytes");
    memcpy(&guid, bytes, sizeof(guid));
    return 1;
}

std::string CPFHelper::GuidToString(const _GUID& guid) {
    char buf[64] = {0};
    snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
             guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
             guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return buf;
}

int CPFHelper::UllToString(unsigned long long value, char* out) {
    if (out == nullptr) {
        PF_ASSERT(kFile, "UllToString");
        return 0;
    }
    for (int i = 0; i < 64; ++i) out[63 - i] = ((value >> i) & 1ull) ? '1' : '0';
    out[64] = '\0';
    return 1;
}

int CPFHelper::StringToUll(const char* text, unsigned long long& value) {
    static const char kFunc[] = "StringToUll";
    value = 0;
    if (text == nullptr) {
        PF_ASSERT(kFile, kFunc);
        return 0;
    }
    size_t n = strlen(text);
    // More digits than bits cannot be placed.
    if (n > 64) {
        PF_ASSERT(kFile, kFunc);
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '1') {
            value |= 1ull << (n - 1 - i);
        } else if (text[i] != '0') {
            value = 0;
            PF_ASSERT(kFile, kFunc);
            return 0;
        }
    }
    return 1;
}

int CPFHelper::CompareTime(const _FRAME_TIME_S& a, const _FRAME_TIME_S& b) {
    uint64_t ua = static_cast<uint64_t>(a.dwSec) * 1000000u + a.dwUsec;
    uint64_t ub = static_cast<uint64_t>(b.dwSec) * 1000000u + b.dwUsec;
    if (ua > ub) return 1;
    if (ua < ub) return -1;
    return 0;
}

void* CPFHelper::VirtualAlloc(void* /*hint*/, unsigned int size, unsigned int /*type*/,
                              unsigned int /*protect*/) {
    static const long s_pageSize = sysconf(_SC_PAGESIZE);
    void* block = nullptr;
    if (posix_memalign(&block, static_cast<size_t>(s_pageSize), size) != 0) return nullptr;
    return block;
}

int CPFHelper::VirtualFree(void* block, unsigned int /*size*/, unsigned int /*type*/) {
    free(block);
    return 1;
}

unsigned int CPFHelper::GetAppCurrentMemoryRSS(unsigned int& pid) {
    pid = static_cast<unsigned int>(getpid());
    char path[64] = {0};
    snprintf(path, sizeof(path), "/proc/%u/status", pid);
    FILE* fp = fopen(path, "re");
    if (fp == nullptr) {
        PF_LOG(PF_LOG_INFO, kFile, "GetAppCurrentMemoryRSS",
               "CPFHelper::GetAppCurrentMemoryRSS open %s failed.", path);
        return 0;
    }
    unsigned int rss = 0;
    char line[256] = {0};
    while (fgets(line, 255, fp) != nullptr) {
        const char* field = strstr(line, "VmRSS:");
        if (field != nullptr) {
            if (sscanf(field, "VmRSS:\t%8u kB\n", &rss) != 1) rss = 0;
            break;
        }
    }
    fclose(fp);
    return rss;
}

void CPFHelper::PrintNetStateInfo(const char* address) {
    static const char kFunc[] = "PrintNetStateInfo";
    static const char kPath[] = "/proc/net/tcp";
    if (address == nullptr) return;
    FILE* fp = fopen(kPath, "re");
    if (fp == nullptr) {
        PF_LOG(PF_LOG_WARN, kFile, kFunc, "CPFHelper::PrintNetStateInfo open %s failed.", kPath);
        return;
    }
    char line[256] = {0};
    while (fgets(line, 255, fp) != nullptr) {
        char localAddr[33] = {0};
        char remoteAddr[33] = {0};
        unsigned int localPort = 0, remotePort = 0, state = 0;
        unsigned long sendQueue = 0, recvQueue = 0, inode = 0;
        int uid = 0;
        int fields =
            sscanf(line,
                   "%*d: %32[0-9A-Fa-f]:%X %32[0-9A-Fa-f]:%X %X %lX:%lX %*X:%*X %*X %d %*d "
                   "%lu ",
                   localAddr, &localPort, remoteAddr, &remotePort, &state, &sendQueue, &recvQueue,
                   &uid, &inode);
        // The header line and anything else without a remote address.
        if (fields < 3) continue;
        unsigned int raw = 0;
        if (sscanf(remoteAddr, "%X", &raw) != 1) continue;
        // The table prints the address as stored, in network byte order.
        struct in_addr in;
        in.s_addr = raw;
        char dotted[INET_ADDRSTRLEN] = {0};
        if (inet_ntop(AF_INET, &in, dotted, sizeof(dotted)) == nullptr) continue;
        if (strcmp(dotted, address) == 0) {
            PF_LOG(PF_LOG_DEBUG, kFile, kFunc,
                   "NetState IpAddr %s, RemPort %d, Recv-Q %lu, Send-Q %lu, LocalPort %d", dotted,
                   static_cast<int>(remotePort), recvQueue, sendQueue, static_cast<int>(localPort));
        }
    }
    fclose(fp);
}

// Reads at most size - 1 bytes of a /proc file into out; the byte count, -1 when the file
// cannot be read (the process has gone).
static ssize_t ReadProcFile(const char* path, char* out, size_t size) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got + 1 < size) {
        ssize_t n = read(fd, out + got, size - 1 - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    out[got] = '\0';
    return static_cast<ssize_t>(got);
}

// The command line of a process as a process list shows it: its arguments joined by blanks,
// or its short name in brackets when it has none (kernel threads, zombies). False when the
// process has gone. A longer command line is cut at the buffer's end.
static bool ReadCommandLine(const char* pidText, char* out, size_t size) {
    char path[64] = {0};
    snprintf(path, sizeof(path), "/proc/%s/cmdline", pidText);
    ssize_t len = ReadProcFile(path, out, size);
    if (len < 0) return false;
    // The arguments end in a NUL each; the last one is no separator.
    while (len > 0 && out[len - 1] == '\0') --len;
    for (ssize_t i = 0; i < len; ++i) {
        if (out[i] == '\0') out[i] = ' ';
    }
    out[len] = '\0';
    if (len > 0) return true;

    char comm[64] = {0};
    snprintf(path, sizeof(path), "/proc/%s/comm", pidText);
    ssize_t n = ReadProcFile(path, comm, sizeof(comm));
    if (n < 0) return false;
    if (n > 0 && comm[n - 1] == '\n') comm[n - 1] = '\0';
    snprintf(out, size, "[%s]", comm);
    return true;
}

int CPFHelper::GetProcessID(const char* name, int* pid) {
    static const char kFunc[] = "GetProcessID";
    // What is searched, for the log line of a name that no process has.
    static const char kQuery[] = "/proc/[pid]/cmdline";
    if (name == nullptr || pid == nullptr) {
        PF_ASSERT(kFile, kFunc);
        if (pid != nullptr) *pid = -1;
        return -1;
    }
    // The process table is read directly: no program runs, so the search never finds itself
    // and the name is never shell text. The lowest id among the processes whose command line
    // holds the name is the one a process list shows first.
    long found = -1;
    DIR* dir = name[0] != '\0' ? opendir("/proc") : nullptr;
    if (dir != nullptr) {
        char cmdline[4096];
        for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
            const char* text = entry->d_name;
            char* end = nullptr;
            long id = strtol(text, &end, 10);
            if (text[0] < '1' || text[0] > '9' || end == nullptr || *end != '\0') continue;
            if (found >= 0 && id >= found) continue;
            if (!ReadCommandLine(text, cmdline, sizeof(cmdline))) continue;
            if (strstr(cmdline, name) != nullptr) found = id;
        }
        closedir(dir);
    }
    if (found > 0 && found <= INT_MAX) {
        *pid = static_cast<int>(found);
        return 0;
    }
    *pid = -1;
    PF_LOG(PF_LOG_WARN, kFile, kFunc, "not found %s pid szProQuery %s", name, kQuery);
    return -1;
}
