// SPDX-License-Identifier: Apache-2.0
#include "base_ddns.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "PFHelper.h"
#include "base64.h"
#include "client_state.h"
#include "ddns_lookup.h"
#include "ddns_reply.h"
#include "ddns_text.h"
#include "ddns_transport.h"
#include "ddns_wait.h"
#include "echo_hosts.h"
#include "pf_log.h"
#include "pppoe_status.h"
#include "reply_reader.h"
#include "success_tokens.h"
#include "utillib.h"

namespace {

const char kFile[] = "base_ddns";

// A byte below 0x20 or 0x7F: on the wire it could end a request line or a header.
bool HasControlChar(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F) return true;
    }
    return false;
}

// Counts one echo service's connect into the cycle's echo failure (ClientState::echoFailure).
void NoteEchoConnect(const BaseDdns* client, bool connected) {
    ClientState& state = StateOf(client);
    int step = connected ? DDNS_RESULT_NO_ADDRESS : ConnectFailureResult(client);
    if (step == DDNS_RESULT_CONNECT) step = DDNS_RESULT_NO_ADDRESS;
    if (state.echoFailure != DDNS_RESULT_NONE && state.echoFailure != step) {
        step = DDNS_RESULT_NO_ADDRESS;
    }
    state.echoFailure = step;
}

// The whole receive of a reply, from its first wait to its last byte.
const int kRecvLimitMs = 3000;
// Bytes taken from the stream at a time; the reply's own buffer is the caller's.
const size_t kRecvChunk = 1024;

// What the transport needs of `client` to open an exchange's stream.
ExchangeArgs ArgsOf(BaseDdns* client) {
    ClientState& state = StateOf(client);
    return ExchangeArgs{&client->m_bRun, state.options.ca_file, &state.tlsFail, &state.tlsSessions};
}

bool UsesIpv6(const BaseDdns* client) {
    return (StateOf(client).options.flags & DDNS_OPTION_IPV6) != 0;
}

// SO_BINDTODEVICE to the interface `name` ("" leaves the socket unbound); false with errno.
bool BindToLink(int fd, const char* name) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", name);
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &ifr, sizeof(ifr)) == 0;
}

// A non-blocking connect of `fd` to `addr`, waited for within kConnectWaitMs. True once the
// socket is ready: as the design has it, a refusal may show only at the first send. False
// with errno otherwise.
bool ConnectWithin(BaseDdns* client, int fd, const struct sockaddr* addr, socklen_t len) {
    client->SetSocketBlock(fd, false);
    if (connect(fd, addr, len) == 0) return true;
    // Interrupted, a non-blocking connect goes on in the background like one in progress.
    if (errno != EAGAIN && errno != EINPROGRESS && errno != EINTR) return false;
    struct pollfd pfd = {fd, POLLIN | POLLOUT, 0};
    int ready = PollFor(&pfd, kConnectWaitMs);
    if (ready > 0) return true;
    if (ready == 0) errno = ETIMEDOUT;
    return false;
}

// The first IPv6 address of `host`, as GetIpAddr finds the IPv4 one; false (logged) when none.
bool GetIpv6Addr(BaseDdns* client, const char* host, AddressText& ip) {
    int rc = ResolveBounded(host, AF_INET6, client->m_bRun, ip);
    if (rc == 0 && ip[0] != '\0') return true;
    PF_LOG(PF_LOG_INFO, kFile, "GetIpv6Addr", " fail to getaddrinfo host=%s getaddrinfo: %s ", host,
           gai_strerror(rc));
    return false;
}

// Connects `fd` to `server` at the IPv6 address `ip` and `port` (as BeginExchange gave it),
// then opens the exchange. An IPv4 socket is first replaced, under its number, by an IPv6 one
// bound to the same link. 1 connected, 0 failed (logged), as ConnectSocket.
int ConnectOverIpv6(BaseDdns* client, int fd, const std::string& server, const AddressText& ip,
                    int port) {
    static const char kFunc[] = "ConnectSocket";
    PF_LOG(PF_LOG_INFO, kFile, kFunc, "ConnectSocket server_url %s, ip addr %s", server.c_str(),
           ip);
    int domain = AF_INET6;
    socklen_t len = sizeof(domain);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain != AF_INET6) {
        char link[IF_NAMESIZE + 1] = {0};
        socklen_t linkLen = IF_NAMESIZE;
        if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, link, &linkLen) != 0) link[0] = '\0';
        int fd6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // An unbound socket (the echo lookups') stays unbound, needing no privilege.
        bool placed = fd6 >= 0 && (link[0] == '\0' || BindToLink(fd6, link)) &&
                      dup3(fd6, fd, O_CLOEXEC) == fd;
        int err = errno;
        if (fd6 >= 0) close(fd6);
        if (!placed) {
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "no IPv6 socket bound to \"%s\": %s", link,
                   strerror(err));
            return 0;
        }
    }
    struct sockaddr_in6 addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, ip, &addr.sin6_addr);
    uint32_t start = CPFHelper::GetTickCount();
    if (ConnectWithin(client, fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr))) {
        client->SetSocketBlock(fd, true);
        return OpenExchange(client, ArgsOf(client), fd, server, start, kConnectWaitMs);
    }
    PF_LOG(PF_LOG_INFO, kFile, kFunc, "fail to connect socket:%s", strerror(errno));
    return 0;
}

// Asks the address-echo service `host`, connected on `fd`, for the caller's address, which
// `parse` takes from a "200 OK" reply; ends the exchange. Logged under `func`.
bool AskEchoService(BaseDdns* client, const char* func, const char* host, int fd,
                    bool (*parse)(const char*, std::string&), std::string& ip) {
    char path[] = "/";
    std::string request = client->ConverHypertText(const_cast<char*>(host), path, nullptr);
    int sent = client->SendData(fd, request.c_str(), static_cast<int>(request.size()), 1000);
    if (sent < 0) {
        PF_LOG(PF_LOG_INFO, kFile, func, "SendData failed len %d", sent);
        CloseExchange(client, fd);
        return false;
    }
    char reply[4096] = {0};
    if (client->RecvData(fd, reply, sizeof(reply)) < 0) {
        PF_LOG(PF_LOG_INFO, kFile, func, "RecvData failed");
        CloseExchange(client, fd);
        return false;
    }
    CloseExchange(client, fd);
    if (strstr(reply, "200 OK") == nullptr) {
        PF_LOG(PF_LOG_WARN, kFile, func, "extern ip error resbonse  %s",
               client->MaskForLog(reply).c_str());
        return false;
    }
    std::string found;
    if (!parse(reply, found)) {
        PF_LOG(PF_LOG_INFO, kFile, func, "no usable address from %s", host);
        return false;
    }
    ip = found;
    PF_LOG(PF_LOG_INFO, kFile, func, "ddns get extern ip %s", ip.c_str());
    return true;
}

}  // namespace

BaseDdns::BaseDdns() : m_bRun(false), m_eStatus(DDNS_STATUS_INIT) {
    AttachClientState(this);
    Clear();
    static const char* const kTokens[] = {"good",     "nochg",        "success",     "status=0",
                                          "status=1", "easystatus=0", "easystatus=1"};
    AddSuccessTokens(this, kTokens);
}

void AddSuccessTokens(BaseDdns* client, const char* const* add, size_t count) {
    if (!AppendSuccessTokens(client->m_vecSuccess, add, count)) MarkClientIncomplete(client);
}

BaseDdns::~BaseDdns() {
    Clear();
    DetachClientState(this);
}

void BaseDdns::Init(const char*, const char*) {}

int BaseDdns::Start(int interval, const char* user, const char* password, const char* host) {
    // A running worker reads the account fields: they are not rewritten under it.
    if (m_bRun) {
        PF_ASSERT(kFile, "Start");
        return 0;
    }
    if (user == nullptr) PF_ASSERT(kFile, "Start");
    if (password == nullptr) PF_ASSERT(kFile, "Start");
    if (host == nullptr) PF_ASSERT(kFile, "Start");
    if (password == nullptr || host == nullptr) {
        Clear();
        return 0;
    }
    Clear();
    if (user == nullptr) return 0;
    if (user[0] == '\0' && password[0] == '\0') {
        PF_LOG(PF_LOG_WARN, kFile, "Start", "user name and password both empty, start refused");
        return 0;
    }

    m_nInterval = interval;
    snprintf(m_szUser, sizeof(m_szUser), "%s", user);
    snprintf(m_szPassword, sizeof(m_szPassword), "%s", password);
    snprintf(m_szHost, sizeof(m_szHost), "%s", host);
    const char* bad = HasControlChar(m_szUser)       ? "user name"
                      : HasControlChar(m_szPassword) ? "password"
                      : HasControlChar(m_szHost)     ? "host name"
                                                     : nullptr;
    if (bad != nullptr) {
        Clear();
        PF_LOG(PF_LOG_WARN, kFile, "Start", "control character in the %s, start refused", bad);
        return 0;
    }

    char credential[256] = {0};
    snprintf(credential, 128, "%s:%s", m_szUser, m_szPassword);
    LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(credential),
                     static_cast<unsigned int>(strlen(credential)), m_szAuth, sizeof(m_szAuth));
    WipeBytes(credential, sizeof(credential));

    UpdateDdnsStatus(DDNS_STATUS_STARTED);
    return 1;
}

void BaseDdns::Stop() {
    UpdateDdnsStatus(DDNS_STATUS_INIT);
    PF_ASSERT(kFile, "Stop");
}

std::string BaseDdns::GetCmd(const char*) {
    PF_ASSERT(kFile, "GetCmd");
    return std::string();
}

std::string BaseDdns::GetServerUrl() {
    PF_ASSERT(kFile, "GetServerUrl");
    return std::string();
}

void BaseDdns::Clear() {
    m_nInterval = 0;
    memset(m_szUser, 0, sizeof(m_szUser));
    WipeBytes(m_szPassword, sizeof(m_szPassword));
    memset(m_szHost, 0, sizeof(m_szHost));
    WipeBytes(m_szAuth, sizeof(m_szAuth));
}

int BaseDdns::GetConnectStatus() { return m_eStatus.load(); }

void BaseDdns::UpdateDdnsStatus(ddns_satatus_e status) { m_eStatus.store(status); }

int BaseDdns::ProcRecvData(const char* reply) {
    return ProcRecvResult(reply) == DDNS_RESULT_UPDATED ? 1 : 0;
}

int BaseDdns::ProcRecvResult(const char* reply, bool* strong) {
    if (reply == nullptr) reply = "";
    const Verdict verdict = JudgeReply(reply, m_vecSuccess, {m_szUser, m_szPassword, m_szHost});
    if (strong != nullptr) *strong = verdict.strong;
    const int result = verdict.result;
    if (result == DDNS_RESULT_UPDATED) {
        UpdateDdnsStatus(DDNS_STATUS_SUCCESS);
        PF_LOG(PF_LOG_INFO, kFile, "ProcRecvData", "sucessful update ddns");
        return result;
    }
    UpdateDdnsStatus(DDNS_STATUS_FAIL);
    PF_LOG(PF_LOG_DEBUG, kFile, "ProcRecvData", "ProcRecvData p_buf %s", MaskForLog(reply).c_str());
    PF_LOG(PF_LOG_INFO, kFile, "ProcRecvData", "###Proc fail to update ddns");
    return result;
}

void BaseDdns::FinishCycle(int result, const char* address, const char* reply,
                           const int64_t* waitMs, const char* ipv6) {
    ClientState& state = StateOf(this);
    char line[sizeof(state.replyLine)] = {0};
    if (reply != nullptr) ReplyBodyLine(reply, line, sizeof(line));
    // Said where a device's log shows it, not only in the report.
    if (result != DDNS_RESULT_UPDATED && result != DDNS_RESULT_UNCHANGED) {
        PF_LOG(PF_LOG_WARN, kFile, "FinishCycle", "update failed: %s, reply \"%s\"",
               DDNS_ResultName(result), MaskForLog(line).c_str());
    }
    int64_t now = static_cast<int64_t>(time(nullptr));
    std::lock_guard<std::mutex> hold(state.reportLock);
    state.report.result = result;
    // A cycle that sent nothing leaves the last request's address and reply as they were.
    if (result != DDNS_RESULT_UNCHANGED) {
        snprintf(state.report.address, sizeof(state.report.address), "%s",
                 address != nullptr ? address : "");
        memcpy(state.replyLine, line, sizeof(line));
    }
    state.report.last_attempt = now;
    if (result == DDNS_RESULT_UPDATED) {
        state.report.last_success = now;
        if (ipv6 != nullptr) snprintf(state.report.ipv6, sizeof(state.report.ipv6), "%s", ipv6);
    }
    ++state.report.cycles;
    if (result == DDNS_RESULT_UNCHANGED) {
        ++state.report.skipped;
    } else if (result != DDNS_RESULT_UPDATED) {
        ++state.report.failures;
    }
    if (waitMs != nullptr) {
        // Rounded up: the cycle is never due before the time shown.
        state.report.next_attempt = *waitMs < 0 ? 0 : now + (*waitMs + 999) / 1000;
    }
}

void BaseDdns::GetReport(ddns_report_t& report) {
    ClientState& state = StateOf(this);
    char line[sizeof(state.replyLine)];
    {
        std::lock_guard<std::mutex> hold(state.reportLock);
        report = state.report;
        memcpy(line, state.replyLine, sizeof(line));
    }
    report.status = GetConnectStatus();
    // The line is masked whole before it is cut, so a credential cannot be split by the cut.
    snprintf(report.reply, sizeof(report.reply), "%s",
             line[0] != '\0' ? MaskForLog(line).c_str() : "");
}

std::string BaseDdns::MaskForLog(const std::string& text) const {
    // The password, the Basic credential and a digest sent in the password's place: a server
    // may quote any of them back, escaped in any way.
    // Made in place, in one block: a moved short text or a grown vector would leave a copy.
    std::vector<SecretText> secrets;
    secrets.reserve(3);
    auto add = [&secrets](const char* text, bool anyCase) {
        secrets.emplace_back();
        secrets.back().text = text;
        secrets.back().anyCase = anyCase;
    };
    add(m_szPassword, false);
    secrets.back().anywhere = StateOf(this).passwordAnywhere;
    add(m_szAuth, false);
    const SentDigest& sent = StateOf(this).sentDigest;
    if (sent.md5Salt != nullptr || (sent.text != nullptr && sent.size > 0)) {
        char digest[128] = {0};
        if (sent.md5Salt != nullptr) {
            SaltedMd5Hex(m_szPassword, sent.md5Salt, digest);
        } else {
            std::unique_lock<std::mutex> hold;
            if (sent.lock != nullptr) hold = std::unique_lock<std::mutex>(*sent.lock);
            snprintf(digest, sizeof(digest), "%.*s", static_cast<int>(sent.size - 1), sent.text);
        }
        add(digest, true);
        WipeBytes(digest, sizeof(digest));
    }
    std::string shown = MaskSecrets(text, secrets);
    for (SecretText& s : secrets) WipeText(s.text);
    return shown;
}

int BaseDdns::CreateSocket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        PF_LOG(PF_LOG_ERROR, kFile, "CreateSocket", " fail to create socket:%s", strerror(errno));
        return -1;
    }
    PF_LOG(PF_LOG_INFO, kFile, "CreateSocket", "socket_id %d", fd);
    return fd;
}

int BaseDdns::SetSocketBlock(int fd, bool block) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        PF_LOG(PF_LOG_WARN, kFile, "SetSocketBlock", "fcntl F_GETFL Fail");
        return 0;
    }
    flags = block ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) {
        PF_LOG(PF_LOG_WARN, kFile, "SetSocketBlock", "fcntl F_SETFL Fail");
        return 0;
    }
    return 1;
}

int BaseDdns::IsPPPoEEnable() { return ReadPppoeStatus(m_bRun); }

void BaseDdns::ChooseBoundLink(char (&name)[16]) {
    memset(name, 0, sizeof(name));
    if (IsPPPoEEnable() == 1) {
        snprintf(name, sizeof(name), "%s", "ppp0");
    } else {
        const char* dflt = getDefaultNetCardName();
        snprintf(name, sizeof(name), "%s", dflt != nullptr ? dflt : "");
    }
    ClientState& state = StateOf(this);
    memcpy(state.boundLink, name, sizeof(state.boundLink));
}

int BaseDdns::BindSocket(int fd) {
    char name[16];
    ChooseBoundLink(name);
    return BindSocketTo(fd, name);
}

int BaseDdns::BindSocketTo(int fd, const char* name) {
    if (!BindToLink(fd, name)) {
        PF_LOG(PF_LOG_INFO, kFile, "BindSocket", " fail to bind socket:%s, eth_name:%s,",
               strerror(errno), name);
        return 0;
    }
    return 1;
}

int BaseDdns::GetIpAddr(const char* host, std::string& ip) {
    AddressText text = {0};
    int rc = ResolveBounded(host != nullptr ? host : "", AF_INET, m_bRun, text);
    bool failed = rc != 0 || text[0] == '\0';
    StateOf(this).resolveFail = failed;
    if (failed) {
        PF_LOG(PF_LOG_INFO, kFile, "GetIpAddr", " fail to getaddrinfo host=%s getaddrinfo: %s ",
               host != nullptr ? host : "", gai_strerror(rc));
        return 0;
    }
    ip = text;
    return 1;
}

int BaseDdns::ConnectSocket(int fd, const std::string& server, int port) {
    return ConnectTo(fd, server, port, 0);
}

int BaseDdns::ConnectServer(int fd, int port) {
    return ConnectTo(fd, GetServerUrl(), port, StateOf(this).custom.port);
}

int BaseDdns::ConnectTo(int fd, const std::string& server, int port, int ownPort) {
    UpdateDdnsStatus(DDNS_STATUS_STARTED);
    // With IPv6 a name without an IPv4 address, or whose IPv4 connection is refused, is
    // connected over IPv6.
    const bool ipv6 = UsesIpv6(this);
    AddressText ip6 = {0};
    std::string ip;
    if (GetIpAddr(server.c_str(), ip) == 0) {
        PF_LOG(PF_LOG_INFO, kFile, "ConnectSocket", "GetIpAddr %s failed", server.c_str());
        if (!ipv6 || !m_bRun) return 0;
        const int port6 = BeginExchange(this, port, ownPort);
        const bool resolved = GetIpv6Addr(this, server.c_str(), ip6);
        StateOf(this).resolveFail = !resolved;
        return resolved ? ConnectOverIpv6(this, fd, server, ip6, port6) : 0;
    }
    PF_LOG(PF_LOG_INFO, kFile, "ConnectSocket", "ConnectSocket server_url %s, ip addr %s",
           server.c_str(), ip.c_str());
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    const int connectPort = BeginExchange(this, port, ownPort);
    addr.sin_port = htons(static_cast<uint16_t>(connectPort));
    addr.sin_addr.s_addr = inet_addr(ip.c_str());

    // A TLS handshake counts against the same time-out.
    uint32_t start = CPFHelper::GetTickCount();
    bool ready = ConnectWithin(this, fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    if (ready && ipv6) {
        // Without IPv6 readiness counts as connected and a refusal shows up at the first send;
        // with it, a refusal is looked for here, where IPv6 can still be tried.
        int err = 0;
        socklen_t len = sizeof(err);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
            ready = false;
            errno = err;
        }
    }
    if (ready) {
        SetSocketBlock(fd, true);
        return OpenExchange(this, ArgsOf(this), fd, server, start, kConnectWaitMs);
    }
    const int err = errno;
    if (ipv6 && err == ECONNREFUSED && m_bRun && GetIpv6Addr(this, server.c_str(), ip6)) {
        return ConnectOverIpv6(this, fd, server, ip6, connectPort);
    }
    PF_LOG(PF_LOG_INFO, kFile, "ConnectSocket", "fail to connect socket:%s", strerror(err));
    return 0;
}

int BaseDdns::SendData(int fd, const char* buf, int len, int timeoutMs) {
    std::string request(buf != nullptr ? buf : "", buf != nullptr && len > 0 ? len : 0);
    ScopedWipe wipeRequest(request);
    PF_LOG(PF_LOG_DEBUG, kFile, "SendData", "####socket_id %d, ddns cmd %s", fd,
           MaskForLog(request).c_str());
    if (fd < 0) return -1;
    uint32_t start = CPFHelper::GetTickCount();
    int sent = 0;
    // The limit bounds the waits for room, not the first try: a worker descheduled for longer
    // than the first lookup's 3 ms would otherwise send nothing and then wait for a reply.
    for (bool tried = false;; tried = true) {
        if (!m_bRun) return sent;
        if (tried && CPFHelper::GetTickCount() - start > static_cast<uint32_t>(timeoutMs)) {
            return sent;
        }
        if (sent >= len) return sent;
        ssize_t n = ExchangeSend(this, fd, buf + sent, static_cast<size_t>(len - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            if (sent >= len) return sent;
            continue;
        }
        // A signal is no reason to pause: the send is tried again at once.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            CPFHelper::Sleep(100);
            continue;
        }
        // The caller tells a refused peer from a lost one by errno.
        int err = errno;
        PF_LOG(PF_LOG_INFO, kFile, "SendData", "send error");
        errno = err;
        return -1;
    }
}

int BaseDdns::RecvData(int fd, char* buf, int size) {
    if (fd < 0) {
        PF_LOG(PF_LOG_ERROR, kFile, "RecvData", "socket_id error %d", fd);
        return -1;
    }
    if (buf == nullptr || size <= 0) return -1;
    // Stopped before the reply was awaited (during the bind or the send): no pass is waited out.
    if (!m_bRun) return -1;
    ReplyReader reader(buf, static_cast<size_t>(size));
    uint32_t start = CPFHelper::GetTickCount();
    bool firstSegment = true;
    // A header block that did not come in the first segment gets one entry, made once the
    // block is whole, so that a secret in it is masked whole, never a part of it first.
    bool split = false;
    for (;;) {
        ReplyReader::State state = ReplyReader::kReading;
        struct pollfd pfd = {fd, POLLIN, 0};
        // Bytes a TLS stream already holds are no longer in the socket for poll() to see.
        if (!ExchangePending(this, fd) && PollFor(&pfd, RemainingMs(start, kRecvLimitMs)) <= 0) {
            PF_LOG(PF_LOG_INFO, kFile, "RecvData", "select time out");
        } else {
            char chunk[kRecvChunk];
            ssize_t n = ExchangeRecv(this, fd, chunk, sizeof(chunk));
            if (n > 0) {
                state = reader.Take(chunk, static_cast<size_t>(n));
                if (firstSegment && !reader.HeadDone()) split = true;
                firstSegment = false;
            } else if (n == 0 || errno == ECONNRESET) {
                // What arrived before a reset counts where nothing more was promised.
                const int err = n == 0 ? errno : ECONNRESET;
                state = reader.End(n < 0);
                if (state == ReplyReader::kFailed) {
                    if (n == 0) {
                        PF_LOG(PF_LOG_INFO, kFile, "RecvData",
                               " ret %d, socket_id %d, errno %d, recv errror:%s", 0, fd, err,
                               strerror(err));
                    } else {
                        PF_LOG(PF_LOG_INFO, kFile, "RecvData",
                               " ret %d, socket_id %d, recv errror:%s", static_cast<int>(n), fd,
                               strerror(err));
                    }
                }
            } else if (errno == EINTR) {
                continue;  // interrupted before any byte came: receive again at once
            } else if (errno == EAGAIN) {
                CPFHelper::Sleep(100);
            } else {
                PF_LOG(PF_LOG_INFO, kFile, "RecvData", " ret %d, socket_id %d, recv errror:%s",
                       static_cast<int>(n), fd, strerror(errno));
                state = ReplyReader::kFailed;
            }
        }
        if (state == ReplyReader::kReading && m_bRun && RemainingMs(start, kRecvLimitMs) == 0) {
            state = reader.TimeUp();
        }
        if (split && (reader.HeadDone() || state != ReplyReader::kReading)) {
            split = false;
            // A header block cut short ends in a part of a line, which could be a part of a
            // secret: only its whole lines are shown.
            std::string shown(buf, reader.HeadLength());
            if (!reader.HeadDone() && state == ReplyReader::kFailed) {
                const size_t lineEnd = shown.rfind('\n');
                shown.resize(lineEnd == std::string::npos ? 0 : lineEnd + 1);
            }
            PF_LOG(PF_LOG_INFO, kFile, "RecvData", "prase http content failed, p_buf %s",
                   MaskForLog(shown).c_str());
        }
        if (state == ReplyReader::kComplete) {
            if (!reader.Problem().empty()) {
                PF_LOG(PF_LOG_WARN, kFile, "RecvData", "reply body not read: %s",
                       reader.Problem().c_str());
            }
            return static_cast<int>(reader.Length());
        }
        if (state == ReplyReader::kFailed || !m_bRun) return -1;
    }
}

int BaseDdns::GetExternalIp(std::string& ip) {
    // The labelled page is served over plain HTTP only; with TLS the fall-backs answer.
    if (ExchangeUsesTls(this)) {
        PF_LOG(PF_LOG_INFO, kFile, "GetExternalIp", "%s has no HTTPS, not asked", kEchoHost);
        return 0;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        PF_LOG(PF_LOG_INFO, kFile, "GetExternalIp", " fail to create socket:%s", strerror(errno));
        return 0;
    }
    char request[256] = {0};
    snprintf(request, sizeof(request), "GET http://%s/ HTTP/1.0\r\n\r\n", kEchoHost);
    char reply[4096] = {0};
    std::string found;
    bool connected = ConnectSocket(fd, kEchoHost, 80) != 0;
    NoteEchoConnect(this, connected);
    if (connected && SendData(fd, request, static_cast<int>(strlen(request)), 3) >= 0 &&
        RecvData(fd, reply, sizeof(reply)) >= 0 && ExtractLabelledIp(reply, found)) {
        CloseExchange(this, fd);
        ip = found;
        return 1;
    }
    CloseExchange(this, fd);
    PF_LOG(PF_LOG_INFO, kFile, "GetExternalIp", "fail to get external ip");
    return 0;
}

int BaseDdns::GetBackupExternalIp(std::string& ip) {
    static const char kFunc[] = "GetBackupExternalIp";
    for (const char* host : kBackupEchoHosts) {
        // A stopping client asks no further service.
        if (!m_bRun) break;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            PF_LOG(PF_LOG_INFO, kFile, kFunc, " fail to create socket:%s", strerror(errno));
            return 0;
        }
        bool connected = ConnectSocket(fd, host, 80) != 0;
        NoteEchoConnect(this, connected);
        if (!connected) {
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "ConnectSocket failed");
            CloseExchange(this, fd);
            continue;
        }
        if (AskEchoService(this, kFunc, host, fd, ExtractBodyIp, ip)) return 1;
    }
    PF_LOG(PF_LOG_INFO, kFile, kFunc, "fail to get backup external ip");
    return 0;
}

int BaseDdns::GetExternalIpv6(const char* link, std::string& ip) {
    static const char kFunc[] = "GetExternalIpv6";
    for (const char* host : kIpv6EchoHosts) {
        if (!m_bRun) break;
        int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            PF_LOG(PF_LOG_INFO, kFile, kFunc, " fail to create socket:%s", strerror(errno));
            return 0;
        }
        // Out through the bound link, whose address is the one asked for.
        if (!BindToLink(fd, link != nullptr ? link : "")) {
            PF_LOG(PF_LOG_INFO, kFile, kFunc, " fail to bind socket:%s, eth_name:%s,",
                   strerror(errno), link != nullptr ? link : "");
            close(fd);
            return 0;
        }
        UpdateDdnsStatus(DDNS_STATUS_STARTED);
        const int port = BeginExchange(this, 80);
        AddressText addr = {0};
        if (!GetIpv6Addr(this, host, addr) || ConnectOverIpv6(this, fd, host, addr, port) == 0) {
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "ConnectSocket failed");
            CloseExchange(this, fd);
            continue;
        }
        if (AskEchoService(this, kFunc, host, fd, ExtractBodyIpv6, ip)) return 1;
    }
    PF_LOG(PF_LOG_INFO, kFile, kFunc, "no IPv6 address from the echo services");
    return 0;
}

std::string BaseDdns::ConverHypertText(char* host, char* path, char* auth) {
    char text[1024] = {0};
    ScopedWipe wipe(text);
    size_t used = 0;
    auto append = [&](const char* fmt, const char* arg) {
        if (used >= sizeof(text) - 1) return;
        int n = snprintf(text + used, sizeof(text) - used, fmt, arg);
        if (n > 0) used += static_cast<size_t>(n);
        if (used > sizeof(text) - 1) used = sizeof(text) - 1;
    };
    append("GET %s HTTP/1.1\r\n", path != nullptr ? path : "/");
    append("Host: %s\r\n", host != nullptr ? host : "");
    append("%s", "Connection: Keep-Alive\r\n");
    append("%s",
           "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like "
           "Gecko) Chrome/108.0.5359.95 Safari/537.36\r\n");
    append("%s", "Accept: text/html,application/xhtml+xml,*/*\r\n");
    append("%s", "Accept-Encoding: gzip, deflate\r\n");
    append("%s", "Accept-Language: zh-CN,zh;q=0.9\r\n");
    if (auth != nullptr) append("Authorization: Basic %s\r\n", auth);
    append("%s", "\r\n");
    return text;
}
