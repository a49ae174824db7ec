// SPDX-License-Identifier: Apache-2.0
#ifndef EASY_GRAVON_DDNS_H
#define EASY_GRAVON_DDNS_H

#include <stdint.h>

#include "base_ddns.h"

class DDNS_API EasyGravonDdns : public BaseDdns {
public:
    EasyGravonDdns();
    ~EasyGravonDdns() override;

    void Init(const char* firmware, const char* product) override;
    int Start(int interval, const char* user, const char* password, const char* host) override;
    void Stop() override;
    std::string GetCmd(const char* ip) override;
    std::string GetServerUrl() override;

    static void* ThreadProc(void* arg);
    void ThreadProc();

    // Scrambles a Base64 text in place by the given shift; returns 1, or 0 for a null text.
    int Caesarcode(char* text, int shift);

    uint64_t m_hThread;
    char m_szFirmware[128];
    char m_szProduct[128];
};

#endif
