// SPDX-License-Identifier: Apache-2.0
// The network test harness itself: the private namespace and the fake servers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bound_device.h"
#include "fake_server.h"
#include "netns.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

// Checks the harness from the outside, with plain sockets, files and shell commands. The helpers
// here read files, resolve names and speak raw TCP with bounded waits. The first tests use them to
// inspect the names, routes, addresses and mounts that a NetTest runs with; the later ones act as
// a client of FakeTcpServer and FakeUdpServer. Where an answer matters, the script is set before
// the client connects, and recorded traffic is read after a WaitFor call, because the servers work
// alongside the test.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // A file that cannot be opened gives an empty string, just as an empty file does, so a caller
    // cannot tell the two apart.
    all << in.rdbuf();
    return all.str();
}

// Gives the first IPv4 address as dotted text. Every lookup failure becomes "unresolved", which
// can never equal an address, so tests can compare the result directly.
std::string Resolve(const std::string& host) {
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return "unresolved";
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text,
              sizeof(text));
    freeaddrinfo(result);
    return text;
}

// A plain blocking client connected to 127.0.0.1:port, or -1.
int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // StoppedServerRefusesConnections reads errno after this function has returned -1, so whatever
    // is done on the failure path must leave connect's value in place.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// MSG_NOSIGNAL turns a send to a closed peer into a false result; otherwise SIGPIPE would end the
// whole test process. There is one send and no retry, so a partial send also counts as failure.
bool SendText(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// One recv after waiting at most timeout_ms: the bytes, "" at the peer's close, or
// "<timeout>" / "<error>".
std::string RecvOnce(int fd, int timeout_ms) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "<timeout>";
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0) return "<error>";
    return std::string(buf, static_cast<size_t>(n));
}

// Every byte until the peer closes, bounded by timeout_ms.
std::string RecvUntilClose(int fd, int timeout_ms) {
    std::string all;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the loop look at the deadline again while the peer is
        // silent. A slice without data is not the end; a close or an error is, and the bytes
        // gathered so far are returned in either case.
        std::string piece = RecvOnce(fd, 100);
        if (piece == "<timeout>") continue;
        if (piece.empty() || piece == "<error>") break;
        all += piece;
    }
    return all;
}

class HarnessTest : public NetTest {};

TEST_F(HarnessTest, EveryTestHostResolvesToLoopback) {
    // A name added while the test runs must both appear in TestHostNames() and resolve, like the
    // built-in ones checked below.
    ASSERT_TRUE(AddHostNames({"extra.example.test"}));
    std::vector<std::string> names = TestHostNames();
    for (const char* required : {"checkip.dyndns.org", "api.ipify.org", "ipv4.icanhazip.com",
                                 "dynupdate.no-ip.com", "members.dyndns.org", "changeip.com",
                                 "nic.changeip.com", "ddns.oray.com", "extra.example.test"}) {
        SCOPED_TRACE(required);
        EXPECT_NE(std::find(names.begin(), names.end(), required), names.end());
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ("127.0.0.1", Resolve(name));
    }
    // No other resolver is asked: a name outside the list does not resolve.
    EXPECT_EQ("unresolved", Resolve("not-in-the-list.example.com"));
}

TEST_F(HarnessTest, DefaultRouteIsOnLoopback) {
    std::istringstream route(ReadAll("/proc/net/route"));
    std::string line;
    std::getline(route, line);  // header
    std::vector<std::string> defaults;
    while (std::getline(route, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask;
        // The kernel prints addresses here as eight hexadecimal digits, and a default route has
        // both destination and mask zero. All matches are kept, so a second default route on
        // another interface would fail the comparison too.
        if (dest == "00000000" && mask == "00000000") defaults.push_back(iface);
    }
    EXPECT_EQ(std::vector<std::string>{"lo"}, defaults);
}

TEST_F(HarnessTest, Eth0HasTheTestHardwareAddressAndNoAddress) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ifreq req;
    memset(&req, 0, sizeof(req));
    // The structure was zeroed and the copy stops one short of the field, so the name stays
    // terminated.
    strncpy(req.ifr_name, "eth0", IFNAMSIZ - 1);
    ASSERT_EQ(0, ioctl(fd, SIOCGIFHWADDR, &req)) << strerror(errno);
    close(fd);
    // Plain char may be signed, and a byte such as 0xAB would then be widened to a negative int
    // and printed as FFFFFFAB. Reading through unsigned char keeps it to two digits.
    const unsigned char* mac = reinterpret_cast<unsigned char*>(req.ifr_hwaddr.sa_data);
    // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    EXPECT_STREQ(kTestEthMac, text);

    // Nothing can leave: the only IPv4 address is 127.0.0.1 on lo, IPv6 has only ::1.
    ifaddrs* list = nullptr;
    ASSERT_EQ(0, getifaddrs(&list));
    std::vector<std::string> addresses;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs may list an interface without an address, which has to be passed over before
        // the family is read.
        if (it->ifa_addr == nullptr) continue;
        char buf[INET6_ADDRSTRLEN] = {0};
        int family = it->ifa_addr->sa_family;
        if (family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, buf,
                      sizeof(buf));
        } else if (family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, buf,
                      sizeof(buf));
        } else {
            // Link-layer entries, which carry the hardware address, are no way out over IP and are
            // left out of the list.
            continue;
        }
        addresses.push_back(std::string(it->ifa_name) + " " + buf);
    }
    freeifaddrs(list);
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(address == "lo 127.0.0.1" || address == "lo ::1");
    }
}

TEST_F(HarnessTest, TmpAndShmArePrivate) {
    // The harness's own staging files are gone again.
    EXPECT_NE(0, access("/tmp/.netns-stage", F_OK));
    for (const char* dir : {"/tmp", "/dev/shm"}) {
        SCOPED_TRACE(dir);
        std::string marker = std::string(dir) + "/harness-marker";
        struct stat st;
        // Another test process that wrote the same name never shares this directory.
        EXPECT_NE(0, stat(marker.c_str(), &st));
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before ReadAll opens it.
        std::ofstream(marker) << "mine";
        EXPECT_EQ("mine", ReadAll(marker));
    }
    std::string mounts = ReadAll("/proc/self/mounts");
    // The fields are source, mount point and type, so a match shows that the directory is a mount
    // of its own and not part of the machine's file system.
    EXPECT_NE(std::string::npos, mounts.find("tmpfs /tmp tmpfs")) << mounts;
    EXPECT_NE(std::string::npos, mounts.find("tmpfs /dev/shm tmpfs")) << mounts;
}

TEST_F(HarnessTest, PppoeStatusScriptPrintsItsTextAndCanBeRemoved) {
    std::string status = "/usr/sbin/pppoe-status > /tmp/pppoe-status.txt";
    // The redirection sits inside the quotes, so the inner shell carries it out, not the one that
    // system() starts.
    std::string command = "/bin/sh -c \"" + status + "\"";
    // The machine's own programs stay reachable under the private /usr/sbin.
    EXPECT_EQ(0, access("/usr/sbin/ip", X_OK));

    EXPECT_NE(0, system(command.c_str()));
    // The shell creates the redirection's target before it runs the program, so the file is there
    // and empty although the command failed.
    EXPECT_EQ("", ReadAll("/tmp/pppoe-status.txt"));

    // Quotes, a dollar sign and a line break would be altered if the installed script let a shell
    // interpret its text; they must come back unchanged.
    const std::string text =
        "pppoe-status: Link is up and running on interface ppp0\n'quoted' $HOME\n";
    ASSERT_TRUE(InstallPppoeStatus(text));
    EXPECT_EQ(0, system(command.c_str()));
    EXPECT_EQ(text, ReadAll("/tmp/pppoe-status.txt"));

    ASSERT_TRUE(InstallPppoeStatus("pppoe-status: Link is down\n", 1));
    // system() returns a wait status, not the exit code: an exit with 1 arrives as 256, and
    // WEXITSTATUS takes the 1 out of it.
    EXPECT_EQ(1, WEXITSTATUS(system(command.c_str())));
    EXPECT_EQ("pppoe-status: Link is down\n", ReadAll("/tmp/pppoe-status.txt"));

    ASSERT_TRUE(RemovePppoeStatus());
    EXPECT_NE(0, access("/usr/sbin/pppoe-status", F_OK));
}

TEST_F(HarnessTest, PppInterfaceCanBeBoundTo) {
    ASSERT_TRUE(AddPppInterface());
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ifreq req;
    memset(&req, 0, sizeof(req));
    strncpy(req.ifr_name, "ppp0", IFNAMSIZ - 1);
    // ifr_name is the first member of ifreq, so the address of the whole structure is also that of
    // the name, and the kernel reads no more than a name's length.
    EXPECT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &req, sizeof(req))) << strerror(errno);
    EXPECT_EQ("ppp0", BoundDevice(fd));
    close(fd);
}

TEST_F(HarnessTest, TcpServerRecordsExactBytesAndRoutesByHost) {
    FakeTcpServer server;
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    server.Route("checkip.dyndns.org", Script::Reply("echo reply"));
    server.Route("nic.changeip.com", Script::Reply("provider reply"));

    // The rows cover the ways a host is found: in the absolute URL when there is no Host header,
    // then in the header regardless of case and port. The last two name hosts without a route and
    // get the 404; the POST also shows that a body is recorded with its headers.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET http://checkip.dyndns.org/ HTTP/1.0\r\n\r\n", "echo reply"},
        {"GET /nic/update HTTP/1.1\r\nHost: NIC.changeip.com:80\r\n\r\n", "provider reply"},
        {"GET / HTTP/1.1\r\nHost: elsewhere\r\n\r\n", HttpReply("404 Not Found", "")},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody",
         HttpReply("404 Not Found", "")},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        int fd = Connect(80);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendText(fd, cases[i].first));
        EXPECT_EQ(cases[i].second, RecvUntilClose(fd, 3000));
        close(fd);
        // The record grows over the loop, so connection i is awaited as request i + 1 and read at
        // index i. The wait is needed because the client may see the reply before the test can see
        // the record.
        ASSERT_TRUE(server.WaitForRequests(i + 1, 3000));
        EXPECT_EQ(cases[i].first, server.Requests()[i]);
    }
    EXPECT_EQ(1u, server.RequestsForHost("checkip.dyndns.org").size());
    EXPECT_EQ(1u, server.RequestsForHost("nic.changeip.com").size());
    EXPECT_EQ(1u, server.RequestsContaining("Content-Length: 4").size());
    EXPECT_TRUE(server.WaitForFinishedConnections(cases.size(), 3000));
}

TEST_F(HarnessTest, RouteOnceComesBeforeTheLastingRoute) {
    FakeTcpServer server;
    ASSERT_TRUE(server.Start());
    server.Route("a.test", Script::Reply("lasting"));
    // Registered after the lasting route, yet it must win, and for one request only: three
    // connections read "first", "lasting", "lasting".
    server.RouteOnce("a.test", Script::Reply("first"));
    for (const char* expected : {"first", "lasting", "lasting"}) {
        int fd = Connect(80);
        ASSERT_GE(fd, 0);
        SendText(fd, "GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
        EXPECT_EQ(expected, RecvUntilClose(fd, 3000));
        close(fd);
    }
}

TEST_F(HarnessTest, SplitReplyArrivesInTwoPiecesAfterThePause) {
    FakeTcpServer server(5309);
    ASSERT_TRUE(server.Start());
    server.SetDefault(Script::Split({"HTTP/1.1 200 OK\r\n\r\n", "good 127.0.0.1"}, 300));
    int fd = Connect(5309);
    ASSERT_GE(fd, 0);
    SendText(fd, "GET / HTTP/1.0\r\n\r\n");
    // The clock starts after the send, when the server may already have begun its 300 ms pause, so
    // the check below asks for only 250 ms.
    auto start = Clock::now();
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", RecvOnce(fd, 3000));
    // The body is not there yet: it comes only after the pause.
    EXPECT_EQ("<timeout>", RecvOnce(fd, 100));
    EXPECT_EQ("good 127.0.0.1", RecvOnce(fd, 3000));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
    // An empty string is the server's close, which must follow the last piece.
    EXPECT_EQ("", RecvOnce(fd, 3000));
    close(fd);
}

TEST_F(HarnessTest, FailureScripts) {
    struct Row {
        const char* name;
        Script script;
        const char* expected;  // what the client reads until the end
        bool reset;
    };
    const std::vector<Row> rows = {
        {"close at once", Script::CloseAtOnce(), "", false},
        {"close after request", Script::CloseAfterRequest(), "", false},
        {"partial then close", Script::PartialThenClose("HTTP/1.1 200 OK\r\n"),
         "HTTP/1.1 200 OK\r\n", false},
        {"reset", Script::Reset(), "", true},
        {"reset at once", Script::ResetAtOnce(), "", true},
    };
    FakeTcpServer server;
    ASSERT_TRUE(server.Start());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        server.SetDefault(rows[i].script);
        int fd = Connect(80);
        ASSERT_GE(fd, 0);
        if (rows[i].script.read_request) {
            SendText(fd, "GET / HTTP/1.0\r\n\r\n");
        } else {
            // The server acts before anything was sent.
            pollfd p = {fd, POLLIN, 0};
            // A close makes the socket readable and a reset sets an error condition, which poll
            // reports even though only POLLIN was asked for; both therefore give 1.
            EXPECT_EQ(1, poll(&p, 1, 3000));
        }
        std::string got;
        ssize_t last = 0;
        auto deadline = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < deadline) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            last = recv(fd, buf, sizeof(buf), 0);
            if (last <= 0) break;
            got.append(buf, static_cast<size_t>(last));
        }
        // Saved at once, because the checks that follow may make calls that change errno. It has a
        // meaning only when the last recv returned -1.
        int error = errno;
        EXPECT_EQ(rows[i].expected, got);
        if (rows[i].reset) {
            EXPECT_EQ(-1, last);
            EXPECT_EQ(ECONNRESET, error);
        } else {
            EXPECT_EQ(0, last);
        }
        // After a half-close the server still reads, so a late request is recorded.
        if (!rows[i].script.read_request) SendText(fd, "GET /late HTTP/1.0\r\n\r\n");
        close(fd);
        // The server is shared by all rows, so its count is cumulative. Waiting here also keeps
        // one row's connection from still being served when the next script is set.
        EXPECT_TRUE(server.WaitForFinishedConnections(i + 1, 3000));
    }
    // All but the reset at once recorded what the client sent.
    EXPECT_EQ(rows.size() - 1, server.RequestCount());
    // Two rows send the late request, but it can arrive only for "close at once"; after "reset at
    // once" the connection is gone and the send fails.
    EXPECT_EQ(1u, server.RequestsContaining("GET /late").size());
}

TEST_F(HarnessTest, NeverAnswerHoldsUntilTheClientClosesOrTheServerStops) {
    FakeTcpServer server;
    ASSERT_TRUE(server.Start());
    server.SetDefault(Script::NeverAnswer());
    int fd = Connect(80);
    ASSERT_GE(fd, 0);
    SendText(fd, "GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(server.WaitForRequests(1, 3000));
    EXPECT_EQ("<timeout>", RecvOnce(fd, 300));
    close(fd);
    EXPECT_TRUE(server.WaitForFinishedConnections(1, 3000));

    // A held connection does not keep Stop waiting.
    int held = Connect(80);
    ASSERT_GE(held, 0);
    // Stop must meet a connection the server has already taken on, not one still waiting to be
    // accepted.
    ASSERT_TRUE(server.WaitForConnections(2, 3000));
    auto start = Clock::now();
    server.Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    // The held connection counts as finished as soon as Stop returns, with no further wait.
    EXPECT_EQ(2u, server.FinishedConnectionCount());
    // The client sees an orderly close, since a reset would give "<error>".
    EXPECT_EQ("", RecvOnce(held, 3000));
    close(held);
}

TEST_F(HarnessTest, StoppedServerRefusesConnections) {
    FakeTcpServer server;
    ASSERT_TRUE(server.Start());
    int fd = Connect(80);
    EXPECT_GE(fd, 0);
    close(fd);
    server.Stop();
    EXPECT_FALSE(server.Listening());
    // Clears any earlier value, so that the ECONNREFUSED below can only come from this attempt.
    errno = 0;
    EXPECT_EQ(-1, Connect(80));
    EXPECT_EQ(ECONNREFUSED, errno);
    // A stopped server can be started again on the same object, and has to get port 80 back
    // although it served a connection there a moment ago.
    ASSERT_TRUE(server.Start());
    fd = Connect(80);
    EXPECT_GE(fd, 0);
    close(fd);
}

// Probes each number from 0 to 1023 with F_GETFD, which fails on a closed descriptor. The probe
// opens nothing itself, so it does not disturb the count.
int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1;
    return count;
}

TEST_F(HarnessTest, ServersLeaveNoDescriptorsBehind) {
    int before = OpenDescriptors();
    {
        // Both servers live in this inner block, so their destructors have run by the time the
        // descriptors are counted again. There is no explicit Stop: cleaning up is left to
        // destruction.
        FakeTcpServer tcp;
        FakeUdpServer udp;
        ASSERT_TRUE(tcp.Start());
        ASSERT_TRUE(udp.Start());
        // With this script the server does not answer and close by itself, so the count also
        // covers a connection that was being held.
        tcp.SetDefault(Script::NeverAnswer());
        int fd = Connect(80);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(tcp.WaitForConnections(1, 3000));
        ASSERT_TRUE(SendDatagram(5309, "x"));
        ASSERT_TRUE(udp.WaitForDatagrams(1, 3000));
        close(fd);
    }
    EXPECT_EQ(before, OpenDescriptors());
}

TEST_F(HarnessTest, UdpServerRecordsDatagramsAndAnswers) {
    FakeUdpServer server;
    ASSERT_TRUE(server.Start());
    server.SetAnswers({{"from server"}, {"from elsewhere", 0, false, "127.0.0.2", 0}});

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(5309);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The explicit length keeps the zero byte inside the string: 3 + 1 + 4 = 8 bytes. Without it
    // the string would end at "req", and the test could not show that datagrams are recorded
    // whole.
    const std::string request("req\0uest", 8);
    ASSERT_EQ(8, sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof(to)));
    // The socket was never bound, so the kernel picks its port at the first sendto; asked earlier,
    // getsockname would report port 0.
    sockaddr_in mine;
    socklen_t len = sizeof(mine);
    getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len);

    ASSERT_TRUE(server.WaitForDatagrams(1, 3000));
    Datagram got = server.Datagrams()[0];
    EXPECT_EQ(request, got.bytes);
    EXPECT_EQ("127.0.0.1", got.peer_ip);
    EXPECT_EQ(ntohs(mine.sin_port), got.peer_port);

    std::vector<std::string> answers;
    for (int i = 0; i < 2; ++i) {
        pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 3000));
        char buf[64];
        sockaddr_in from;
        socklen_t from_len = sizeof(from);
        ssize_t n =
            recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
        // The foreign sender's port is not known beforehand, so anything but 5309 is reduced to
        // "other" to allow an exact comparison.
        answers.push_back(std::string(buf, static_cast<size_t>(n)) + " " + ip + ":" +
                          (ntohs(from.sin_port) == 5309 ? "5309" : "other"));
    }
    EXPECT_EQ(
        (std::vector<std::string>{"from server 127.0.0.1:5309", "from elsewhere 127.0.0.2:other"}),
        answers);

    // A datagram from another source port reaches the client too.
    ASSERT_TRUE(SendDatagram(ntohs(mine.sin_port), "stray", "127.0.0.1", 5310));
    // The socket is not connected, so the kernel delivers datagrams from any sender; a client has
    // to check the source itself if it matters.
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 3000));
    char buf[64];
    sockaddr_in from;
    socklen_t from_len = sizeof(from);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    EXPECT_EQ("stray", std::string(buf, static_cast<size_t>(n)));
    EXPECT_EQ(5310, ntohs(from.sin_port));
    close(fd);

    EXPECT_FALSE(SendDatagram(5309, "x", "10.0.0.1"));
}

TEST(WaitForTest, ReturnsOnceTheConditionHoldsAndGivesUpAtTheDeadline) {
    int calls = 0;
    // The condition is false on calls 1 and 2 and true on call 3. The exact count below shows that
    // it is not evaluated again after it has held, which matters for conditions with side effects.
    EXPECT_TRUE(WaitFor([&] { return ++calls >= 3; }, 3000));
    EXPECT_EQ(3, calls);
    auto start = Clock::now();
    EXPECT_FALSE(WaitFor([] { return false; }, 100));
    // Only the lower bound is checked, since a busy machine may wake the test late.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
}

}  // namespace
