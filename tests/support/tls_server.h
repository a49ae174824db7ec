// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_TLS_SERVER_H
#define TEST_TLS_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

// HTTPS for network tests: a certificate authority and server certificates made at test time
// with openssl, and a real nginx on 127.0.0.1:443 (and [::1]:443) that terminates TLS and hands
// the plain bytes to a fake server, which records them exactly. The machine's own programs
// (nginx, openssl, tcpdump) run as they are, also beside an emulated test.

// Runs `argv` (argv[0] a program path) with its output in `log`; true when it exits with 0
// within `timeout_ms`.
bool RunProgram(const std::vector<std::string>& argv, const std::string& log, int timeout_ms,
                std::string* why = nullptr);

// The first of `candidates` that exists and is executable; "" when none is.
std::string FindProgram(const std::vector<std::string>& candidates);

// The bytes of the file at `path`; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
// Writes `bytes` as the whole file at `path`; false when that fails.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// A made-up temporary folder, removed with its contents by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Certificates in a folder: "ca.crt" (the trusted authority), "other-ca.crt"; and the server
// pairs "<name>.crt"/"<name>.key" for
//   good      every name the private hosts file maps, signed by ca;
//   foreign   the same names, signed by other-ca;
//   expired   the same names, signed by ca, valid until yesterday;
//   wrongname only "other.example.net", signed by ca.
bool MakeTestCertificates(const std::string& dir, std::string* why = nullptr);

// Starts `argv` with standard output and error appended to `log`; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log);

// A chain as providers' servers send it, made in a folder for every name the private hosts
// file maps: the authority "root.crt" (to trust), the intermediates below it, and the server
// pair "server.crt" (the server's certificate, then the intermediates from the one that signed
// it up, as nginx sends them) and "server.key". A key is openssl's -newkey arguments (made and
// written beside its certificate as "<name>.key": "root", "inter1" below it, ...) or
// {"-key", FILE}: a certificate's size depends on its key's size, not on the key, and an
// RSA-4096 key takes seconds to make.
struct ChainPlan {
    std::vector<std::string> rootKey;
    std::vector<std::vector<std::string>> intermediateKeys;  // from the root down
    std::vector<std::string> serverKey;
    // Bytes of an extension that verifiers skip (non-critical, private number), which make the
    // server's certificate larger.
    size_t padding = 0;
};
bool MakeChain(const std::string& dir, const ChainPlan& plan, std::string* why = nullptr);

// The DER bytes of the certificates in the PEM file `path` (what a Certificate message of its
// chain carries, without the message's length fields).
size_t CertificateBytes(const std::string& path);

class NginxTls {
public:
    NginxTls() = default;
    ~NginxTls();
    NginxTls(const NginxTls&) = delete;
    NginxTls& operator=(const NginxTls&) = delete;

    // How the server lets a client resume a session (applies from the next Start).
    enum class Resumption {
        kTickets,     // nginx's default: tickets, no cache of session IDs
        kSessionIds,  // no tickets; session IDs from a cache
        kNone,        // neither: every handshake is a full one
    };
    void SetResumption(Resumption r) { m_resumption = r; }
    // Tickets sealed with the key in `path` (80 bytes, made when missing), so that they stay
    // valid when the server is started again; "": a new key for every start.
    void SetTicketKeyFile(const std::string& path) { m_ticketKey = path; }
    // Whether nginx (with its stream module) is on this machine.
    static bool Available(std::string* why = nullptr);
    // Serves TLS on 127.0.0.1 and [::1] at `listenPort` with `dir`/`cert`.crt and .key,
    // passing the plain stream to 127.0.0.1:`backendPort`; returns once the port accepts
    // connections. Its own files go to `dir`/nginx-`listenPort`.
    bool Start(const std::string& dir, const std::string& cert, int backendPort,
               std::string* why = nullptr, int listenPort = 443);
    void Stop();
    // One line per connection: "<protocol> <server name> <r: resumed, .: full> <bytes from
    // client>".
    std::vector<std::string> AccessLog() const;
    // One line per connection, in the same order: the address it came to, "127.0.0.1" or "::1".
    std::vector<std::string> ServerAddresses() const;

private:
    static std::vector<std::string> LogLines(const std::string& path);

    pid_t m_pid = -1;
    std::string m_dir;
    Resumption m_resumption = Resumption::kTickets;
    std::string m_ticketKey;
};

// tcpdump writing what passes on "lo" (matching `filter`) to a file.
class LoopbackCapture {
public:
    LoopbackCapture() = default;
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    static bool Available(std::string* why = nullptr);
    // Returns once tcpdump captures.
    bool Start(const std::string& file, const std::string& filter, std::string* why = nullptr);
    // Awaits (up to `waitMs`) a capture that holds every one of `expected`, then stops tcpdump
    // and returns the capture file's bytes.
    std::string Finish(const std::vector<std::string>& expected = {}, int waitMs = 10000);

private:
    pid_t m_pid = -1;
    std::string m_file;
};

#endif
