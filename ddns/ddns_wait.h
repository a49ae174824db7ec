// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_WAIT_H
#define DDNS_WAIT_H

// Internal: waits bounded on the tick counter (CPFHelper::GetTickCount), each resumed after a
// signal with the time it has left.

#include <poll.h>
#include <stdint.h>

// A connect waits no longer than this, its TLS handshake included.
const int kConnectWaitMs = 3000;

// Milliseconds left of a wait that began at `start` and lasts `totalMs`; 0 once it is over.
int RemainingMs(uint32_t start, int totalMs);

// The monotonic clock in milliseconds, in 64 bits: no wrap on a 32-bit device.
int64_t MonotonicMs();

// poll() that resumes after a signal with the time left of its bound.
int PollFor(struct pollfd* pfd, int timeoutMs);

#endif
