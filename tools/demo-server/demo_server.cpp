// SPDX-License-Identifier: Apache-2.0
// demo-server: stands in for the address-echo services and every provider's update server on
// 127.0.0.1, for scripts/demo inside a private network namespace. It answers each update with
// a success reply and prints every request it receives, with credentials masked.
//
//   demo-server --print-hosts   names to map to 127.0.0.1 in the private hosts file
//   demo-server --print-custom  ddns-client's arguments for the custom provider it serves, one
//                               per line
//   demo-server                 serve TCP 80, TCP 5309 and UDP 5309 until SIGINT or SIGTERM
//
// Listens on 127.0.0.1 only and never connects anywhere.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "echo_hosts.h"
#include "provider_table.h"

namespace {

// The address the echo services report as the device's public one (a documentation range).
const char kPublicAddress[] = "203.0.113.7";
const int kHttpPort = 80;
// The custom provider's server, which has no row of its own: a DynDNS-protocol service.
const char kCustomServer[] = "update.example.net";
const char* const kCustomArgs[] = {"--server", kCustomServer, "--path",
                                   "/nic/update?hostname=%h&myip=%4&myipv6=%6", "--basic-auth"};
const int kReadLimitMs = 2000;

// How the server answers a request for one host name (the Host header, or the host of an
// absolute URL in the request line).
enum class Answer { kEchoLabel, kEchoBare, kGood, kSuccess, kGravon, kConnectOnly };

struct Site {
    const char* host;
    Answer answer;
};

// How each provider's server answers a successful update, by type code. Velko's row stands
// for its HTTP fall-back, which speaks the DynDNS protocol; its datagram has ServeVelko.
struct ProviderAnswer {
    int type;
    Answer answer;
};
constexpr ProviderAnswer kProviderAnswers[] = {
    {DDNS_TYPE_ORAY, Answer::kGood},
    {DDNS_TYPE_NOIP, Answer::kGood},
    {DDNS_TYPE_DYN, Answer::kGood},
    {DDNS_TYPE_CHANGEIP, Answer::kGood},
    {DDNS_TYPE_TIRVO, Answer::kSuccess},
    {DDNS_TYPE_VARNIX, Answer::kGood},
    {DDNS_TYPE_VELKO, Answer::kGood},
    {DDNS_TYPE_LUMAVO, Answer::kSuccess},
    {DDNS_TYPE_PINDRO, Answer::kSuccess},
    {DDNS_TYPE_KELMAR, Answer::kGood},
    {DDNS_TYPE_DYNAMIC_GRAVON, Answer::kGravon},
    {DDNS_TYPE_EASY_GRAVON, Answer::kGravon},
    {DDNS_TYPE_CUSTOM, Answer::kGood},
};
constexpr bool OneAnswerPerProvider() {
    if (sizeof(kProviderAnswers) / sizeof(kProviderAnswers[0]) != kProviderCount) return false;
    for (int i = 0; i < kProviderCount; ++i) {
        if (kProviderAnswers[i].type != i) return false;
    }
    return true;
}
static_assert(OneAnswerPerProvider(), "an answer for every provider, in type-code order");

const int kVelkoPort = kProviderRows[DDNS_TYPE_VELKO].port;

// Every name an echo service or a provider of the library uses, with its answer: a request
// names the Host header's name; a name that is only connected to is answered as unknown.
std::vector<Site> Sites() {
    std::vector<Site> sites = {{kEchoHost, Answer::kEchoLabel}};
    for (const char* host : kBackupEchoHosts) sites.push_back({host, Answer::kEchoBare});
    auto named = [&sites](const char* host) {
        for (const Site& s : sites) {
            if (strcmp(s.host, host) == 0) return true;
        }
        return false;
    };
    // The custom provider's row names no host: its server is the one the demo configures.
    for (const auto& a : kProviderAnswers) {
        const char* host = kProviderRows[a.type].headerHost;
        if (host == nullptr) host = kCustomServer;
        if (!named(host)) sites.push_back({host, a.answer});
    }
    for (const ProviderRow& row : kProviderRows) {
        if (row.serverHost != nullptr && !named(row.serverHost)) {
            sites.push_back({row.serverHost, Answer::kConnectOnly});
        }
    }
    return sites;
}

volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

// Masks the value after "Basic" and the values of "password=" and "pass=" in a query.
std::string Mask(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t value = std::string::npos;
        bool query = false;
        if (text.compare(i, 5, "Basic") == 0) {
            value = i + 5;
            while (value < text.size() && text[value] == ' ') ++value;
        } else if (text.compare(i, 9, "password=") == 0) {
            value = i + 9;
            query = true;
        } else if (text.compare(i, 5, "pass=") == 0 &&
                   (i == 0 || text[i - 1] == '&' || text[i - 1] == '?')) {
            value = i + 5;
            query = true;
        }
        if (value == std::string::npos) {
            out += text[i++];
            continue;
        }
        out.append(text, i, value - i);
        size_t end = value;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != ' ' &&
               !(query && text[end] == '&')) {
            ++end;
        }
        if (end > value) out += "****";
        i = end;
    }
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Lines of a request head, without their CR LF.
std::vector<std::string> Lines(const std::string& head) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string HostOf(const std::vector<std::string>& lines) {
    for (size_t k = 1; k < lines.size(); ++k) {
        if (strncasecmp(lines[k].c_str(), "Host:", 5) == 0) {
            std::string host = Lower(Trim(lines[k].substr(5)));
            return host.substr(0, host.find(':'));
        }
    }
    // "GET http://host/ HTTP/1.0": the host of the absolute URL.
    if (!lines.empty()) {
        size_t at = lines[0].find("http://");
        if (at != std::string::npos) {
            std::string rest = lines[0].substr(at + 7);
            return Lower(rest.substr(0, rest.find_first_of("/: ")));
        }
    }
    return "";
}

const Site* FindSite(const std::string& host) {
    static const std::vector<Site> kSites = Sites();
    for (const Site& s : kSites) {
        if (host == s.host) return &s;
    }
    return nullptr;
}

// Reply body for a request; empty status means 404.
void Choose(const Site* site, const std::string& requestLine, std::string& status,
            std::string& body) {
    status = "200 OK";
    switch (site != nullptr ? site->answer : Answer::kConnectOnly) {
        case Answer::kEchoLabel:
            body =
                std::string("<html><body>Current IP Address: ") + kPublicAddress + "</body></html>";
            return;
        case Answer::kEchoBare:
            body = kPublicAddress;
            return;
        case Answer::kGood:
            body = std::string("good ") + kPublicAddress;
            return;
        case Answer::kSuccess:
            body = "success";
            return;
        case Answer::kGravon:
            body = requestLine.find("mode=easy") != std::string::npos ? "easystatus=0" : "status=0";
            return;
        case Answer::kConnectOnly:
            status = "404 Not Found";
            body = "nohost";
            return;
    }
}

// Reads until the end of the request head, the peer's close or the time limit.
std::string ReadHead(int fd) {
    std::string data;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < 16384 && !g_stop) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= kReadLimitMs) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kReadLimitMs - spent)) <= 0) break;
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    size_t end = data.find("\r\n\r\n");
    return end == std::string::npos ? data : data.substr(0, end);
}

void ServeHttp(int listener, int port) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string head = ReadHead(fd);
    std::vector<std::string> lines = Lines(head);
    std::string requestLine = lines.empty() ? "" : lines[0];
    std::string host = HostOf(lines);
    printf("request tcp/%d %s: %s\n", port, host.empty() ? "(no host)" : host.c_str(),
           Mask(requestLine).c_str());
    for (size_t k = 1; k < lines.size(); ++k) {
        if (strncasecmp(lines[k].c_str(), "Authorization:", 14) == 0) {
            printf("header  %s\n", Mask(lines[k]).c_str());
        }
    }
    std::string status, body;
    Choose(FindSite(host), requestLine, status, body);
    std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    printf("reply   %s: %s\n", status.c_str(), body.c_str());
    fflush(stdout);
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    // Let the client read everything and close first, briefly.
    struct pollfd p = {fd, POLLIN, 0};
    char sink[512];
    while (poll(&p, 1, 500) > 0 && recv(fd, sink, sizeof(sink), 0) > 0) {
    }
    close(fd);
}

std::string Hex(const unsigned char* bytes, size_t n) {
    std::string out;
    char two[4];
    for (size_t k = 0; k < n; ++k) {
        snprintf(two, sizeof(two), k == 0 ? "%02X" : " %02X", bytes[k]);
        out += two;
    }
    return out;
}

// The Velko request: 4 header bytes, 64 bytes of domain and 16 of key, space padded.
void ServeVelko(int fd) {
    unsigned char msg[2048];
    struct sockaddr_in peer;
    socklen_t len = sizeof(peer);
    ssize_t n = recvfrom(fd, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (n <= 0) return;
    std::string domain;
    if (n >= 68) domain = Trim(std::string(reinterpret_cast<char*>(msg) + 4, 64));
    printf("request udp/%d: %zd bytes, header %s, domain \"%s\", key ****\n", kVelkoPort, n,
           Hex(msg, n < 4 ? static_cast<size_t>(n) : 4).c_str(), domain.c_str());
    // QR 1, OPCODE 15, USERCODE 0; Z 4, RCODE 0 (success); the ID is echoed.
    unsigned char reply[4] = {n >= 2 ? msg[0] : static_cast<unsigned char>(0),
                              n >= 2 ? msg[1] : static_cast<unsigned char>(0), 0xF8, 0x40};
    printf("reply   udp/%d: %s (QR 1, OPCODE 15, Z 4, RCODE 0: success)\n", kVelkoPort,
           Hex(reply, sizeof(reply)).c_str());
    fflush(stdout);
    sendto(fd, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&peer), len);
}

int Listen(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        fprintf(stderr, "demo-server: cannot listen on 127.0.0.1:%d: %s\n", port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--print-hosts") == 0) {
        for (const Site& s : Sites()) printf("%s\n", s.host);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--print-custom") == 0) {
        for (const char* arg : kCustomArgs) printf("%s\n", arg);
        return 0;
    }
    if (argc != 1) {
        fprintf(stderr, "usage: demo-server [--print-hosts | --print-custom]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int http = Listen(SOCK_STREAM, kHttpPort);
    int velkoTcp = Listen(SOCK_STREAM, kVelkoPort);
    int velkoUdp = Listen(SOCK_DGRAM, kVelkoPort);
    if (http < 0 || velkoTcp < 0 || velkoUdp < 0) return 1;
    printf("ready\n");
    while (!g_stop) {
        struct pollfd fds[3] = {{http, POLLIN, 0}, {velkoTcp, POLLIN, 0}, {velkoUdp, POLLIN, 0}};
        int n = poll(fds, 3, 500);
        if (n <= 0) continue;
        if (fds[0].revents & POLLIN) ServeHttp(http, kHttpPort);
        if (fds[1].revents & POLLIN) ServeHttp(velkoTcp, kVelkoPort);
        if (fds[2].revents & POLLIN) ServeVelko(velkoUdp);
    }
    close(http);
    close(velkoTcp);
    close(velkoUdp);
    return 0;
}
