// SPDX-License-Identifier: Apache-2.0
#include "velko_ddns.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PFHelper.h"
#include "ddns_transport.h"
#include "ddns_worker.h"
#include "pf_log.h"
#include "provider_table.h"
#include "velko_reply.h"

namespace {

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_VELKO];
const ProviderTraits& kTraits = kRow.worker;
const char* const& kFile = kTraits.file;

#define CLIENT_VERSION "5.0.0"

// The same port for the datagram and for the fall-back's connection.
const int& kServerPort = kRow.port;

// Filled in order: host name to update, Basic credential. The address stays empty: the
// server takes the one the request comes from.
const char kFallbackRequest[] =
    "GET "
    "/nic/update?system=dyndns&hostname=%s&myip=&wildcard=OFF&mx=NO&backmx=NO&offline=NO "
    "HTTP/1.0\r\n"
    "Host: " VELKO_FALLBACK_HEADER_HOST
    "\r\n"
    "Authorization: Basic %s\r\n"
    "User-Agent: DDNS-Velko-" CLIENT_VERSION
    "\r\n"
    "\r\n";

// Request layout: 4 header bytes, then the domain, key and filler fields.
const int kDomainOffset = 4;
const int kDomainWidth = 64;
const int kKeyOffset = 68;
const int kKeyWidth = 16;
const int kFillerOffset = 84;
const int kFillerWidth = 32;
const int kRequestLength = 116;

const int kOpcodeUpdate = 15;
const int kUsercode = 7;
const int kZ = 4;

// The one follow-up selector that runs the fall-back and logs the closing line.
const int kNotifySelector = 7;

// The reply is awaited once, against one deadline; the run flag is looked at in between.
const uint32_t kReplyWaitMs = 10000;
const uint32_t kRunCheckMs = 1000;

bool SameSource(const struct sockaddr_in& a, const struct sockaddr_in& b) {
    return a.sin_family == AF_INET && b.sin_family == AF_INET &&
           a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

int VelkoPollResult(int poll) {
    switch (poll) {
        case 0:
            return DDNS_RESULT_UPDATED;
        case 3:
            return DDNS_RESULT_HOST;
        case 5:
            return DDNS_RESULT_AUTH;
        default:
            return poll >= 0 ? DDNS_RESULT_REFUSED : DDNS_RESULT_NO_REPLY;
    }
}

bool VelkoNeedsFallBack(int poll) { return poll != 0 && poll != 1 && poll != 3 && poll != 5; }

VelkoDdns::VelkoDdns() : m_hThread(0) { memset(m_byMsg, 0, sizeof(m_byMsg)); }

// The datagram of the last cycle carries the key.
VelkoDdns::~VelkoDdns() { WipeBytes(m_byMsg, sizeof(m_byMsg)); }

int VelkoDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    return StartWorker(this, m_hThread, kTraits, &VelkoDdns::ThreadProc);
}

void VelkoDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string VelkoDdns::GetServerUrl() { return kRow.serverHost; }

std::string VelkoDdns::GetCmd(const char*) {
    char request[1024] = {0};
    ScopedWipe wipe(request);
    snprintf(request, sizeof(request) - 1, kFallbackRequest, EncodeQueryValue(m_szHost).c_str(),
             m_szAuth);
    return request;
}

void* VelkoDdns::ThreadProc(void* arg) {
    static_cast<VelkoDdns*>(arg)->ThreadProc();
    return nullptr;
}

void VelkoDdns::ThreadProc() {
    WorkerPlan plan;
    BeginWorker(this, plan);
    std::string address;
    while (m_bRun) {
        if (PrepareCycle(this, kTraits, plan, address)) {
            // The datagram carries the key in clear and its protocol has no TLS: with TLS the
            // fall-back alone runs, over TLS.
            if (ExchangeUsesTls(this)) {
                SocketByTcp();
            } else {
                SocketByUdp();
            }
        }
        if (!WaitInterval(this, plan)) break;
    }
    EndWorker(this, plan);
}

int VelkoDdns::SocketByUdp() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        EndCycle(this, DDNS_RESULT_CONNECT, nullptr, nullptr);
        return 0;
    }
    std::string ip;
    if (GetIpAddr(GetServerUrl().c_str(), ip) == 0) {
        UpdateDdnsStatus(DDNS_STATUS_FAIL);
        close(fd);
        EndCycle(this, DDNS_RESULT_RESOLVE, nullptr, nullptr);
        return 0;
    }
    struct sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(kServerPort));
    server.sin_addr.s_addr = inet_addr(ip.c_str());
    // Connected, so that the kernel already keeps datagrams of other sources away; PollSocket
    // checks the source again against the peer recorded here.
    connect(fd, reinterpret_cast<struct sockaddr*>(&server), sizeof(server));
    int len = GetCmd();
    sendto(fd, m_byMsg, static_cast<size_t>(len), MSG_NOSIGNAL,
           reinterpret_cast<struct sockaddr*>(&server), sizeof(server));
    int result = RecvReply(fd, kNotifySelector);
    close(fd);
    return result;
}

int VelkoDdns::PollSocket(int fd) {
    if (fd < 0) return -1;
    memset(m_byMsg, 0, sizeof(m_byMsg));
    uint32_t start = CPFHelper::GetTickCount();

    // Without a recorded peer no datagram can be the server's, and the wait runs out.
    struct sockaddr_in server;
    memset(&server, 0, sizeof(server));
    socklen_t serverLen = sizeof(server);
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&server), &serverLen) != 0) {
        memset(&server, 0, sizeof(server));
    }

    for (;;) {
        uint32_t elapsed = CPFHelper::GetTickCount() - start;
        if (!m_bRun || elapsed >= kReplyWaitMs) return -4;
        uint32_t slice = kReplyWaitMs - elapsed;
        if (slice > kRunCheckMs) slice = kRunCheckMs;
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(slice));
        // A signal cuts the wait short; it goes on against the same deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -2;
        if (ready == 0) continue;

        // A dropped datagram must leave nothing behind for a shorter reply after it.
        memset(m_byMsg, 0, sizeof(m_byMsg));
        struct sockaddr_in from;
        memset(&from, 0, sizeof(from));
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(fd, m_byMsg, sizeof(m_byMsg), 0,
                             reinterpret_cast<struct sockaddr*>(&from), &fromLen);
        if (n < 0 && (errno == ECONNREFUSED || errno == EINTR)) {
            // A refusal reported for the connected socket is no datagram: an unconnected
            // socket would never have seen it, so the wait goes on; so does an interrupted
            // read.
            continue;
        }
        if (n <= 0) return -3;
        if (!SameSource(from, server)) {
            memset(m_byMsg, 0, sizeof(m_byMsg));
            continue;
        }
        return ProcResponse(static_cast<int>(n));
    }
}

int VelkoDdns::RecvReply(int fd, int selector) {
    static const char kFunc[] = "RecvReply";
    int result = PollSocket(fd);
    const bool fallBack = VelkoNeedsFallBack(result);
    switch (result) {
        case 0:
            UpdateDdnsStatus(DDNS_STATUS_SUCCESS);
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "Success");
            break;
        case 1:
            UpdateDdnsStatus(DDNS_STATUS_FAIL);
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "Not good by network noise");
            break;
        case 3:
            UpdateDdnsStatus(DDNS_STATUS_FAIL);
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "Domain not found");
            break;
        case 5:
            UpdateDdnsStatus(DDNS_STATUS_FAIL);
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "Request deny");
            break;
        case -2:
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "Cannot receive reply by socket fault");
            break;
        case -3:
            PF_LOG(PF_LOG_INFO, kFile, kFunc,
                   "Received reply from DDNS server but cannot read reply by socket fault");
            break;
        default:
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "Cannot receive reply by network busy");
            break;
    }
    if (selector != kNotifySelector) {
        // No fall-back follows, so an unusable reply is this cycle's verdict.
        if (fallBack) UpdateDdnsStatus(DDNS_STATUS_FAIL);
        EndCycle(this, VelkoPollResult(result), nullptr, nullptr);
        return result;
    }
    // A client being stopped starts no new exchange: Stop would wait out its time limits.
    // The fall-back, when it runs, decides the cycle's result.
    if (fallBack && m_bRun) {
        SocketByTcp();
    } else {
        EndCycle(this, VelkoPollResult(result), nullptr, nullptr);
    }
    PF_LOG(PF_LOG_INFO, kFile, kFunc, " - IP notification(7)");
    return result;
}

// The fall-back speaks the DynDNS protocol, so its reply carries the usual tokens.
void VelkoDdns::SocketByTcp() { RunHttpExchange(this, kTraits, "SocketByTcp", kServerPort, ""); }

int VelkoDdns::GetCmd() {
    memset(m_byMsg, 0, sizeof(m_byMsg));
    setID(0);
    setQR(0);
    setOPCODE(kOpcodeUpdate);
    setUSERCODE(kUsercode);
    setZ(kZ);
    setDomain(kDomainOffset, m_szHost);
    setKey(kKeyOffset, m_szPassword);
    setSpace(kFillerOffset, kFillerWidth);
    return kRequestLength;
}

// The bit setters OR into the header bytes: GetCmd() has cleared them first.
void VelkoDdns::setID(int id) {
    m_byMsg[0] = static_cast<unsigned char>((id >> 8) & 0xFF);
    m_byMsg[1] = static_cast<unsigned char>(id & 0xFF);
}

void VelkoDdns::setQR(int qr) { m_byMsg[2] |= static_cast<unsigned char>((qr & 0x1) << 7); }

void VelkoDdns::setOPCODE(int opcode) {
    m_byMsg[2] |= static_cast<unsigned char>((opcode & 0xF) << 3);
}

void VelkoDdns::setUSERCODE(int usercode) {
    m_byMsg[2] |= static_cast<unsigned char>(usercode & 0x7);
}

void VelkoDdns::setZ(int z) { m_byMsg[3] |= static_cast<unsigned char>((z & 0x7) << 4); }

void VelkoDdns::setDomain(int offset, char* domain) { setString(offset, kDomainWidth, domain); }

void VelkoDdns::setKey(int offset, char* key) { setString(offset, kKeyWidth, key); }

void VelkoDdns::setSpace(int offset, int count) { setString(offset, count, nullptr); }

void VelkoDdns::setString(int offset, int width, char* text) {
    const int size = static_cast<int>(sizeof(m_byMsg));
    if (offset < 0 || width < 0 || offset > size) {
        PF_ASSERT(kFile, "setString");
        return;
    }
    // A field that would run past the buffer ends with it.
    if (width > size - offset) width = size - offset;
    memset(m_byMsg + offset, ' ', static_cast<size_t>(width));
    if (text == nullptr) return;
    size_t len = strnlen(text, static_cast<size_t>(width));
    memcpy(m_byMsg + offset, text, len);
}

int VelkoDdns::getID() { return m_byMsg[0] * 256 + m_byMsg[1]; }

int VelkoDdns::getQR() { return (m_byMsg[2] >> 7) & 0x1; }

int VelkoDdns::getOPCODE() { return (m_byMsg[2] >> 3) & 0xF; }

int VelkoDdns::getUSERCODE() { return m_byMsg[2] & 0x7; }

int VelkoDdns::getZ() { return (m_byMsg[3] >> 4) & 0x7; }

int VelkoDdns::getRCODE() { return m_byMsg[3] & 0xF; }

int VelkoDdns::ProcResponse(int len) {
    // Our own request, reflected back, is no reply.
    if (getQR() != 1) return -1;
    return ProcEcho(len);
}

int VelkoDdns::ProcEcho(int) {
    // ID and USERCODE are the server's to choose; only the fixed fields are checked.
    if (getOPCODE() == kOpcodeUpdate && getQR() == 1 && getZ() == kZ) return getRCODE();
    return -1;
}
