// SPDX-License-Identifier: Apache-2.0
// Every provider's request builder over arbitrary account texts: the request always fits the
// 1024-byte buffer it is built in (at most 1023 characters; the custom provider's, given a path
// that takes in every field, its 4096-byte one), and the Velko datagram is always its 116
// bytes. The clients are given their account the way their Start does it,
// without starting a worker, so nothing goes over the network.
#include <stdio.h>
#include <string.h>

#include <string>

#include "client_state.h"
#include "custom_template.h"
#include "ddns_manager.h"
#include "fuzz_input.h"
#include "pindro_ddns.h"
#include "provider_table.h"
#include "velko_ddns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    FuzzInput in(data, size);
    int type = in.Byte() % kProviderCount;
    int port = in.Int32();
    std::string firmware = in.Text(300);
    std::string product = in.Text(300);
    std::string user = in.Text(100);
    std::string password = in.Text(100);
    std::string host = in.Text(300);
    std::string ip = in.Text(1100);

    static DdnsManager manager;
    BaseDdns* client = manager.CreateDdns(type);
    FUZZ_CHECK(client != nullptr);
    if (type == DDNS_TYPE_CUSTOM) {
        ddns_custom_t& custom = StateOf(client).custom;
        custom.size = sizeof(custom);
        custom.flags = DDNS_CUSTOM_BASIC_AUTH;
        snprintf(custom.server, sizeof(custom.server), "%s", "update.example.net");
        snprintf(custom.path, sizeof(custom.path), "%s", "/u?h=%h%h%h&u=%u&p=%p&a=%4&b=%6");
    }
    client->Init(firmware.c_str(), product.c_str());
    if (client->BaseDdns::Start(60, user.c_str(), password.c_str(), host.c_str()) == 1) {
        if (type == DDNS_TYPE_PINDRO) {
            PindroDdns* pindro = static_cast<PindroDdns*>(client);
            pindro->update_pindro_pwd(pindro->m_szPassword,
                                      static_cast<int>(strlen(pindro->m_szPassword)));
            pindro->SetHttpPort(port);
        }
        std::string request = client->GetCmd(ip.c_str());
        FUZZ_CHECK(request.size() <= (type == DDNS_TYPE_CUSTOM ? kCustomRequestSize - 1 : 1023));
        FUZZ_CHECK(strlen(request.c_str()) == request.size());
        if (type == DDNS_TYPE_VELKO) {
            VelkoDdns* velko = static_cast<VelkoDdns*>(client);
            FUZZ_CHECK(velko->GetCmd() == 116);
            FUZZ_CHECK(memcmp(velko->m_byMsg, "\x00\x00\x7f\x40", 4) == 0);
            for (size_t i = 116; i < sizeof(velko->m_byMsg); ++i)
                FUZZ_CHECK(velko->m_byMsg[i] == 0);
        }
    }
    delete client;
    return 0;
}
