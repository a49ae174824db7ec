// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_WAIT_FOR_H
#define TEST_WAIT_FOR_H

#include <functional>

// Polls `cond` every few milliseconds until it holds or `timeout_ms` has passed on the
// monotonic clock. Returns the last value of `cond`, which is evaluated at least once.
bool WaitFor(const std::function<bool()>& cond, int timeout_ms);

#endif
