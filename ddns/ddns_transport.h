// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_TRANSPORT_H
#define DDNS_TRANSPORT_H

// Internal: the byte stream of one exchange over a TCP socket, plain or TLS. The base's
// connect, send and receive go through it, so the workers and the providers never learn which
// transport serves them: a client started with DDNS_OPTION_TLS gets TLS for every exchange,
// and never falls back to plain HTTP.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <string>

class BaseDdns;
class TlsSessions;
struct ddns_tls_module_t;

// What opening a stream needs of the client it serves; the transport reads nothing else of it.
struct ExchangeArgs {
    const std::atomic<bool>* run;  // the client's run flag: a handshake ends once it drops
    const char* caFile;            // the trust file of the options; "" for the system's bundle
    bool* tlsFail;                 // set when the TLS handshake or the certificate check fails
    TlsSessions* sessions;         // the sessions this start's TLS exchanges may resume
};

class Transport {
public:
    virtual ~Transport() {}
    // Opens the stream over the socket, connected to `host`, within `timeoutMs` counted from
    // `start` (a tick). 1 ready; 0 not (logged), and nothing was sent.
    virtual int Connect(const ExchangeArgs& args, const std::string& host, uint32_t start,
                        int timeoutMs) = 0;
    // As send() and recv(): bytes moved (recv: 0 when the peer closed), or -1 with errno
    // (EAGAIN: nothing could move yet).
    virtual ssize_t Send(const char* buf, size_t len) = 0;
    virtual ssize_t Recv(char* buf, size_t size) = 0;
    // Whether bytes wait beyond the socket, so that a poll of it would not see them.
    virtual bool Pending() = 0;
    // Ends the stream; `orderly` lets it say goodbye on the socket first. The socket stays.
    virtual void Close(bool orderly) = 0;
};

// The TLS sessions a client's exchanges may resume, in memory only: the module's store, made
// with the client's first TLS exchange, wiped and freed when its worker ends (Stop) and with
// the client. Only the worker touches it.
class TlsSessions {
public:
    TlsSessions() = default;
    ~TlsSessions() { Wipe(); }
    TlsSessions(const TlsSessions&) = delete;
    TlsSessions& operator=(const TlsSessions&) = delete;
    void Wipe();
    // The store of `module`, made on first use; null without memory or when the module
    // resumes no session.
    void* Store(const ddns_tls_module_t* module);

private:
    const ddns_tls_module_t* m_module = nullptr;
    void* m_store = nullptr;
};

// The port an exchange that the design sends to `plainPort` connects to: `ownPort` when it is
// not 0 (a port the server serves both plain and TLS on, as a custom provider names it), else
// 443 with TLS and `plainPort` without. Also forgets what an earlier connect of the client
// left.
int BeginExchange(BaseDdns* client, int plainPort, int ownPort = 0);
// After the TCP connect of `fd`: the client's transport opens its stream (see Transport).
int OpenExchange(BaseDdns* client, const ExchangeArgs& args, int fd, const std::string& host,
                 uint32_t start, int timeoutMs);
// The stream of `fd` (plain for a socket the base did not connect).
ssize_t ExchangeSend(BaseDdns* client, int fd, const char* buf, size_t len);
ssize_t ExchangeRecv(BaseDdns* client, int fd, char* buf, size_t size);
bool ExchangePending(BaseDdns* client, int fd);
// Ends the stream of `fd` and closes the socket.
void CloseExchange(BaseDdns* client, int fd);
// Whether the client's exchanges go over TLS.
bool ExchangeUsesTls(const BaseDdns* client);
// The ddns_result_e of a connect that failed: RESOLVE, TLS or CONNECT.
int ConnectFailureResult(const BaseDdns* client);

// Loads the TLS module on first use; true when it is there. `why` says what is missing.
bool TlsAvailable(std::string* why);
// Whether `path` is a regular file holding an ELF shared object for the machine this code
// runs on, with every loaded segment inside the file: what dlopen may map without the process
// dying on a cut-short file. `why` gets the path and the reason when not.
bool ModuleFileFits(const std::string& path, std::string* why);

#endif
