// SPDX-License-Identifier: Apache-2.0
#include "kelmar_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"
#include "provider_table.h"

namespace {

// Filled in order: host name to update, public address, Basic credential.
const char kRequest[] =
    "GET  /nic/update?hostname=%s&myip=%s  HTTP/1.0\r\n"
    "Host:  " KELMAR_HEADER_HOST
    "\r\n"
    "Authorization:  Basic  %s\r\n"
    "User-Agent:  Fenwix\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_KELMAR];
const ProviderTraits& kTraits = kRow.worker;

}  // namespace

KelmarDdns::KelmarDdns() : m_hThread(0) {}

KelmarDdns::~KelmarDdns() {}

int KelmarDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &KelmarDdns::ThreadProc);
}

void KelmarDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string KelmarDdns::GetServerUrl() { return kRow.serverHost; }

std::string KelmarDdns::GetCmd(const char* ip) {
    char request[1024] = {0};
    ScopedWipe wipe(request);
    snprintf(request, sizeof(request) - 1, kRequest, EncodeQueryValue(m_szHost).c_str(),
             ip != nullptr ? ip : "", m_szAuth);
    return request;
}

void* KelmarDdns::ThreadProc(void* arg) {
    static_cast<KelmarDdns*>(arg)->ThreadProc();
    return nullptr;
}

void KelmarDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
