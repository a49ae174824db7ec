// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_PPPOE_STATUS_H
#define DDNS_PPPOE_STATUS_H

// Internal: the PPPoE status command, which tells the bind whether the PPPoE link is up.

#include <atomic>

// 1 when the status command says the link is running, 0 otherwise (no command, a file at the
// status path that is not this process's own, or a command that had to be killed because it
// outlived its bound or `run` dropped). What BaseDdns::IsPPPoEEnable returns.
int ReadPppoeStatus(const std::atomic<bool>& run);

#endif
