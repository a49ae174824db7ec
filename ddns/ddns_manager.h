// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_MANAGER_H
#define DDNS_MANAGER_H

#include "PFHelper.h"
#include "base_ddns.h"
#include "ddns.h"

// Holds at most one provider client; the exported functions forward to the one instance.
class DDNS_API DdnsManager {
public:
    DdnsManager();
    ~DdnsManager();

    void Init(const char* firmware, const char* product);
    void Deinit();
    // Also returns 1, leaving `info` unread, when a client is already running, so a changed record
    // needs a Stop first.
    int Start(const CONFIG_PACK_DEFINE::ddns_info_t& info);
    void Stop();
    int IsRun();
    int GetConnectStatus();
    void GetPrefixInfo(CONFIG_PACK_DEFINE::ddns_info_t& info);
    DDNS_INTERNAL int GetReport(ddns_report_t& report);
    // A 0 can still mean stored: options whose TLS is unavailable replace the old ones.
    DDNS_INTERNAL int SetOptions(const ddns_options_t& options);
    DDNS_INTERNAL int SetCustomProvider(const ddns_custom_t& custom);
    DDNS_INTERNAL int UpdateNow();
    BaseDdns* CreateDdns(int type);
    // Called with m_Lock held, except from the destructor.
    void ReleaseDdns();

    CLock m_Lock;
    // Stays non-null after a Stop from a worker thread or log sink, until a later call deletes it.
    BaseDdns* m_pDdns;
    char m_szFirmware[128];
    char m_szProduct[128];

private:
    DdnsManager(const DdnsManager&) = delete;
    DdnsManager& operator=(const DdnsManager&) = delete;
};

#endif
