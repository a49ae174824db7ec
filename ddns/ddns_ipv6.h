// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_IPV6_H
#define DDNS_IPV6_H

// Internal: the device's public IPv6 address as its bound link holds it (read through
// NETLINK_ROUTE), the rules that choose one of several, and the text form every address is
// sent and reported in. No client state.

#include <stddef.h>
#include <stdint.h>

struct nlmsghdr;

// Room for the longest text inet_ntop writes for an IPv6 address, with its NUL (as
// INET6_ADDRSTRLEN, and the report's field).
const size_t kIpv6TextSize = 46;
// A lifetime that never ends, as the kernel gives it.
const uint32_t kIpv6Forever = 0xFFFFFFFFu;

// One address of a link as the kernel describes it.
struct Ipv6Candidate {
    uint8_t addr[16];
    uint32_t flags;      // IFA_F_* bits (the IFA_FLAGS attribute where the kernel gives it)
    uint8_t scope;       // RT_SCOPE_*: RT_SCOPE_UNIVERSE for a global one
    uint32_t preferred;  // seconds of preferred lifetime left; kIpv6Forever: no end
};

// Whether a host on the Internet can have `addr`: nothing in ::/16 (unspecified, loopback,
// IPv4-mapped and -compatible), fc00::/7 (unique-local), fe80::/10 (link-local) or ff00::/8
// (multicast).
bool IsGlobalIpv6(const uint8_t (&addr)[16]);
// Whether the address may be published: global scope and a global address, and neither
// temporary, deprecated (by its flag or a preferred lifetime of 0), tentative nor failed in
// duplicate detection.
bool Ipv6Eligible(const Ipv6Candidate& c);
// Of two eligible addresses, whether `a` is the one to publish rather than `b`: a permanent
// one (IFA_F_PERMANENT or no end of its preferred lifetime) first, then the longer preferred
// lifetime, then the numerically smaller address.
bool Ipv6Better(const Ipv6Candidate& a, const Ipv6Candidate& b);
// The index in `list` of the address to publish; -1 when none is eligible.
int SelectIpv6(const Ipv6Candidate* list, size_t count);

// `addr` in its canonical text (RFC 5952, as inet_ntop writes it). False when it does not fit.
bool Ipv6Text(const uint8_t (&addr)[16], char* out, size_t size);
// The first `len` bytes of `text` as one global IPv6 address (any letter case), rewritten in
// the canonical text; false when they are anything else.
bool ParseGlobalIpv6(const char* text, size_t len, char* out, size_t size);

// NLMSG_OK's test with the count kept signed: a last message padded past the end leaves it
// negative, where an unsigned one would wrap and walk on; the macro itself compares the
// unsigned length with the signed count (clang's -Wsign-compare).
bool NetlinkMessageFits(const struct nlmsghdr* h, int left);

// The address the link named `link` publishes (SelectIpv6 over its IPv6 addresses), in the
// canonical text; false when it has none, or the kernel could not be asked within a second.
bool LinkIpv6Address(const char* link, char* out, size_t size);

#endif
