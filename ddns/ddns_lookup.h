// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_LOOKUP_H
#define DDNS_LOOKUP_H

// Internal: name lookups bounded in time. getaddrinfo has no time-out of its own, so each
// lookup runs on a detached thread of its own, and a waiter that gives up leaves it behind.

#include <netinet/in.h>

#include <atomic>

// The lookup of `host` within kResolveWaitMs, given up early once `run` drops; EAI_AGAIN when
// it did not finish in time. The address found is written to `ip` as text.
int ResolveBounded(const char* host, const std::atomic<bool>& run, char (&ip)[INET_ADDRSTRLEN]);

#endif
