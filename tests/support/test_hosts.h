// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_TEST_HOSTS_H
#define TEST_TEST_HOSTS_H

// Every server name a network test may reach: the address-echo services and every provider's
// connection and Host header names, as the library names them (the custom provider's as the
// tests configure it). The private hosts file of each
// network test process maps all of them to 127.0.0.1, so the library runs with its real names
// against the fake servers; a single test may add more with AddHostNames().

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "echo_hosts.h"
#include "provider_table.h"
#include "test_custom.h"

// The address-echo services, the first one first.
inline std::vector<std::string> EchoHostNames() {
    std::vector<std::string> names = {kEchoHost};
    names.insert(names.end(), std::begin(kBackupEchoHosts), std::end(kBackupEchoHosts));
    return names;
}

inline std::vector<std::string> LibraryHostNames() {
    std::vector<std::string> names = EchoHostNames();
    for (const ProviderRow& row : kProviderRows) {
        for (const char* host : {ServerHostOf(row), HeaderHostOf(row)}) {
            if (std::find(names.begin(), names.end(), host) == names.end()) names.push_back(host);
        }
    }
    return names;
}

#endif
