// SPDX-License-Identifier: Apache-2.0
#ifndef CUSTOM_DDNS_H
#define CUSTOM_DDNS_H

#include <stdint.h>

#include "base_ddns.h"

// Any DynDNS-compatible server: where its requests go and what they say come from the custom
// provider set by DDNS_SetCustomProvider before the start.
class DDNS_API CustomDdns : public BaseDdns {
public:
    CustomDdns();
    ~CustomDdns() override;

    void Init(const char* firmware, const char* product) override;
    int Start(int interval, const char* user, const char* password, const char* host) override;
    void Stop() override;
    std::string GetCmd(const char* ip) override;
    std::string GetServerUrl() override;

    static void* ThreadProc(void* arg);
    void ThreadProc();

    uint64_t m_hThread;
    // The User-Agent header's product and version.
    char m_szFirmware[128];
    char m_szProduct[128];
};

#endif
