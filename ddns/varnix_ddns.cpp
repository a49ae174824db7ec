// SPDX-License-Identifier: Apache-2.0
#include "varnix_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"
#include "provider_table.h"

namespace {

// Filled in order: host name to update, public address, Basic credential.
const char kRequest[] =
    "GET /nic/update?hostname=%s&myip=%s HTTP/1.0\r\n"
    "Host: " VARNIX_HOST
    "\r\n"
    "Authorization: Basic %s\r\n"
    "User-Agent: Paxwin Inc. - Router 25001 - 1.1\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_VARNIX];
const ProviderTraits& kTraits = kRow.worker;

}  // namespace

VarnixDdns::VarnixDdns() : m_hThread(0) {}

VarnixDdns::~VarnixDdns() {}

int VarnixDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &VarnixDdns::ThreadProc);
}

void VarnixDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string VarnixDdns::GetServerUrl() { return kRow.serverHost; }

std::string VarnixDdns::GetCmd(const char* ip) {
    char request[1024] = {0};
    ScopedWipe wipe(request);
    snprintf(request, sizeof(request) - 1, kRequest, EncodeQueryValue(m_szHost).c_str(),
             ip != nullptr ? ip : "", m_szAuth);
    return request;
}

void* VarnixDdns::ThreadProc(void* arg) {
    // arg is the object Start handed to StartWorker, so it must stay alive as long as the thread
    // runs.
    static_cast<VarnixDdns*>(arg)->ThreadProc();
    return nullptr;
}

void VarnixDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
