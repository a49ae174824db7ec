// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_DYNDNS_CASES_H
#define TEST_DYNDNS_CASES_H

#include <functional>
#include <string>
#include <vector>

class BaseDdns;

// The six DynDNS-protocol clients and the exact request each must send.
struct DynDnsCase {
    const char* name;
    int type;
    std::function<BaseDdns*()> make;
    const char* server;
    // Request with {HOST}, {IP} and {AUTH} standing for the account's values.
    const char* request;
};

const std::vector<DynDnsCase>& DynDnsCases();

// `text` with {HOST}, {IP} and {AUTH} replaced.
std::string FillRequest(std::string text, const std::string& host, const std::string& ip,
                        const std::string& auth);

// The Basic credential of user and password.
std::string BasicCredential(const std::string& user, const std::string& password);

#endif
