// SPDX-License-Identifier: Apache-2.0
#ifndef BASE_DDNS_H
#define BASE_DDNS_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "ddns.h"

// Base of every provider client: account data, Basic credential, run flag, status, reply
// judgement, and the transport and address lookups the workers share.
class DDNS_API BaseDdns {
public:
    BaseDdns();
    virtual ~BaseDdns();

    virtual void Init(const char* firmware, const char* product);
    virtual int Start(int interval, const char* user, const char* password, const char* host);
    virtual void Stop();
    virtual std::string GetCmd(const char* ip);
    virtual std::string GetServerUrl();

    void Clear();
    int GetConnectStatus();
    void UpdateDdnsStatus(ddns_satatus_e status);
    int ProcRecvData(const char* reply);
    // Judges a reply as ProcRecvData does and returns the judgement as a ddns_result_e; with
    // `strong`, also whether it rests on strong evidence (JudgeReply).
    DDNS_INTERNAL int ProcRecvResult(const char* reply, bool* strong = nullptr);
    // Ends a cycle: its ddns_result_e, the address its request carried (null when none) and
    // the provider's reply (null when none) become the report of the last finished cycle.
    // `waitMs`, given by the worker (EndCycle), is its wait before the next cycle (-1: none
    // until DDNS_UpdateNow), shown in the same report as the next attempt; `ipv6`, also the
    // worker's, is the IPv6 address the cycle found ("" when none), which an update confirms
    // as the report's ipv6.
    DDNS_INTERNAL void FinishCycle(int result, const char* address, const char* reply,
                                   const int64_t* waitMs = nullptr, const char* ipv6 = nullptr);
    // The report of the last finished cycle, with the status of this moment.
    DDNS_INTERNAL void GetReport(ddns_report_t& report);
    // `text` as it may be logged or reported: every credential of this client masked. Virtual,
    // and the last slot of the table, as in the first version; the providers do not override it
    // (a digest their request carries in the password's place is named to it as data).
    virtual std::string MaskForLog(const std::string& text) const;

    // Transport: one short TCP exchange per request.
    int CreateSocket();
    int SetSocketBlock(int fd, bool block);
    int IsPPPoEEnable();
    int BindSocket(int fd);
    // The link BindSocket binds to: "ppp0" while the PPPoE link runs, else the default
    // interface (also kept as the link the address watch follows).
    DDNS_INTERNAL void ChooseBoundLink(char (&name)[16]);
    // BindSocket to the link `name` ChooseBoundLink gave.
    DDNS_INTERNAL int BindSocketTo(int fd, const char* name);
    int GetIpAddr(const char* host, std::string& ip);
    int ConnectSocket(int fd, const std::string& server, int port);
    // ConnectSocket to GetServerUrl() at the update server's port: the one the custom
    // provider's configuration names, for plain and TLS alike, else `port` (443 with TLS).
    DDNS_INTERNAL int ConnectServer(int fd, int port);
    int SendData(int fd, const char* buf, int len, int timeoutMs);
    int RecvData(int fd, char* buf, int size);

    // Public address discovery through the address-echo services.
    int GetExternalIp(std::string& ip);
    int GetBackupExternalIp(std::string& ip);
    // DDNS_OPTION_IPV6: the public IPv6 address (canonical text) from the IPv6 echo services,
    // asked over IPv6 through `link`; 1 found, 0 none.
    DDNS_INTERNAL int GetExternalIpv6(const char* link, std::string& ip);
    std::string ConverHypertText(char* host, char* path, char* auth);

    int m_nInterval;
    char m_szUser[64];
    char m_szPassword[64];
    char m_szHost[256];
    char m_szAuth[512];
    std::atomic<bool> m_bRun;
    std::atomic<ddns_satatus_e> m_eStatus;
    std::vector<std::string> m_vecSuccess;
    // Nothing more: what the library keeps beside these lives outside the object
    // (client_state.h), so the layout stays that of the library's first version.

private:
    // ConnectSocket with the port BeginExchange picks from `port` and `ownPort`.
    DDNS_INTERNAL int ConnectTo(int fd, const std::string& server, int port, int ownPort);

    BaseDdns(const BaseDdns&) = delete;
    BaseDdns& operator=(const BaseDdns&) = delete;
};

#endif
