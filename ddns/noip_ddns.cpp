// SPDX-License-Identifier: Apache-2.0
#include "noip_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"
#include "provider_table.h"

namespace {

// Client identification the provider asks for: product/version and a contact.
#define USER_AGENT "NetVideoDdns/1.0 ddns-maintainer@example.com"

// Filled in order: host name to update, public address, Basic credential.
const char kRequest[] =
    "GET /nic/update?hostname=%s&myip=%s HTTP/1.0\r\n"
    "Host: " NOIP_HOST
    "\r\n"
    "Authorization: Basic %s\r\n"
    "User-Agent: " USER_AGENT
    "\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_NOIP];
const ProviderTraits& kTraits = kRow.worker;

}  // namespace

NoipDdns::NoipDdns() : m_hThread(0) {}

NoipDdns::~NoipDdns() {}

int NoipDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &NoipDdns::ThreadProc);
}

void NoipDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string NoipDdns::GetServerUrl() { return kRow.serverHost; }

std::string NoipDdns::GetCmd(const char* ip) {
    char request[1024] = {0};
    ScopedWipe wipe(request);
    snprintf(request, sizeof(request) - 1, kRequest, EncodeQueryValue(m_szHost).c_str(),
             ip != nullptr ? ip : "", m_szAuth);
    return request;
}

void* NoipDdns::ThreadProc(void* arg) {
    static_cast<NoipDdns*>(arg)->ThreadProc();
    return nullptr;
}

void NoipDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
