// SPDX-License-Identifier: Apache-2.0
// The allocation operators of a test program that links failing_new.cpp: armed, the next
// allocation fails as on a device out of memory.
#pragma once

#include <atomic>

extern std::atomic<bool> g_failNextNew;
