// SPDX-License-Identifier: Apache-2.0
#include "tirvo_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"
#include "provider_table.h"

namespace {

// Filled in order: host name to update, user name, password. The account travels in the query;
// no address is sent, the provider takes the one the request comes from.
const char kRequest[] =
    "GET /dns?hostname=%s&username=%s&password=%s HTTP/1.1\r\n"
    "Host: " TIRVO_HEADER_HOST
    "\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_TIRVO];
const ProviderTraits& kTraits = kRow.worker;

}  // namespace

TirvoDdns::TirvoDdns() : m_hThread(0) {}

TirvoDdns::~TirvoDdns() {}

int TirvoDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &TirvoDdns::ThreadProc);
}

void TirvoDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string TirvoDdns::GetServerUrl() { return kRow.serverHost; }

std::string TirvoDdns::GetCmd(const char* ip) {
    (void)ip;
    std::string password = EncodeQueryValue(m_szPassword);
    ScopedWipe wipePassword(password);
    char request[1024] = {0};
    ScopedWipe wipeRequest(request);
    snprintf(request, sizeof(request), kRequest, EncodeQueryValue(m_szHost).c_str(),
             EncodeQueryValue(m_szUser).c_str(), password.c_str());
    return request;
}

void* TirvoDdns::ThreadProc(void* arg) {
    static_cast<TirvoDdns*>(arg)->ThreadProc();
    return nullptr;
}

void TirvoDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
