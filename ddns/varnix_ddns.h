// SPDX-License-Identifier: Apache-2.0
#ifndef VARNIX_DDNS_H
#define VARNIX_DDNS_H

#include <stdint.h>

#include "base_ddns.h"

class DDNS_API VarnixDdns : public BaseDdns {
public:
    VarnixDdns();
    ~VarnixDdns() override;

    int Start(int interval, const char* user, const char* password, const char* host) override;
    void Stop() override;
    std::string GetCmd(const char* ip) override;
    std::string GetServerUrl() override;

    static void* ThreadProc(void* arg);
    void ThreadProc();

    uint64_t m_hThread;
};

#endif
