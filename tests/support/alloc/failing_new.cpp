// Replacements of the global allocation operators, linked only into the programs that fail an
// allocation on purpose. They live in a unit of their own: where the optimiser sees their
// bodies at a call site, it pairs the caller's operator new with the free() inside operator
// delete and reports a mismatch (-Wmismatched-new-delete) that is not there.
#include "failing_new.h"

#include <stdlib.h>

#include <new>

std::atomic<int> g_failNewAt{0};

void* operator new(size_t size) {
    int left = g_failNewAt.load();
    while (left > 0 && !g_failNewAt.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) throw std::bad_alloc();
    void* p = malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
