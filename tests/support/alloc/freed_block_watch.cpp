// SPDX-License-Identifier: Apache-2.0
// Replacements of the global allocation operators, linked only into the programs that search
// freed blocks. Each block carries its size in a header of its own, so the search reads exactly
// the bytes the caller had, whichever form of operator delete gives the block back. They live
// in a unit of their own for the reason failing_new.cpp gives.
#include "freed_block_watch.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <thread>

namespace {

const size_t kMaxSecrets = 8;
const size_t kMaxSecretLength = 255;
// At least every fundamental alignment, so the caller's part keeps malloc's alignment.
const size_t kHeaderSpace = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;

// Written only while disarmed and no free searches (see DisarmFreedBlockWatch).
char g_secrets[kMaxSecrets][kMaxSecretLength + 1];
size_t g_lengths[kMaxSecrets];
size_t g_count = 0;
char g_exemptName[16];
char g_armingName[16];
char g_firstHit[160];

std::atomic<bool> g_armed{false};
std::atomic<int> g_searching{0};
std::atomic<int> g_held{0};

// The kernel's name of the calling thread; prctl neither allocates nor takes a lock.
void ThreadName(char (&name)[16]) {
    memset(name, 0, sizeof(name));
    prctl(PR_GET_NAME, name, 0, 0, 0);
}

void Search(const unsigned char* block, size_t size) {
    char name[16];
    ThreadName(name);
    if (strcmp(name, g_exemptName) == 0) return;
    for (size_t i = 0; i < g_count; ++i) {
        const void* at = memmem(block, size, g_secrets[i], g_lengths[i]);
        if (at == nullptr) continue;
        if (g_held.fetch_add(1) == 0) {
            snprintf(g_firstHit, sizeof(g_firstHit),
                     "secret %zu at byte %zu of a freed block of %zu bytes, thread \"%s\"", i,
                     static_cast<size_t>(static_cast<const unsigned char*>(at) - block), size,
                     name);
        }
        return;
    }
}

void GiveBack(void* p) {
    if (p == nullptr) return;
    unsigned char* base = static_cast<unsigned char*>(p) - kHeaderSpace;
    size_t size;
    memcpy(&size, base, sizeof(size));
    g_searching.fetch_add(1);
    if (g_armed.load()) Search(static_cast<const unsigned char*>(p), size);
    g_searching.fetch_sub(1);
    free(base);
}

}  // namespace

bool ArmFreedBlockWatch(const char* const* secrets, size_t count) {
    if (g_armed.load() || count > kMaxSecrets) return false;
    for (size_t i = 0; i < count; ++i) {
        const size_t n = strlen(secrets[i]);
        if (n == 0 || n > kMaxSecretLength) return false;
    }
    for (size_t i = 0; i < count; ++i) {
        g_lengths[i] = strlen(secrets[i]);
        memcpy(g_secrets[i], secrets[i], g_lengths[i] + 1);
    }
    g_count = count;
    g_held = 0;
    g_firstHit[0] = '\0';
    ThreadName(g_exemptName);
    memcpy(g_armingName, g_exemptName, sizeof(g_armingName));
    prctl(PR_SET_NAME, "heap watch", 0, 0, 0);
    g_armed = true;
    return true;
}

int DisarmFreedBlockWatch() {
    if (!g_armed.exchange(false)) return g_held.load();
    // A free that saw the watch armed may still be searching the secrets.
    for (int i = 0; i < 100000 && g_searching.load() != 0; ++i) std::this_thread::yield();
    prctl(PR_SET_NAME, g_armingName, 0, 0, 0);
    return g_held.load();
}

std::string FirstHeldSecret() { return g_firstHit; }

namespace {

void* Allocate(size_t size) noexcept {
    if (size > SIZE_MAX - kHeaderSpace) return nullptr;
    unsigned char* base = static_cast<unsigned char*>(malloc(kHeaderSpace + size));
    if (base == nullptr) return nullptr;
    memcpy(base, &size, sizeof(size));
    // A block starts zero-filled, so the search sees only what was written during its life, not
    // what an earlier owner (a test helper's thread, holding a request by design) left there.
    memset(base + kHeaderSpace, 0, size);
    return base + kHeaderSpace;
}

void* AllocateOrThrow(size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

// Every form without an alignment: a sanitizer's runtime replaces each of them itself, so none
// may be left to it while the others carry the header. The aligned forms stay a pair of their
// own.
void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { GiveBack(p); }
void operator delete[](void* p) noexcept { GiveBack(p); }
void operator delete(void* p, size_t) noexcept { GiveBack(p); }
void operator delete[](void* p, size_t) noexcept { GiveBack(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { GiveBack(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { GiveBack(p); }
