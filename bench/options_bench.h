// SPDX-License-Identifier: Apache-2.0
#ifndef BENCH_OPTIONS_BENCH_H
#define BENCH_OPTIONS_BENCH_H

// The figures of the update options: requests a day for an unchanged address, idle wake-ups
// with the link watch, and the time from an address change on the link to the provider's
// request.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_server.h"
#include "report.h"

struct OptionsBenchSetup {
    FakeTcpServer* http;              // the fake servers' HTTP side, already answering
    std::string updateHost;           // the host of the provider's requests (DynDNS)
    std::vector<std::string> client;  // ddns-client for that account, without --interval
    bool shortMode;
    // Starts a program with its output kept under `name`.
    std::function<pid_t(const std::vector<std::string>&, const std::string&)> spawn;
};

// Rows of the section "Options".
std::vector<Row> OptionsFigures(const OptionsBenchSetup& setup);

#endif
