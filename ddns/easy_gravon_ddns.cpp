// SPDX-License-Identifier: Apache-2.0
#include "easy_gravon_ddns.h"

#include <string.h>

#include "client_state.h"
#include "ddns_worker.h"
#include "gravon_common.h"
#include "provider_table.h"
#include "success_tokens.h"

namespace {

// Filled in order: generated host name, user name (always empty), digest of the salt alone,
// scrambled option text. The double blanks are kept: the provider's parser expects them.
const char kRequest[] =
    "GET  /ddns/update.php?&host=%s&username=%s&pass=%s&mode=easy&option=%s  HTTP/1.0\r\n"
    "Host:  " GRAVON_HEADER_HOST
    "\r\n"
    "Connection: close\r\n"
    "User-Agent:  gravonddns\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_EASY_GRAVON];
const ProviderTraits& kTraits = kRow.worker;
const char* const& kFile = kTraits.file;

}  // namespace

EasyGravonDdns::EasyGravonDdns() : m_hThread(0) {
    memset(m_szFirmware, 0, sizeof(m_szFirmware));
    memset(m_szProduct, 0, sizeof(m_szProduct));
    static const char* const kTokens[] = {"easystatus=0", "easystatus=1"};
    AddSuccessTokens(this, kTokens);
    StateOf(this).sentDigest.md5Salt = GRAVON_PWD_SALT;
}

EasyGravonDdns::~EasyGravonDdns() {}

void EasyGravonDdns::Init(const char* firmware, const char* product) {
    GravonInit(kFile, firmware, product, m_szFirmware, m_szProduct);
}

int EasyGravonDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    // The easy service knows the device by its hardware address, not by an account.
    memset(m_szUser, 0, sizeof(m_szUser));
    memset(m_szPassword, 0, sizeof(m_szPassword));
    return StartWorker(this, m_hThread, kTraits, &EasyGravonDdns::ThreadProc);
}

void EasyGravonDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string EasyGravonDdns::GetServerUrl() { return kRow.serverHost; }

std::string EasyGravonDdns::GetCmd(const char*) {
    return GravonCmd(kRow, kRequest, *this, m_szFirmware, m_szProduct);
}

int EasyGravonDdns::Caesarcode(char* text, int shift) { return GravonScramble(kFile, text, shift); }

void* EasyGravonDdns::ThreadProc(void* arg) {
    static_cast<EasyGravonDdns*>(arg)->ThreadProc();
    return nullptr;
}

void EasyGravonDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
