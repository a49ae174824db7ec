// SPDX-License-Identifier: Apache-2.0
#include "change_ip_ddns.h"

#include <stdio.h>

#include "ddns_transport.h"
#include "ddns_worker.h"
#include "provider_table.h"

namespace {

// Filled in order: host name to update, public address, Basic credential.
const char kRequest[] =
    "GET /nic/update?hostname=%s&myip=%s HTTP/1.0\r\n"
    "Host: " CHANGEIP_HEADER_HOST
    "\r\n"
    "Authorization: Basic %s\r\n"
    "User-Agent: ChangeIP \r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_CHANGEIP];
const ProviderTraits& kTraits = kRow.worker;

}  // namespace

ChangeIpDdns::ChangeIpDdns() : m_hThread(0) {}

// Stops nothing itself: the manager calls Stop before it deletes a client.
ChangeIpDdns::~ChangeIpDdns() {}

int ChangeIpDdns::Start(int interval, const char* user, const char* password, const char* host) {
    // A 0 from the base ends the start before StartWorker is reached.
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &ChangeIpDdns::ThreadProc);
}

void ChangeIpDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

// Over TLS the server name and the certificate's name must be the Host header's (strict front
// ends answer 421 otherwise); plain HTTP keeps the bare domain.
std::string ChangeIpDdns::GetServerUrl() {
    return ExchangeUsesTls(this) ? kRow.headerHost : kRow.serverHost;
}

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
