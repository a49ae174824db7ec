// SPDX-License-Identifier: Apache-2.0
#include "ddns_lookup.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "PFHelper.h"
#include "ddns_wait.h"

namespace {

// A name lookup waits no longer than a connect, and a stopping client no longer than this step.
const int kResolveWaitMs = kConnectWaitMs;
const int kResolveStepMs = 100;
// Lookups left to a resolver that does not answer; beyond these no further thread is started.
const int kMaxAbandonedLookups = 4;
std::atomic<int> g_lookupsRunning{0};

// One lookup, run on a detached thread of its own: getaddrinfo has no time-out of its own. The
// record is shared by that thread and the one waiting for it, and freed by whichever lets go
// of it last, so that a waiter that gives up leaves nothing behind that the lookup still uses.
struct Lookup {
    Lookup() = default;
    ~Lookup() { delete[] host; }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    std::mutex lock;
    std::condition_variable done;
    char* host = nullptr;  // a copy of its own
    int family = AF_INET;
    bool finished = false;
    int holders = 2;
    int rc = 0;
    AddressText ip = {0};
};

// The first address of `family` (AF_INET or AF_INET6) that `host` has, as text.
void ResolveInto(const char* host, int family, int& rc, AddressText& ip) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc == 0 && res != nullptr && res->ai_family == AF_INET) {
        const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(res->ai_addr);
        inet_ntop(AF_INET, &sin->sin_addr, ip, sizeof(ip));
    } else if (rc == 0 && res != nullptr && res->ai_family == AF_INET6) {
        const struct sockaddr_in6* sin6 =
            reinterpret_cast<const struct sockaddr_in6*>(res->ai_addr);
        inet_ntop(AF_INET6, &sin6->sin6_addr, ip, sizeof(ip));
    }
    if (res != nullptr) freeaddrinfo(res);
}

void LetGo(Lookup* lookup, std::unique_lock<std::mutex>& hold) {
    bool last = --lookup->holders == 0;
    hold.unlock();
    if (last) delete lookup;
}

void* RunLookup(void* arg) {
    // Not under the worker's name, which it would inherit.
    pthread_setname_np(pthread_self(), "ddns lookup");
    Lookup* lookup = static_cast<Lookup*>(arg);
    int rc = 0;
    AddressText ip = {0};
    ResolveInto(lookup->host, lookup->family, rc, ip);
    std::unique_lock<std::mutex> hold(lookup->lock);
    lookup->rc = rc;
    memcpy(lookup->ip, ip, sizeof(ip));
    lookup->finished = true;
    lookup->done.notify_all();
    LetGo(lookup, hold);
    g_lookupsRunning.fetch_sub(1);
    return nullptr;
}

// A lookup that outlives its waiter runs code of this library after the wait: the library
// then stays loaded until the process ends, so that an unload cannot pull that code away.
void KeepLibraryLoaded() {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) return;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&RunLookup), &info) == 0 || info.dli_fname == nullptr) {
        return;
    }
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    (void)self;  // held on purpose, never closed
}

}  // namespace

int ResolveBounded(const char* host, int family, const std::atomic<bool>& run, AddressText& ip) {
    int rc = EAI_AGAIN;
    if (g_lookupsRunning.load() >= kMaxAbandonedLookups) return rc;
    Lookup* lookup = new (std::nothrow) Lookup;
    if (lookup == nullptr) return EAI_MEMORY;
    lookup->family = family;
    const size_t size = strlen(host) + 1;
    lookup->host = new (std::nothrow) char[size];
    if (lookup->host == nullptr) {
        delete lookup;
        return EAI_MEMORY;
    }
    memcpy(lookup->host, host, size);
    // Only a Stop during the lookup cuts it short; a client that is not running still resolves.
    // Read before the lookup begins: a Stop made once it has begun is one during the lookup.
    const bool wasRunning = run;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    g_lookupsRunning.fetch_add(1);
    pthread_t tid;
    int started = pthread_create(&tid, &attr, RunLookup, lookup);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        // No thread to spare: the lookup runs here, unbounded as getaddrinfo itself.
        g_lookupsRunning.fetch_sub(1);
        ResolveInto(host, family, rc, ip);
        delete lookup;
        return rc;
    }
    uint32_t start = CPFHelper::GetTickCount();
    std::unique_lock<std::mutex> hold(lookup->lock);
    for (;;) {
        if (lookup->finished) {
            rc = lookup->rc;
            memcpy(ip, lookup->ip, sizeof(ip));
            break;
        }
        int left = RemainingMs(start, kResolveWaitMs);
        if (left == 0 || (wasRunning && !run)) {
            KeepLibraryLoaded();
            break;
        }
        lookup->done.wait_for(
            hold, std::chrono::milliseconds(left < kResolveStepMs ? left : kResolveStepMs));
    }
    LetGo(lookup, hold);
    return rc;
}
