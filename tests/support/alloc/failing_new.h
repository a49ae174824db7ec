// SPDX-License-Identifier: Apache-2.0
// The allocation operators of a test program that links failing_new.cpp: armed with n > 0,
// the n-th allocation from then on fails, as on a device out of memory (1: the next one). It
// stays armed until that allocation, so a value left above 0 tells that fewer were made.
#pragma once

#include <atomic>

extern std::atomic<int> g_failNewAt;
