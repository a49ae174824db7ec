// SPDX-License-Identifier: Apache-2.0
#include "custom_ddns.h"

#include <stdio.h>
#include <string.h>

#include "char_class.h"
#include "client_state.h"
#include "custom_template.h"
#include "ddns_worker.h"
#include "pf_log.h"
#include "provider_table.h"

namespace {

// Filled in order: the expanded path, the server, the Authorization line in three pieces (all
// empty without DDNS_CUSTOM_BASIC_AUTH), the User-Agent's text.
const char kRequest[] =
    "GET %s HTTP/1.0\r\n"
    "Host: %s\r\n"
    "%s%s%s"
    "User-Agent: %s\r\n"
    "Connection: close\r\n"
    "\r\n";
const char kBasicStart[] = "Authorization: Basic ";
const char kLineEnd[] = "\r\n";
// The User-Agent when the Init texts do not name the device.
const char kDefaultAgent[] = "ddns/" DDNS_VERSION_TEXT;
// A product token's characters besides letters and digits (RFC 7230's tchar).
const char kTokenMarks[] = "!#$%&'*+-.^_`|~";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_CUSTOM];
const ProviderTraits& kTraits = kRow.worker;
const char* const& kFile = kTraits.file;

// "<product>/<firmware>", each byte that may not stand in a product token as '-'; the default
// when either text is empty.
void UserAgent(const char* product, const char* firmware, char* out, size_t size) {
    if (product[0] == '\0' || firmware[0] == '\0') {
        snprintf(out, size, "%s", kDefaultAgent);
        return;
    }
    snprintf(out, size, "%s/%s", product, firmware);
    const size_t slash = strlen(product);
    for (size_t i = 0; out[i] != '\0'; ++i) {
        const char c = out[i];
        const bool token = IsAsciiAlnum(c) || strchr(kTokenMarks, c) != nullptr;
        if (!token && i != slash) out[i] = '-';
    }
}

const size_t kAgentSize = sizeof(CustomDdns::m_szProduct) + sizeof(CustomDdns::m_szFirmware);
// The longest path, server, credential and User-Agent fit: no request is ever cut short.
static_assert(sizeof(kRequest) + kMaxExpandedPath + sizeof(ddns_custom_t::server) +
                      sizeof(kBasicStart) + sizeof(BaseDdns::m_szAuth) + sizeof(kLineEnd) +
                      kAgentSize <=
                  kCustomRequestSize,
              "the custom request fits its buffer");

}  // namespace

CustomDdns::CustomDdns() : m_hThread(0) {
    memset(m_szFirmware, 0, sizeof(m_szFirmware));
    memset(m_szProduct, 0, sizeof(m_szProduct));
    // The path may carry the password under any key, or none.
    StateOf(this).passwordAnywhere = true;
}

CustomDdns::~CustomDdns() {}

void CustomDdns::Init(const char* firmware, const char* product) {
    snprintf(m_szFirmware, sizeof(m_szFirmware), "%s", firmware != nullptr ? firmware : "");
    snprintf(m_szProduct, sizeof(m_szProduct), "%s", product != nullptr ? product : "");
}

int CustomDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (StateOf(this).custom.size == 0) {
        PF_LOG(PF_LOG_WARN, kFile, "Start",
               "no custom provider set (DDNS_SetCustomProvider): start refused");
        return 0;
    }
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &CustomDdns::ThreadProc);
}

void CustomDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string CustomDdns::GetServerUrl() {
    const ddns_custom_t& custom = StateOf(this).custom;
    return std::string(custom.server, strnlen(custom.server, sizeof(custom.server)));
}

std::string CustomDdns::GetCmd(const char* ip) {
    const ddns_custom_t& custom = StateOf(this).custom;
    if (custom.size == 0) return std::string();
    const std::string address6 = CycleIpv6Address();
    const CustomFields fields = {m_szHost, m_szUser, m_szPassword, ip != nullptr ? ip : "",
                                 address6.c_str()};
    char path[kMaxExpandedPath + 1];
    ScopedWipe wipePath(path);
    if (ExpandCustomPath(custom.path, fields, path, sizeof(path)) < 0) {
        PF_LOG(PF_LOG_ERROR, kFile, "GetCmd", "the custom path does not expand, nothing sent");
        return std::string();
    }
    char agent[kAgentSize];
    UserAgent(m_szProduct, m_szFirmware, agent, sizeof(agent));
    const bool basic = (custom.flags & DDNS_CUSTOM_BASIC_AUTH) != 0;
    char request[kCustomRequestSize] = {0};
    ScopedWipe wipeRequest(request);
    snprintf(request, sizeof(request), kRequest, path, GetServerUrl().c_str(),
             basic ? kBasicStart : "", basic ? m_szAuth : "", basic ? kLineEnd : "", agent);
    return request;
}

void* CustomDdns::ThreadProc(void* arg) {
    static_cast<CustomDdns*>(arg)->ThreadProc();
    return nullptr;
}

void CustomDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
