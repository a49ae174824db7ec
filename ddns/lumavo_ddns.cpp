#include "lumavo_ddns.h"

#include <stdio.h>
#include <string.h>

#include "ddns_text.h"
#include "ddns_worker.h"

namespace {

// Web host: the connection target; the Host header names the same host.
#define SERVER_HOST "www.lumavo.com"

// Filled in order: host name to update, user name, password. "Host:" is directly followed by
// the name, without a blank, as this provider's requests have always been sent.
const char kRequest[] =
    "GET /dns?hostname=%s&username=%s&password=%s HTTP/1.1\r\n"
    "Host:" SERVER_HOST
    "\r\n"
    "\r\n";

const ProviderTraits kTraits = {"lumavo_ddns", "Lumavo DDNS", "create lumavo ddns thread fail",
                                false, false};

}  // namespace

LumavoDdns::LumavoDdns() : m_hThread(0) {}

LumavoDdns::~LumavoDdns() {}

int LumavoDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &LumavoDdns::ThreadProc);
}

void LumavoDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string LumavoDdns::GetServerUrl() { return SERVER_HOST; }

std::string LumavoDdns::GetCmd(const char* ip) {
    (void)ip;
    std::string password = EncodeQueryValue(m_szPassword);
    char request[1024] = {0};
    snprintf(request, sizeof(request), kRequest, EncodeQueryValue(m_szHost).c_str(),
             EncodeQueryValue(m_szUser).c_str(), password.c_str());
    WipeText(password);
    std::string out(request);
    explicit_bzero(request, sizeof(request));
    return out;
}

void* LumavoDdns::ThreadProc(void* arg) {
    static_cast<LumavoDdns*>(arg)->ThreadProc();
    return nullptr;
}

void LumavoDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
