#include "tirvo_ddns.h"

#include <stdio.h>
#include <string.h>

#include "ddns_text.h"
#include "ddns_worker.h"

namespace {

// Bare domain: the connection target.
#define SERVER_HOST "tirvo.com"
// Web host within that domain: what the Host header names.
#define HEADER_HOST "www.tirvo.com"

// Filled in order: host name to update, user name, password. The account travels in the query;
// no address is sent, the provider takes the one the request comes from.
const char kRequest[] =
    "GET /dns?hostname=%s&username=%s&password=%s HTTP/1.1\r\n"
    "Host: " HEADER_HOST
    "\r\n"
    "\r\n";

const ProviderTraits kTraits = {"tirvo_ddns", "Tirvo DDNS", "create tirvo ddns thread fail", false,
                                false};

}  // namespace

TirvoDdns::TirvoDdns() : m_hThread(0) {}

TirvoDdns::~TirvoDdns() {}

int TirvoDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &TirvoDdns::ThreadProc);
}

void TirvoDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string TirvoDdns::GetServerUrl() { return SERVER_HOST; }

std::string TirvoDdns::GetCmd(const char* ip) {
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

void* TirvoDdns::ThreadProc(void* arg) {
    static_cast<TirvoDdns*>(arg)->ThreadProc();
    return nullptr;
}

void TirvoDdns::ThreadProc() { RunHttpWorker(this, kTraits); }
