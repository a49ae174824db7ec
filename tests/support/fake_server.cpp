// SPDX-License-Identifier: Apache-2.0
#include "fake_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds until the deadline, cut off at 0 because poll takes a negative timeout as
// "wait for ever". A rest of 0.9 ms already counts as 0.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string Lower(std::string text) {
    // The cast matters for bytes above 0x7F: where char is signed they would be negative, which
    // tolower does not accept.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips blanks at both ends and a carriage return at the back only. For a lone "\r" the last
// search finds nothing, the length wraps round to 0 and the result is empty.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Without a colon find gives npos, and substr then keeps the whole name.
std::string StripPort(const std::string& host) { return host.substr(0, host.find(':')); }

// The value of Content-Length in a header, or 0.
size_t ContentLength(const std::string& header) {
    std::string lower = Lower(header);
    // The leading line break makes the name match at the start of a line only. The 17 below is the
    // length of this search text, and lowering the case moves no offsets, so the number can be
    // read from the header itself.
    size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return strtoul(header.c_str() + at + 17, nullptr, 10);
}

// Parses dotted loopback text; any other address is refused so nothing leaves 127.0.0.0/8.
bool LoopbackAddress(const std::string& ip, uint16_t port, sockaddr_in* addr) {
    memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &addr->sin_addr) != 1) return false;
    return (ntohl(addr->sin_addr.s_addr) >> 24) == 127;
}

// The listening address of a TCP server: IPv4 loopback, or ::1 or a unique-local address
// (fc00::/7), which only a link of the namespace can hold.
bool ListenAddress(const std::string& ip, uint16_t port, sockaddr_storage* addr, socklen_t* len) {
    memset(addr, 0, sizeof(*addr));
    sockaddr_in6* sin6 = reinterpret_cast<sockaddr_in6*>(addr);
    // IPv6 is tried first; dotted text fails here and goes on to the IPv4 check. The mask further
    // down ignores the lowest bit of the first byte, so fd00:: passes as 0xFC while fe80:: stays
    // 0xFE and is refused.
    if (inet_pton(AF_INET6, ip.c_str(), &sin6->sin6_addr) == 1) {
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        *len = sizeof(*sin6);
        return IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr) ||
               (sin6->sin6_addr.s6_addr[0] & 0xFE) == 0xFC;
    }
    *len = sizeof(sockaddr_in);
    return LoopbackAddress(ip, port, reinterpret_cast<sockaddr_in*>(addr));
}

// With lingering on and a time of zero, the later close drops unsent data and sends a reset
// instead of an orderly end. The call itself sends nothing.
void SetLinger0(int fd) {
    struct linger lg = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

// Repeats send because it may take only part of the bytes. MSG_NOSIGNAL turns a client that has
// gone into an error return; otherwise SIGPIPE could end the whole test process.
bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Script Script::Reply(const std::string& text) {
    Script script;
    script.pieces.push_back({0, text});
    return script;
}

// The first piece goes out without delay and the pause stands before each later one: two pieces
// and 50 ms mean one send at once and one 50 ms later.
Script Script::Split(const std::vector<std::string>& pieces, int pause_ms) {
    Script script;
    for (size_t i = 0; i < pieces.size(); ++i) {
        script.pieces.push_back({i == 0 ? 0 : pause_ms, pieces[i]});
    }
    return script;
}

Script Script::Steps(const std::vector<ReplyPiece>& pieces) {
    Script script;
    script.pieces = pieces;
    return script;
}

// Serve looks at read_request before reading only in the default script, so this takes effect at
// once through SetDefault. A routed script is picked from a request that has already been read.
Script Script::CloseAtOnce() {
    Script script;
    script.read_request = false;
    return script;
}

Script Script::CloseAfterRequest() { return Script(); }

// The same script as a full reply: it is the text, for instance one with a Content-Length larger
// than its body, that makes the close come too early.
Script Script::PartialThenClose(const std::string& partial) { return Reply(partial); }

Script Script::NeverAnswer() {
    Script script;
    script.end = End::kHold;
    return script;
}

Script Script::Reset() {
    Script script;
    script.end = End::kReset;
    return script;
}

Script Script::ResetAtOnce() {
    Script script = Reset();
    script.read_request = false;
    return script;
}

// Changes the script in place and returns it, so it can be chained onto Reply, Split or Steps.
Script& Script::ThenHold() {
    end = End::kHold;
    return *this;
}

Script& Script::ThenReset() {
    end = End::kReset;
    return *this;
}

// Takes the Host line first and falls back on an absolute URL in the request line. The result is
// in lower case and without a port, the form in which routes and records are compared.
std::string HostOfRequest(const std::string& request) {
    size_t header_end = request.find("\r\n\r\n");
    std::string header = request.substr(0, header_end);
    size_t pos = 0;
    while (pos < header.size()) {
        size_t eol = header.find("\r\n", pos);
        if (eol == std::string::npos) eol = header.size();
        std::string line = header.substr(pos, eol - pos);
        if (line.size() >= 5 && Lower(line.substr(0, 5)) == "host:") {
            return Lower(StripPort(Trim(line.substr(5))));
        }
        // For the last line eol is the header's size, so this steps past the end and stops the
        // loop.
        pos = eol + 2;
    }
    std::string first = header.substr(0, header.find("\r\n"));
    size_t url = first.find(" http://");
    if (url == std::string::npos) return std::string();
    std::string rest = first.substr(url + 8);
    return Lower(StripPort(rest.substr(0, rest.find_first_of("/ "))));
}

// The length is counted from the body, so the reply is complete as it stands. "Connection: close"
// fits Serve, which handles one request per connection.
std::string HttpReply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

FakeTcpServer::FakeTcpServer(int port, const std::string& address)
    : m_port(port), m_address(address) {
    m_default = Script::Reply(HttpReply("404 Not Found", ""));
}

FakeTcpServer::~FakeTcpServer() { Stop(); }

// Starts one acceptor thread, which gives each connection a worker thread of its own; m_lock
// guards the scripts, records and counters they share with the test. Stopping first makes a second
// Start a restart. The acceptor starts last, so it finds both descriptors ready and a failure
// before it leaves no thread to join.
bool FakeTcpServer::Start(std::string* why) {
    Stop();
    auto fail = [&](const std::string& what) {
        if (why != nullptr) *why = what + ": " + strerror(errno);
        if (m_listen >= 0) close(m_listen);
        if (m_wake >= 0) close(m_wake);
        m_listen = m_wake = -1;
        return false;
    };
    // Made before the socket because Stop takes a negative m_wake as "not started". It is also the
    // descriptor that every wait of the server's threads watches.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) return fail("eventfd");
    sockaddr_storage addr;
    socklen_t len = 0;
    if (!ListenAddress(m_address, static_cast<uint16_t>(m_port), &addr, &len)) {
        // No system call has failed here, so errno is set by hand for the message that fail builds
        // from it.
        errno = EINVAL;
        return fail("not an address of the namespace: " + m_address);
    }
    m_listen = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return fail("socket");
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (addr.ss_family == AF_INET6) {
        setsockopt(m_listen, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    }
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        return fail("bind " + m_address + " port " + std::to_string(m_port));
    }
    if (listen(m_listen, 64) != 0) return fail("listen");
    m_acceptor = std::thread(&FakeTcpServer::AcceptLoop, this);
    return true;
}

// One write wakes all threads: nobody reads the eventfd, so it stays readable for the acceptor and
// every worker. The order matters: the listening socket closes once the acceptor has ended, and
// m_wake closes last because workers poll it until they are joined.
void FakeTcpServer::Stop() {
    if (m_wake < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(m_wake, &one, sizeof(one));
    (void)ignored;
    if (m_acceptor.joinable()) m_acceptor.join();
    close(m_listen);
    m_listen = -1;
    // Only this thread adds workers once the acceptor has ended.
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
    close(m_wake);
    m_wake = -1;
}

bool FakeTcpServer::Listening() const { return m_listen >= 0; }

void FakeTcpServer::SetDefault(const Script& script) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_default = script;
}

void FakeTcpServer::Route(const std::string& host, const Script& script) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Keys are lowered to match HostOfRequest. They must come without a port, since the name taken
    // from a request has lost its own.
    std::string key = Lower(host);
    for (auto& route : m_routes) {
        if (route.first == key) {
            route.second = script;
            return;
        }
    }
    m_routes.emplace_back(key, script);
}

void FakeTcpServer::RouteOnce(const std::string& host, const Script& script) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Entries are appended even for a host that has one, so several calls queue up replies that
    // ChooseScript uses in the order they were added.
    m_onceRoutes.emplace_back(Lower(host), script);
}

void FakeTcpServer::SetRouter(std::function<Script(const std::string& request)> router) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_router = std::move(router);
}

// The default script stays as it was; only the routes and the router go.
void FakeTcpServer::ClearRoutes() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_routes.clear();
    m_onceRoutes.clear();
    m_router = nullptr;
}

void FakeTcpServer::SetReadTimeout(int ms) { m_readTimeoutMs = ms; }

void FakeTcpServer::SetHoldLimit(int ms) { m_holdLimitMs = ms; }

// Returns a copy made under the lock, so callers can walk through it while workers add further
// records.
std::vector<RecordedRequest> FakeTcpServer::Records() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records;
}

std::vector<std::string> FakeTcpServer::Requests() const {
    std::vector<std::string> out;
    for (const RecordedRequest& record : Records()) out.push_back(record.bytes);
    return out;
}

std::vector<std::string> FakeTcpServer::RequestsContaining(const std::string& part) const {
    std::vector<std::string> out;
    for (const RecordedRequest& record : Records()) {
        if (record.bytes.find(part) != std::string::npos) out.push_back(record.bytes);
    }
    return out;
}

std::vector<std::string> FakeTcpServer::RequestsForHost(const std::string& host) const {
    std::vector<std::string> out;
    std::string key = Lower(host);
    for (const RecordedRequest& record : Records()) {
        if (record.host == key) out.push_back(record.bytes);
    }
    return out;
}

size_t FakeTcpServer::RequestCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records.size();
}

bool FakeTcpServer::WaitForRequests(size_t count, int timeout_ms) const {
    // The lambda reads the list without locking because WaitCount calls it with m_lock held;
    // taking the lock again would deadlock.
    return WaitCount([this] { return m_records.size(); }, count, timeout_ms);
}

// The connection counters are left alone, so a later WaitForConnections must still count from the
// server's earlier connections.
void FakeTcpServer::ClearRequests() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_records.clear();
}

size_t FakeTcpServer::ConnectionCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connections;
}

bool FakeTcpServer::WaitForConnections(size_t count, int timeout_ms) const {
    return WaitCount([this] { return m_connections; }, count, timeout_ms);
}

size_t FakeTcpServer::FinishedConnectionCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_finished;
}

bool FakeTcpServer::WaitForFinishedConnections(size_t count, int timeout_ms) const {
    return WaitCount([this] { return m_finished; }, count, timeout_ms);
}

// Sleeps on m_changed and checks the count again at each wake-up. It returns at once if the count
// is already reached, and gives the last check's result when time runs out.
bool FakeTcpServer::WaitCount(const std::function<size_t()>& count, size_t want,
                              int timeout_ms) const {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                              [&] { return count() >= want; });
}

// Gives 1 when fd can be read, 0 on timeout and -1 on stop or failure. A closed peer also counts
// as readable; the recv that follows then reports the end.
int FakeTcpServer::WaitReadable(int fd, int timeout_ms) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        int n = poll(fds, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // Tested before fd, so a stop wins over data that is still arriving.
        if (fds[1].revents != 0) return -1;
        return n > 0 ? 1 : 0;
    }
}

// Sleeps on the wake descriptor rather than in a plain sleep, so Stop can cut a long pause short;
// false means that it did. An interrupted poll goes on with the time left.
bool FakeTcpServer::Pause(int ms) const {
    if (ms <= 0) return true;
    pollfd wake = {m_wake, POLLIN, 0};
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int n = poll(&wake, 1, MsLeft(deadline));
        if (n > 0) return false;
        if (n == 0 || MsLeft(deadline) == 0) return true;
    }
}

void FakeTcpServer::AcceptLoop() {
    for (;;) {
        if (WaitReadable(m_listen, -1) < 0) return;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        // Each piece of a script must leave as its own segment.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        struct timeval limit = {5, 0};
        // Sending does not watch m_wake, so without this limit a client that stops reading could
        // hold a worker, and the Stop that joins it, indefinitely.
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        int connection;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // The number is the count before the increase, so the first connection is 0.
            connection = static_cast<int>(m_connections++);
        }
        m_changed.notify_all();
        m_workers.emplace_back(&FakeTcpServer::Serve, this, fd, connection);
    }
}

// Reads until the header and its announced body are in, under one deadline for the whole request.
// On timeout, close or stop it returns what has come so far, and Serve records and routes even
// such a part.
std::string FakeTcpServer::ReadRequest(int fd, int timeout_ms) {
    std::string bytes;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t want = std::string::npos;  // total length once the header end is known
    char buf[4096];
    while (want == std::string::npos || bytes.size() < want) {
        if (WaitReadable(fd, MsLeft(deadline)) <= 0) break;
        // Once the length is known, nothing past the request is read.
        size_t room =
            want == std::string::npos ? sizeof(buf) : std::min(sizeof(buf), want - bytes.size());
        ssize_t n = recv(fd, buf, room, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        if (want == std::string::npos) {
            size_t end = bytes.find("\r\n\r\n");
            // With the blank line found at offset 60 and a Content-Length of 5, the total is 60 +
            // 4 + 5 = 69 bytes. Without a length the request ends with its header.
            if (end != std::string::npos) want = end + 4 + ContentLength(bytes.substr(0, end + 2));
        }
    }
    return bytes;
}

// Reads until the client closes, the limit passes or the server stops; with a null `bytes` the
// data is thrown away.
void FakeTcpServer::Drain(int fd, std::string* bytes, int limit_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    char buf[4096];
    for (;;) {
        if (WaitReadable(fd, MsLeft(deadline)) <= 0) return;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (bytes != nullptr) bytes->append(buf, static_cast<size_t>(n));
    }
}

void FakeTcpServer::Record(const std::string& bytes, int connection) {
    // A client that connects and sends nothing leaves no record and shows only in the connection
    // counters.
    if (bytes.empty()) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_records.push_back({bytes, connection, HostOfRequest(bytes)});
    }
    m_changed.notify_all();
}

void FakeTcpServer::Finish(int fd) {
    // Closed before the count goes up, so whoever waits for finished connections knows that the
    // server's side is closed.
    close(fd);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_finished;
    }
    m_changed.notify_all();
}

Script FakeTcpServer::ChooseScript(const std::string& request) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The router comes before all routes, then one-time routes, lasting routes and the default. It
    // runs with m_lock held, so it must not call a method of this server that takes the lock.
    if (m_router) return m_router(request);
    std::string host = HostOfRequest(request);
    for (auto it = m_onceRoutes.begin(); it != m_onceRoutes.end(); ++it) {
        if (it->first == host) {
            // Copied first, because erase destroys the entry.
            Script script = it->second;
            m_onceRoutes.erase(it);
            return script;
        }
    }
    for (const auto& route : m_routes) {
        if (route.first == host) return route.second;
    }
    return m_default;
}

void FakeTcpServer::Serve(int fd, int connection) {
    Script script;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only the default can decide whether to read at all, since the host is not known yet.
        // ChooseScript looks at the default again later, so a change made while the request is
        // being read still counts.
        script = m_default;
    }
    if (script.read_request) {
        std::string request = ReadRequest(fd, m_readTimeoutMs);
        Record(request, connection);
        script = ChooseScript(request);
    }
    std::string late;  // bytes of a client that sent while the server did not read
    for (const ReplyPiece& piece : script.pieces) {
        // A stop or a failed send drops the remaining pieces, but the script's end is still
        // carried out below.
        if (!Pause(piece.pause_ms) || !SendAll(fd, piece.bytes)) break;
    }
    switch (script.end) {
        case Script::End::kReset:
            // Only prepares the reset; the close in Finish sends it.
            SetLinger0(fd);
            break;
        case Script::End::kHold:
            // The connection stays open until the client closes it, the hold limit passes or the
            // server stops.
            Drain(fd, script.read_request ? nullptr : &late, m_holdLimitMs);
            break;
        case Script::End::kClose:
            // A half-close and reading on keeps unread bytes from turning the close into a
            // reset, so the client always sees an orderly end.
            shutdown(fd, SHUT_WR);
            Drain(fd, script.read_request ? nullptr : &late, m_holdLimitMs);
            break;
    }
    if (!script.read_request) Record(late, connection);
    Finish(fd);
}

FakeUdpServer::FakeUdpServer(int port) : m_port(port) {}

FakeUdpServer::~FakeUdpServer() { Stop(); }

bool FakeUdpServer::Start(std::string* why) {
    Stop();
    auto fail = [&](const std::string& what) {
        if (why != nullptr) *why = what + ": " + strerror(errno);
        if (m_socket >= 0) close(m_socket);
        if (m_wake >= 0) close(m_wake);
        m_socket = m_wake = -1;
        return false;
    };
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) return fail("eventfd");
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) return fail("socket");
    int one = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr;
    // The result needs no check, as the address is a fixed loopback one.
    LoopbackAddress("127.0.0.1", static_cast<uint16_t>(m_port), &addr);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        return fail("bind udp 127.0.0.1:" + std::to_string(m_port));
    }
    m_thread = std::thread(&FakeUdpServer::Loop, this);
    return true;
}

// The same wake-up as in the TCP server, but with a single thread to join, which both receives and
// answers. Both descriptors close after it has ended.
void FakeUdpServer::Stop() {
    if (m_wake < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(m_wake, &one, sizeof(one));
    (void)ignored;
    if (m_thread.joinable()) m_thread.join();
    close(m_socket);
    close(m_wake);
    m_socket = m_wake = -1;
}

void FakeUdpServer::SetAnswers(const std::vector<UdpAnswer>& answers) {
    // The list is captured by value, so each datagram gets the same answers whatever the caller
    // does with its own vector later.
    SetResponder([answers](const Datagram&) { return answers; });
}

void FakeUdpServer::SetResponder(std::function<std::vector<UdpAnswer>(const Datagram&)> responder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_responder = std::move(responder);
}

std::vector<Datagram> FakeUdpServer::Datagrams() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_datagrams;
}

size_t FakeUdpServer::DatagramCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_datagrams.size();
}

bool FakeUdpServer::WaitForDatagrams(size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                              [&] { return m_datagrams.size() >= count; });
}

void FakeUdpServer::ClearDatagrams() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_datagrams.clear();
}

void FakeUdpServer::Loop() {
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut off.
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents != 0) return;
        sockaddr_in peer;
        socklen_t len = sizeof(peer);
        ssize_t got =
            recvfrom(m_socket, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&peer), &len);
        // Only errors are skipped; an empty datagram has length 0 and is recorded and answered
        // like the others.
        if (got < 0) continue;
        char ip[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
        Datagram datagram{std::string(buf, static_cast<size_t>(got)), ip, ntohs(peer.sin_port)};
        std::function<std::vector<UdpAnswer>(const Datagram&)> responder;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_datagrams.push_back(datagram);
            // The copy lets the responder run outside the lock, so it may call this server's own
            // methods, and replacing it meanwhile does no harm.
            responder = m_responder;
        }
        m_changed.notify_all();
        if (responder) Answer(datagram, responder(datagram));
    }
}

void FakeUdpServer::Answer(const Datagram& from, const std::vector<UdpAnswer>& answers) {
    sockaddr_in to;
    if (!LoopbackAddress(from.peer_ip, from.peer_port, &to)) return;
    for (const UdpAnswer& answer : answers) {
        if (answer.pause_ms > 0) {
            pollfd wake = {m_wake, POLLIN, 0};
            // Anything but a timeout means a stop or an error and ends the remaining answers.
            // Further datagrams wait in the socket during the pause, because the same thread
            // receives them.
            if (poll(&wake, 1, answer.pause_ms) != 0) return;
        }
        if (answer.from_server) {
            sendto(m_socket, answer.bytes.data(), answer.bytes.size(), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof(to));
        } else {
            SendDatagram(from.peer_port, answer.bytes, answer.from_ip, answer.from_port);
        }
    }
}

bool SendDatagram(uint16_t to_port, const std::string& bytes, const std::string& from_ip,
                  uint16_t from_port, std::string* why) {
    auto fail = [&](const std::string& what) {
        if (why != nullptr) *why = what;
        return false;
    };
    sockaddr_in from, to;
    if (!LoopbackAddress(from_ip, from_port, &from))
        return fail("not a loopback source: " + from_ip);
    LoopbackAddress("127.0.0.1", to_port, &to);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + strerror(errno));
    int one = 1;
    // On Linux this allows binding to an address and port that another UDP socket with the same
    // option holds, such as the one of a running FakeUdpServer.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0;
    // Names the step that will be reported on failure; after a failed bind the sendto below is
    // skipped.
    std::string what = ok ? "sendto" : "bind " + from_ip + ":" + std::to_string(from_port);
    ok = ok && sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof(to)) == static_cast<ssize_t>(bytes.size());
    // The error text is taken before close, which may change errno.
    if (!ok) what += std::string(": ") + strerror(errno);
    close(fd);
    return ok ? true : fail(what);
}
