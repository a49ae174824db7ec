// SPDX-License-Identifier: Apache-2.0
// Replacements of the global allocation operators, linked only into the programs that search
// freed blocks for secrets. They live in a unit of their own, as failing_new.cpp does: where
// the optimiser sees their bodies at a call site, it pairs the caller's operator new with the
// free() inside operator delete and reports a mismatch that is not there.
#include "freed_scan.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

namespace {

const size_t kMaxSecrets = 8;
const size_t kMaxSecretLength = 128;
const size_t kContextBefore = 32;
const size_t kContextLength = 160;
// A piece this long is searched for as well: a moved short string keeps all of its text but the
// first byte, and a grown one gives back a block with the text's beginning only.
const size_t kPieceLength = 8;

struct Secret {
    char text[kMaxSecretLength];
    size_t length;
    std::atomic<unsigned> hits;
    std::atomic<bool> shown;
    char context[kContextLength + 1];
};

Secret g_secrets[kMaxSecrets];
size_t g_count = 0;
FreedScanFilter g_filter = nullptr;
std::atomic<bool> g_armed{false};

// Where the first hit of a secret is kept for the report: printable bytes only.
void Keep(Secret& s, const char* block, size_t size, const char* at) {
    if (s.shown.exchange(true)) return;
    const char* from =
        static_cast<size_t>(at - block) > kContextBefore ? at - kContextBefore : block;
    size_t n = static_cast<size_t>(block + size - from);
    if (n > kContextLength) n = kContextLength;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(from[i]);
        s.context[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    s.context[n] = '\0';
}

void Search(void* p) {
    if (p == nullptr || !g_armed.load(std::memory_order_acquire)) return;
    if (g_filter != nullptr && !g_filter()) return;
    const char* block = static_cast<const char*>(p);
    const size_t size = malloc_usable_size(p);
    for (size_t i = 0; i < g_count; ++i) {
        Secret& s = g_secrets[i];
        const size_t piece = s.length < kPieceLength ? s.length : kPieceLength;
        for (size_t from = 0; from + piece <= s.length; ++from) {
            const void* at = memmem(block, size, s.text + from, piece);
            if (at == nullptr) continue;
            s.hits.fetch_add(1);
            Keep(s, block, size, static_cast<const char*>(at));
            break;
        }
    }
}

}  // namespace

void ArmFreedScan(const std::vector<std::string>& secrets, FreedScanFilter counts) {
    g_armed.store(false, std::memory_order_release);
    g_count = 0;
    for (const std::string& text : secrets) {
        if (g_count == kMaxSecrets || text.empty() || text.size() >= kMaxSecretLength) abort();
        Secret& s = g_secrets[g_count++];
        memcpy(s.text, text.data(), text.size());
        s.length = text.size();
        s.hits = 0;
        s.shown = false;
        s.context[0] = '\0';
    }
    g_filter = counts;
    g_armed.store(true, std::memory_order_release);
}

std::vector<std::string> DisarmFreedScan() {
    g_armed.store(false, std::memory_order_release);
    std::vector<std::string> found;
    for (size_t i = 0; i < g_count; ++i) {
        const Secret& s = g_secrets[i];
        found.push_back(s.hits == 0 ? std::string()
                                    : std::to_string(s.hits.load()) + " freed block(s), first: \"" +
                                          s.context + "\"");
    }
    return found;
}

namespace {

// Zeroed whole: what a block holds when it is given back is then what its owner wrote, never
// what an earlier owner left.
void* Take(size_t size) {
    void* p = malloc(size != 0 ? size : 1);
    if (p != nullptr) memset(p, 0, malloc_usable_size(p));
    return p;
}

void GiveBack(void* p) {
    Search(p);
    free(p);
}

}  // namespace

// Every form of the plain operators: a sanitizer's runtime would otherwise serve the forms left
// out, and free through these what it allocated.
void* operator new(size_t size) {
    void* p = Take(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* p) noexcept { GiveBack(p); }
void operator delete[](void* p) noexcept { GiveBack(p); }
void operator delete(void* p, size_t) noexcept { GiveBack(p); }
void operator delete[](void* p, size_t) noexcept { GiveBack(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { GiveBack(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { GiveBack(p); }
