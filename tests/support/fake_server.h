// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_FAKE_SERVER_H
#define TEST_FAKE_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Fake servers on 127.0.0.1 (or an IPv6 address of the namespace) for network tests. Every wait is
// bounded and ends early when the server stops; the destructor stops the server and joins its
// threads.

// One step of a scripted answer: wait `pause_ms`, then write `bytes`.
struct ReplyPiece {
    int pause_ms;
    std::string bytes;
};

// What the server does with one connection.
struct Script {
    enum class End {
        kClose,  // half-close (FIN), wait for the client to close (bounded), close
        kReset,  // close with SO_LINGER 0, so the client sees a reset
        kHold,   // keep the connection open until the client closes or the server stops
    };
    // False: act right after accept without reading anything first (only meaningful as the
    // server's default, since routing needs the request).
    bool read_request = true;
    std::vector<ReplyPiece> pieces;
    End end = End::kClose;

    // Writes `text` in one piece, then closes.
    static Script Reply(const std::string& text);
    // Writes the pieces in order, pausing `pause_ms` before every piece after the first.
    static Script Split(const std::vector<std::string>& pieces, int pause_ms);
    // Writes the pieces, each after its own pause.
    static Script Steps(const std::vector<ReplyPiece>& pieces);
    // Closes at once after accept, before reading.
    static Script CloseAtOnce();
    // Reads the request, then closes without answering.
    static Script CloseAfterRequest();
    // Reads the request, writes `partial` (meant to lack the header end), then closes.
    static Script PartialThenClose(const std::string& partial);
    // Reads the request and never answers; holds the connection until the client closes.
    static Script NeverAnswer();
    // Reads the request, then resets the connection.
    static Script Reset();
    // Resets at once after accept, before reading.
    static Script ResetAtOnce();

    // After the pieces, keep the connection open instead of closing it.
    Script& ThenHold();
    // After the pieces, reset the connection instead of closing it.
    Script& ThenReset();
};

// One request as received on one connection.
struct RecordedRequest {
    // Exactly the bytes received before the server answered: up to and including the first
    // "\r\n\r\n" and a body announced by Content-Length; or what came before the client
    // closed, the read time-out, or, for scripts that do not read, the close.
    std::string bytes;
    int connection;    // accept order, from 0
    std::string host;  // HostOfRequest(bytes)
};

// The host a request is meant for, lower case and without port: the Host header's value, or
// else the host of an absolute URL in the request line ("GET http://host/ HTTP/1.0").
std::string HostOfRequest(const std::string& request);

// A complete HTTP reply with Content-Length and "Connection: close":
// "HTTP/1.1 " + status + "\r\n...\r\n\r\n" + body.
std::string HttpReply(const std::string& status, const std::string& body);

class FakeTcpServer {
public:
    // Listens on `address`: 127.0.0.0/8, or for IPv6 "::1" or a unique-local address that the
    // test gave a link of its namespace (IPv6 only, so that 127.0.0.1 may serve the same port).
    explicit FakeTcpServer(int port = 80, const std::string& address = "127.0.0.1");
    ~FakeTcpServer();
    FakeTcpServer(const FakeTcpServer&) = delete;
    FakeTcpServer& operator=(const FakeTcpServer&) = delete;

    // Listens on the address and port. False with a reason when they cannot be bound.
    bool Start(std::string* why = nullptr);
    // Stops listening (a connection attempt is then refused), ends every open connection and
    // joins all threads. The records stay; Start may be called again.
    void Stop();
    bool Listening() const;
    int Port() const { return m_port; }

    // Choice of the script for a connection, first match wins: the router; a RouteOnce entry
    // for the request's host (used once, oldest first); a Route for the host; the default.
    // A default that does not read the request applies to every connection.
    void SetDefault(const Script& script);
    void Route(const std::string& host, const Script& script);
    void RouteOnce(const std::string& host, const Script& script);
    void SetRouter(std::function<Script(const std::string& request)> router);
    void ClearRoutes();

    // Bound of the request read (default 3000 ms) and of holding or draining a connection
    // (default 30000 ms).
    void SetReadTimeout(int ms);
    void SetHoldLimit(int ms);

    std::vector<RecordedRequest> Records() const;
    std::vector<std::string> Requests() const;
    std::vector<std::string> RequestsContaining(const std::string& part) const;
    std::vector<std::string> RequestsForHost(const std::string& host) const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t count, int timeout_ms) const;
    void ClearRequests();

    // Connections accepted, and connections the server has finished with (after the client
    // closed, for scripts that wait for that).
    size_t ConnectionCount() const;
    bool WaitForConnections(size_t count, int timeout_ms) const;
    size_t FinishedConnectionCount() const;
    bool WaitForFinishedConnections(size_t count, int timeout_ms) const;

private:
    void AcceptLoop();
    void Serve(int fd, int connection);
    Script ChooseScript(const std::string& request);
    // 1 readable, 0 time-out, -1 the server stops.
    int WaitReadable(int fd, int timeout_ms) const;
    bool Pause(int ms) const;
    std::string ReadRequest(int fd, int timeout_ms);
    void Drain(int fd, std::string* bytes, int limit_ms);
    void Record(const std::string& bytes, int connection);
    void Finish(int fd);
    bool WaitCount(const std::function<size_t()>& count, size_t want, int timeout_ms) const;

    const int m_port;
    const std::string m_address;
    int m_listen = -1;
    int m_wake = -1;
    std::thread m_acceptor;
    std::list<std::thread> m_workers;
    std::atomic<int> m_readTimeoutMs{3000};
    std::atomic<int> m_holdLimitMs{30000};

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    Script m_default;
    std::vector<std::pair<std::string, Script>> m_routes;
    std::vector<std::pair<std::string, Script>> m_onceRoutes;
    std::function<Script(const std::string&)> m_router;
    std::vector<RecordedRequest> m_records;
    size_t m_connections = 0;
    size_t m_finished = 0;
};

// One datagram as received.
struct Datagram {
    std::string bytes;
    std::string peer_ip;
    uint16_t peer_port;
};

// One datagram the UDP server sends in answer: after `pause_ms`, to the sender of the
// datagram answered. From the server's own socket, or, with `from_server` false, from a
// socket of its own bound to `from_ip`:`from_port` (0: any port).
struct UdpAnswer {
    std::string bytes;
    int pause_ms = 0;
    bool from_server = true;
    std::string from_ip = "127.0.0.1";
    uint16_t from_port = 0;
};

class FakeUdpServer {
public:
    explicit FakeUdpServer(int port = 5309);
    ~FakeUdpServer();
    FakeUdpServer(const FakeUdpServer&) = delete;
    FakeUdpServer& operator=(const FakeUdpServer&) = delete;

    bool Start(std::string* why = nullptr);
    void Stop();
    int Port() const { return m_port; }

    // Answers to every datagram (none by default). A responder chooses per datagram.
    void SetAnswers(const std::vector<UdpAnswer>& answers);
    void SetResponder(std::function<std::vector<UdpAnswer>(const Datagram&)> responder);

    std::vector<Datagram> Datagrams() const;
    size_t DatagramCount() const;
    bool WaitForDatagrams(size_t count, int timeout_ms) const;
    void ClearDatagrams();

private:
    void Loop();
    void Answer(const Datagram& from, const std::vector<UdpAnswer>& answers);

    const int m_port;
    int m_socket = -1;
    int m_wake = -1;
    std::thread m_thread;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::function<std::vector<UdpAnswer>(const Datagram&)> m_responder;
    std::vector<Datagram> m_datagrams;
};

// Sends one datagram to 127.0.0.1:`to_port` from a fresh socket bound to `from_ip`:`from_port`
// (0: any port). Only loopback sources and targets are accepted.
bool SendDatagram(uint16_t to_port, const std::string& bytes,
                  const std::string& from_ip = "127.0.0.1", uint16_t from_port = 0,
                  std::string* why = nullptr);

#endif
