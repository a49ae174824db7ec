// SPDX-License-Identifier: Apache-2.0
#include "test_custom.h"

#include "client_state.h"
#include "custom_ddns.h"

// Gives clients made straight from a table row the custom provider's record: a dynamic_cast picks
// the ones that take it, and a null from the row's create is passed on.
void GiveCustomProvider(BaseDdns& client, const ddns_custom_t& custom) {
    if (dynamic_cast<CustomDdns*>(&client) != nullptr) StateOf(&client).custom = custom;
}

BaseDdns* CreateConfigured(const ProviderRow& row) {
    BaseDdns* client = row.create();
    if (client != nullptr) GiveCustomProvider(*client);
    return client;
}

std::vector<std::string> TestCustomArgs() {
    return {"--server", kTestCustomServer, "--path", kTestCustomPath, "--basic-auth"};
}
