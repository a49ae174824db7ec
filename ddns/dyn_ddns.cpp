// SPDX-License-Identifier: Apache-2.0
#include "dyn_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"
#include "provider_table.h"

namespace {

// Filled in order: host name to update, public address, Basic credential.
const char kRequest[] =
    "GET /nic/update?hostname=%s&myip=%s&wildcard=NO&mx=NOCHG&backmx=NOCHG&offline=NO HTTP/1.0\r\n"
    "Host: " DYN_HOST
    "\r\n"
    "Authorization: Basic %s\r\n"
    "User-Agent: futura - arduinodydns - 1.1 \r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_DYN];
const ProviderTraits& kTraits = kRow.worker;

}  // namespace

DynDdns::DynDdns() : m_hThread(0) {}

DynDdns::~DynDdns() {}

int DynDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &DynDdns::ThreadProc);
}

void DynDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string DynDdns::GetServerUrl() { return kRow.serverHost; }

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
