// SPDX-License-Identifier: Apache-2.0
#include "test_custom.h"

#include <stdio.h>
#include <string.h>

#include "client_state.h"
#include "custom_ddns.h"

ddns_custom_t TestCustomProvider(const char* path, uint32_t flags, uint16_t port,
                                 const char* server) {
    ddns_custom_t custom;
    memset(&custom, 0, sizeof(custom));
    custom.size = sizeof(custom);
    custom.flags = flags;
    custom.port = port;
    snprintf(custom.server, sizeof(custom.server), "%s", server);
    snprintf(custom.path, sizeof(custom.path), "%s", path);
    return custom;
}

int SetTestCustomProvider() { return DDNS_SetCustomProvider(TestCustomProvider()); }

void GiveCustomProvider(BaseDdns& client, const ddns_custom_t& custom) {
    if (dynamic_cast<CustomDdns*>(&client) != nullptr) StateOf(&client).custom = custom;
}

BaseDdns* CreateConfigured(const ProviderRow& row) {
    BaseDdns* client = row.create();
    if (client != nullptr) GiveCustomProvider(*client);
    return client;
}

const char* ServerHostOf(const ProviderRow& row) {
    return row.serverHost != nullptr ? row.serverHost : kTestCustomServer;
}

const char* HeaderHostOf(const ProviderRow& row) {
    return row.headerHost != nullptr ? row.headerHost : kTestCustomServer;
}

std::vector<std::string> TestCustomArgs() {
    return {"--server", kTestCustomServer, "--path", kTestCustomPath, "--basic-auth"};
}
