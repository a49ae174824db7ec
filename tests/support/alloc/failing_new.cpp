// SPDX-License-Identifier: Apache-2.0
// Replacements of the global allocation operators, linked only into the programs that fail an
// allocation on purpose. They live in a unit of their own: where the optimiser sees their
// bodies at a call site, it pairs the caller's operator new with the free() inside operator
// delete and reports a mismatch (-Wmismatched-new-delete) that is not there.
#include "failing_new.h"

#include <stdlib.h>

#include <new>

std::atomic<int> g_failNewAt{0};

namespace {

// Null for the allocation the countdown reaches, as for one the heap cannot serve.
void* Take(size_t size) {
    int left = g_failNewAt.load();
    while (left > 0 && !g_failNewAt.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) return nullptr;
    return malloc(size != 0 ? size : 1);
}

}  // namespace

// Every form of the plain operators: a sanitizer's runtime would otherwise serve the forms left
// out, without the countdown, and free through these what it allocated.
void* operator new(size_t size) {
    void* p = Take(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
