// SPDX-License-Identifier: Apache-2.0
#ifndef ECHO_HOSTS_H
#define ECHO_HOSTS_H

// Internal: the address-echo services, named once. The first answers a page holding "Current
// IP Address:"; the fall-backs answer with the bare address as the body.

inline constexpr char kEchoHost[] = "checkip.dyndns.org";
inline constexpr char kEchoLabel[] = "Current IP Address:";
inline constexpr const char* kBackupEchoHosts[] = {"api.ipify.org", "ipv4.icanhazip.com"};
// With DDNS_OPTION_IPV6, asked over IPv6 when the bound link holds no public IPv6 address; each
// answers with the bare address as the body.
inline constexpr const char* kIpv6EchoHosts[] = {"api6.ipify.org", "ipv6.icanhazip.com"};

#endif
