// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_CUSTOM_H
#define TEST_CUSTOM_H

// The custom provider as the tests configure it. Its row names no server, so every test that
// loops over the provider table takes this one: a DynDNS-protocol service on a name of the
// private hosts file, with Basic authorization and the password also in the path, under a
// key no mask knows, so that those tests also check the masking of a password in the path.

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ddns.h"
#include "provider_table.h"

class BaseDdns;

constexpr char kTestCustomServer[] = "update.custom-ddns.test";
constexpr char kTestCustomPath[] = "/nic/update?hostname=%h&myip=%4&token=%p";
// The paths of the documented examples: a DynDNS-protocol service, and one that takes a token in
// the URL.
constexpr char kDynDnsExamplePath[] = "/nic/update?hostname=%h&myip=%4&myipv6=%6";
constexpr char kTokenExamplePath[] = "/update?domains=%h&token=%p&ip=%4&ipv6=%6";

// Inline, as are the hosts below: the benchmarks take these without the internal library.
// A configuration record; the defaults are the tests' configuration.
inline ddns_custom_t TestCustomProvider(const char* path = kTestCustomPath,
                                        uint32_t flags = DDNS_CUSTOM_BASIC_AUTH,
                                        uint16_t port = 0,
                                        const char* server = kTestCustomServer) {
    ddns_custom_t custom;
    memset(&custom, 0, sizeof(custom));
    custom.size = sizeof(custom);
    custom.flags = flags;
    custom.port = port;
    snprintf(custom.server, sizeof(custom.server), "%s", server);
    snprintf(custom.path, sizeof(custom.path), "%s", path);
    return custom;
}
// DDNS_SetCustomProvider of the tests' configuration: what the clients of the custom type that
// the manager starts from now on use. The test fixtures call it in their set-up.
inline int SetTestCustomProvider() { return DDNS_SetCustomProvider(TestCustomProvider()); }
// Gives a client made without the manager the configuration the manager gives it at its
// start; a client of another type is left as it is.
void GiveCustomProvider(BaseDdns& client, const ddns_custom_t& custom = TestCustomProvider());
// A new client of the row, configured as the manager's start configures it.
BaseDdns* CreateConfigured(const ProviderRow& row);
// Where a client of the row sends its request, and what its Host header names: the row's
// hosts, or for the custom provider the tests' server.
inline const char* ServerHostOf(const ProviderRow& row) {
    return row.serverHost != nullptr ? row.serverHost : kTestCustomServer;
}
inline const char* HeaderHostOf(const ProviderRow& row) {
    return row.headerHost != nullptr ? row.headerHost : kTestCustomServer;
}
// ddns-client's arguments for the tests' configuration.
std::vector<std::string> TestCustomArgs();

#endif
