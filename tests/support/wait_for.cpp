// SPDX-License-Identifier: Apache-2.0
#include "wait_for.h"

#include <chrono>
#include <thread>

// Checks a condition between 5 ms sleeps; even with a timeout of zero it checks again if the first
// answer is false.
bool WaitFor(const std::function<bool()>& cond, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
