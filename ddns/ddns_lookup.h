// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_LOOKUP_H
#define DDNS_LOOKUP_H

// Internal: name lookups bounded in time. getaddrinfo has no time-out of its own, so each
// lookup runs on a detached thread of its own, and a waiter that gives up leaves it behind.

#include <netinet/in.h>

#include <atomic>

// Room for the text of an address of either family.
typedef char AddressText[INET6_ADDRSTRLEN];

// The lookup of the first address of `family` (AF_INET or AF_INET6) that `host` has, within
// kResolveWaitMs, given up early once `run` drops; EAI_AGAIN when it did not finish in time.
// The address found is written to `ip` as text.
int ResolveBounded(const char* host, int family, const std::atomic<bool>& run, AddressText& ip);

#endif
