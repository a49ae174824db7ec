#include "dyn_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"

namespace {

// Web host; the Host header names the same host.
#define SERVER_HOST "members.dyndns.org"

// Filled in order: host name to update, public address, Basic credential.
const char kRequest[] =
    "GET /nic/update?hostname=%s&myip=%s&wildcard=NO&mx=NOCHG&backmx=NOCHG&offline=NO HTTP/1.0\r\n"
    "Host: " SERVER_HOST
    "\r\n"
    "Authorization: Basic %s\r\n"
    "User-Agent: futura - arduinodydns - 1.1 \r\n"
    "\r\n";

const ProviderTraits kTraits = {"dyn_ddns", "Dyn DDNS", "create dyn ddns thread fail", true, false};

}  // namespace

DynDdns::DynDdns() : m_hThread(0) {}

DynDdns::~DynDdns() {}

int DynDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &DynDdns::ThreadProc);
}

void DynDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string DynDdns::GetServerUrl() { return SERVER_HOST; }

std::string DynDdns::GetCmd(const char* ip) {
    char request[1024] = {0};
    ScopedWipe wipe(request);
    snprintf(request, sizeof(request) - 1, kRequest, EncodeQueryValue(m_szHost).c_str(),
             ip != nullptr ? ip : "", m_szAuth);
    return request;
}

void* DynDdns::ThreadProc(void* arg) {
    static_cast<DynDdns*>(arg)->ThreadProc();
    return nullptr;
}

void DynDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
