// SPDX-License-Identifier: Apache-2.0
#include "oray_ddns.h"

#include <stdio.h>

#include "ddns_worker.h"
#include "provider_table.h"

namespace {

// Filled in order: host name to update, public address, Basic credential.
const char kRequest[] =
    "GET /ph/update?hostname=%s&myip=%s HTTP/1.1\r\n"
    "Host: " ORAY_HOST
    "\r\n"
    "Authorization: Basic %s\r\n"
    "Accept: text/html,application/xhtml+xml,*/*\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Accept-Language: zh-CN,zh;q=0.9\r\n"
    "User-Agent: Oray\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_ORAY];
const ProviderTraits& kTraits = kRow.worker;

}  // namespace

OrayDdns::OrayDdns() : m_hThread(0) {}

OrayDdns::~OrayDdns() {}

int OrayDdns::Start(int interval, const char* user, const char* password, const char* host) {
    // A 0 from the base class ends the start here, so no worker is launched.
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &OrayDdns::ThreadProc);
}

void OrayDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string OrayDdns::GetServerUrl() { return kRow.serverHost; }

std::string OrayDdns::GetCmd(const char* ip) {
    char request[1024] = {0};
    ScopedWipe wipe(request);
    snprintf(request, sizeof(request) - 1, kRequest, EncodeQueryValue(m_szHost).c_str(),
             ip != nullptr ? ip : "", m_szAuth);
    return request;
}

void* OrayDdns::ThreadProc(void* arg) {
    static_cast<OrayDdns*>(arg)->ThreadProc();
    return nullptr;
}

void OrayDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
