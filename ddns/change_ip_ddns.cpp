#include "change_ip_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"

namespace {

// Bare domain: the connection target.
#define SERVER_HOST "changeip.com"
// Web host: what the Host header names.
#define HEADER_HOST "nic.changeip.com"

// Filled in order: host name to update, public address, Basic credential.
const char kRequest[] =
    "GET /nic/update?hostname=%s&myip=%s HTTP/1.0\r\n"
    "Host: " HEADER_HOST
    "\r\n"
    "Authorization: Basic %s\r\n"
    "User-Agent: ChangeIP \r\n"
    "\r\n";

const ProviderTraits kTraits = {"change_ip_ddns", "Change Ip DDNS",
                                "create change ip ddns thread fail", true, false};

}  // namespace

ChangeIpDdns::ChangeIpDdns() : m_hThread(0) {}

ChangeIpDdns::~ChangeIpDdns() {}

int ChangeIpDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &ChangeIpDdns::ThreadProc);
}

void ChangeIpDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string ChangeIpDdns::GetServerUrl() { return SERVER_HOST; }

std::string ChangeIpDdns::GetCmd(const char* ip) {
    char request[1024] = {0};
    ScopedWipe wipe(request);
    snprintf(request, sizeof(request) - 1, kRequest, EncodeQueryValue(m_szHost).c_str(),
             ip != nullptr ? ip : "", m_szAuth);
    return request;
}

void* ChangeIpDdns::ThreadProc(void* arg) {
    static_cast<ChangeIpDdns*>(arg)->ThreadProc();
    return nullptr;
}

void ChangeIpDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
