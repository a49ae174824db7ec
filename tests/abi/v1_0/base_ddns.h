// SPDX-License-Identifier: Apache-2.0
#ifndef BASE_DDNS_H
#define BASE_DDNS_H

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
    // `text` as it may be logged or reported: every credential of this client masked.
    virtual std::string MaskForLog(const std::string& text) const;

    // Transport: one short TCP exchange per request.
    int CreateSocket();
    int SetSocketBlock(int fd, bool block);
    int IsPPPoEEnable();
    int BindSocket(int fd);
    int GetIpAddr(const char* host, std::string& ip);
    int ConnectSocket(int fd, const std::string& server, int port);
    int SendData(int fd, const char* buf, int len, int timeoutMs);
    int RecvData(int fd, char* buf, int size);

    // Public address discovery through the address-echo services.
    int GetExternalIp(std::string& ip);
    int GetBackupExternalIp(std::string& ip);
    std::string ConverHypertText(char* host, char* path, char* auth);

    int m_nInterval;
    char m_szUser[64];
    char m_szPassword[64];
    char m_szHost[256];
    char m_szAuth[512];
    std::atomic<bool> m_bRun;
    std::atomic<ddns_satatus_e> m_eStatus;
    std::vector<std::string> m_vecSuccess;

private:
    BaseDdns(const BaseDdns&) = delete;
    BaseDdns& operator=(const BaseDdns&) = delete;
};

#endif
