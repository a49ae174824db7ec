// SPDX-License-Identifier: Apache-2.0
#include "lumavo_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"
#include "provider_table.h"

namespace {

// Filled in order: host name to update, user name, password. "Host:" is directly followed by
// the name, without a blank, as this provider's requests have always been sent.
const char kRequest[] =
    "GET /dns?hostname=%s&username=%s&password=%s HTTP/1.1\r\n"
    "Host:" LUMAVO_HOST
    "\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_LUMAVO];
const ProviderTraits& kTraits = kRow.worker;

}  // namespace

LumavoDdns::LumavoDdns() : m_hThread(0) {}

LumavoDdns::~LumavoDdns() {}

int LumavoDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &LumavoDdns::ThreadProc);
}

void LumavoDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string LumavoDdns::GetServerUrl() { return kRow.serverHost; }

std::string LumavoDdns::GetCmd(const char* ip) {
    (void)ip;
    std::string password = EncodeQueryValue(m_szPassword);
    ScopedWipe wipePassword(password);
    char request[1024] = {0};
    ScopedWipe wipeRequest(request);
    snprintf(request, sizeof(request), kRequest, EncodeQueryValue(m_szHost).c_str(),
             EncodeQueryValue(m_szUser).c_str(), password.c_str());
    return request;
}

void* LumavoDdns::ThreadProc(void* arg) {
    static_cast<LumavoDdns*>(arg)->ThreadProc();
    return nullptr;
}

void LumavoDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
