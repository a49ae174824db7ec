// SPDX-License-Identifier: Apache-2.0
#include "dynamic_gravon_ddns.h"

#include <string.h>

#include "client_state.h"
#include "ddns_worker.h"
#include "gravon_common.h"
#include "provider_table.h"
#include "success_tokens.h"

namespace {

// Filled in order: host name, user name, password digest, scrambled option text. The double
// blanks are kept: the provider's parser expects them.
const char kRequest[] =
    "GET  /ddns/update.php?&host=%s&username=%s&pass=%s&option=%s  HTTP/1.0\r\n"
    "Host:  " GRAVON_HEADER_HOST
    "\r\n"
    "Connection: close\r\n"
    "User-Agent:  gravonddns\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_DYNAMIC_GRAVON];
const ProviderTraits& kTraits = kRow.worker;
const char* const& kFile = kTraits.file;

}  // namespace

DynamicGravonDdns::DynamicGravonDdns() : m_hThread(0) {
    memset(m_szFirmware, 0, sizeof(m_szFirmware));
    memset(m_szProduct, 0, sizeof(m_szProduct));
    static const char* const kTokens[] = {"status=0", "status=1"};
    AddSuccessTokens(this, kTokens);
    StateOf(this).sentDigest.md5Salt = GRAVON_PWD_SALT;
}

DynamicGravonDdns::~DynamicGravonDdns() {}

void DynamicGravonDdns::Init(const char* firmware, const char* product) {
    GravonInit(kFile, firmware, product, m_szFirmware, m_szProduct);
}

int DynamicGravonDdns::Start(int interval, const char* user, const char* password,
                             const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &DynamicGravonDdns::ThreadProc);
}

void DynamicGravonDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string DynamicGravonDdns::GetServerUrl() { return kRow.serverHost; }

std::string DynamicGravonDdns::GetCmd(const char*) {
    return GravonCmd(kRow, kRequest, *this, m_szFirmware, m_szProduct);
}

int DynamicGravonDdns::Caesarcode(char* text, int shift) {
    return GravonScramble(kFile, text, shift);
}

void* DynamicGravonDdns::ThreadProc(void* arg) {
    static_cast<DynamicGravonDdns*>(arg)->ThreadProc();
    return nullptr;
}

void DynamicGravonDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
