// SPDX-License-Identifier: Apache-2.0
#include "tls_server.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "netns.h"
#include "wait_for.h"

// Runs the outside programs the TLS tests need and keeps their files in folders the caller names.
// The openssl command line makes the keys and certificates, nginx ends TLS on loopback and passes
// the plain stream to a backend port, and tcpdump records the loopback traffic. Certificates come
// first, since a server's start takes the folder and the base name of a .crt and .key pair in it.
// Programs go through one spawn helper and are reaped by waiting with a bound, and failures come
// back as false with a text in `why`.
extern char** environ;

namespace {

const char kStreamModule[] = "/usr/lib/nginx/modules/ngx_stream_module.so";

// Lets a caller leave with its message in one statement; `why` may be null when nobody wants the
// text.
bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
}

// The file's bytes; "" when it cannot be read.
std::string ReadFile(const std::string& path) {
    std::string bytes;
    // The result can be ignored because a failed read leaves the string empty.
    ReadFileBytes(path, bytes);
    return bytes;
}

// Waits for `pid` to end; its exit status, or -1 when it is still running at the bound.
int WaitExit(pid_t pid, int timeout_ms) {
    // The value is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS. It also
    // stays -1 when waitpid itself fails, for instance because the child was already reaped.
    int status = -1;
    bool ended = WaitFor(
        [&] {
            int s = 0;
            pid_t r = waitpid(pid, &s, WNOHANG);
            if (r == pid) status = s;
            // An error from waitpid ends the wait at once, since asking again would not bring the
            // child back.
            return r == pid || r < 0;
        },
        timeout_ms);
    return ended ? status : -1;
}

// Ends a child this process started: `signo`, then SIGKILL when it is slow.
void EndChild(pid_t& pid, int signo) {
    // A pid of 0 or -1 must not reach kill, which would signal the whole process group or every
    // process it may signal.
    if (pid <= 0) return;
    kill(pid, signo);
    if (WaitExit(pid, 5000) == -1) {
        kill(pid, SIGKILL);
        WaitExit(pid, 5000);
    }
    // The caller's variable is cleared, so a second call does nothing and cannot hit a later
    // process that got the same number.
    pid = -1;
}

// A full connect on IPv4 loopback is the test of readiness; the connection is closed again without
// a byte sent.
bool PortAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Tells an unreadable file (false, `bytes` untouched) from an empty one (true, `bytes` empty).
bool ReadFileBytes(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    // Inserting an empty file's buffer sets the failbit of `out`, but str() still gives "", so an
    // empty file counts as read.
    out << in.rdbuf();
    bytes = out.str();
    return true;
}

// Replaces what the file held. If the open fails, the stream is already in error, the write does
// nothing and the result is false.
bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// Starts a program without waiting for it. The first argument must be its path, as posix_spawn
// does not search PATH. The caller owns the child and has to reap it, with WaitExit or EndChild.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    // The pointers lead into `argv`, which outlives the call; the cast only meets the signature of
    // posix_spawn.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no input behind it, a program that asks a question reads an end of file instead of
    // waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending lets several runs share one log, as the openssl steps do.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Has to follow the open of descriptor 1, because it makes stderr a copy of what stdout is by
    // then.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number, so any value but 0 means that no child has to be
    // reaped.
    return rc == 0 ? pid : -1;
}

// Runs a program to its end and succeeds only on exit code 0; an end by a signal counts as
// failure.
bool RunProgram(const std::vector<std::string>& argv, const std::string& log, int timeout_ms,
                std::string* why) {
    pid_t pid = Spawn(argv, log);
    if (pid < 0) return Fail(why, "cannot start " + argv[0]);
    int status = WaitExit(pid, timeout_ms);
    if (status == -1) {
        // The child is killed and reaped before the return, so a program that hangs leaves no
        // process behind.
        EndChild(pid, SIGKILL);
        return Fail(why, argv[0] + " did not finish in time");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The text is the whole log, so with a shared log it also holds the output of earlier
        // runs.
        return Fail(why, argv[0] + " failed: " + ReadFile(log));
    }
    return true;
}

// The order of the candidates is the order of preference; "" means that none can be executed.
std::string FindProgram(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
        if (access(c.c_str(), X_OK) == 0) return c;
    }
    return "";
}

TempDir::TempDir() {
    char path[] = "/tmp/ddns-tls-XXXXXX";
    // mkdtemp fills in the X's in place. If it fails, the path stays empty, and the destructor
    // then removes nothing.
    if (mkdtemp(path) != nullptr) m_path = path;
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::string why;
    // A failed removal is ignored, since a destructor has no way to report it.
    RunProgram({"/bin/rm", "-rf", m_path}, "/dev/null", 10000, &why);
}

// Writes two CAs and four server certificates with their keys into `dir`, which must exist. It
// stops at the first openssl run that fails, whose output is then in `why`.
bool MakeTestCertificates(const std::string& dir, std::string* why) {
    const std::string openssl = FindProgram({"/usr/bin/openssl"});
    if (openssl.empty()) return Fail(why, "openssl is not installed");
    std::string names;
    // Builds one subjectAltName list, such as "DNS:a,DNS:b", so a single certificate fits all the
    // test names.
    for (const std::string& n : TestHostNames()) names += (names.empty() ? "DNS:" : ",DNS:") + n;
    const std::string config = dir + "/openssl.cnf";
    if (!WriteFileBytes(config,
                        "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                        "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                        "keyUsage = critical,keyCertSign,cRLSign\n"
                        "subjectKeyIdentifier = hash\n"
                        "[server]\nbasicConstraints = CA:FALSE\n"
                        "keyUsage = critical,digitalSignature\n"
                        "extendedKeyUsage = serverAuth\nsubjectAltName = " +
                            names +
                            "\n"
                            "[wrong]\nbasicConstraints = CA:FALSE\n"
                            "keyUsage = critical,digitalSignature\n"
                            "extendedKeyUsage = serverAuth\n"
                            "subjectAltName = DNS:other.example.net\n")) {
        return Fail(why, "cannot write " + config);
    }
    const std::string log = dir + "/openssl.log";
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                             "-nodes"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), openssl);
        return RunProgram(args, log, 30000, why);
    };
    auto withKey = [&](std::vector<std::string> args) {
        // The key options go in behind the subcommand "req", which openssl needs as its first
        // argument.
        args.insert(args.begin() + 1, newKey.begin(), newKey.end());
        return run(args);
    };
    // The second CA exists so that a certificate can be well formed and yet come from an issuer
    // the first CA does not vouch for.
    for (const char* ca : {"ca", "other-ca"}) {
        const std::string base = dir + "/" + ca;
        if (!withKey({"req", "-x509", "-config", config, "-extensions", "ca", "-subj",
                      std::string("/CN=DDNS test ") + ca, "-days", "2", "-keyout", base + ".key",
                      "-out", base + ".crt"})) {
            return false;
        }
    }
    struct Server {
        const char* name;
        const char* ca;
        const char* days;
        const char* section;
        const char* subject;
    };
    // Each row after the first differs from it in one way a client must notice: the issuer, an end
    // of validity one day in the past, or a subject and alternative name for another host.
    const Server servers[] = {
        {"good", "ca", "2", "server", "/CN=ddns test server"},
        {"foreign", "other-ca", "2", "server", "/CN=ddns test server"},
        {"expired", "ca", "-1", "server", "/CN=ddns test server"},
        {"wrongname", "ca", "2", "wrong", "/CN=other.example.net"},
    };
    // Raised before each use, so the serials run from 101 to 104. Giving them outright spares
    // openssl a serial file.
    int serial = 100;
    for (const Server& s : servers) {
        const std::string base = dir + "/" + s.name;
        const std::string ca = dir + "/" + s.ca;
        // The request makes the key and carries the subject; the signing step then adds the
        // extensions from the config's section.
        if (!withKey({"req", "-new", "-config", config, "-subj", s.subject, "-keyout",
                      base + ".key", "-out", base + ".csr"}) ||
            !run({"x509", "-req", "-in", base + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
                  "-set_serial", std::to_string(++serial), "-days", s.days, "-extfile", config,
                  "-extensions", s.section, "-out", base + ".crt"})) {
            return false;
        }
    }
    return true;
}

// Makes a root, a line of intermediates and a server certificate as the plan asks, and leaves
// server.crt and server.key ready for a TLS server. Each certificate is signed with the key of the
// one made before it.
bool MakeChain(const std::string& dir, const ChainPlan& plan, std::string* why) {
    const std::string openssl = FindProgram({"/usr/bin/openssl"});
    if (openssl.empty()) return Fail(why, "openssl is not installed");
    std::string names;
    for (const std::string& n : TestHostNames()) names += (names.empty() ? "DNS:" : ",DNS:") + n;
    // 1.3.6.1.4.1.32473 is the private enterprise number set aside for documentation.
    const std::string padding =
        plan.padding == 0
            ? std::string()
            : "1.3.6.1.4.1.32473.1 = ASN1:UTF8String:" + std::string(plan.padding, 'x') + "\n";
    const std::string config = dir + "/openssl.cnf";
    if (!WriteFileBytes(config,
                        "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                        "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                        "keyUsage = critical,keyCertSign,cRLSign\n"
                        "[server]\nbasicConstraints = CA:FALSE\n"
                        "keyUsage = critical,digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage = serverAuth\nsubjectAltName = " +
                            names + "\n" + padding)) {
        return Fail(why, "cannot write " + config);
    }
    const std::string log = dir + "/openssl.log";
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), openssl);
        return RunProgram(args, log, 60000, why);
    };
    // The arguments that give certificate `name` its key, and the key's file.
    auto keyArgs = [&](const std::vector<std::string>& key, const std::string& name,
                       std::string* file) {
        // A key given as "-key" and a file is used as it is, so a plan can reuse keys that are
        // slow to make; other options create a new key file.
        if (key.size() == 2 && key[0] == "-key") {
            *file = key[1];
            return key;
        }
        *file = dir + "/" + name + ".key";
        std::vector<std::string> args = key;
        args.insert(args.end(), {"-nodes", "-keyout", *file});
        return args;
    };
    // Certificate `name` for `key`, signed by `issuer` (whose key is `issuerKey`) with the
    // extensions of `section`.
    auto issue = [&](const std::string& name, const std::vector<std::string>& key,
                     const std::string& subject, const std::string& issuer,
                     const std::string& issuerKey, const char* section, int serial,
                     std::string* keyFile) {
        std::vector<std::string> req = {"req", "-new", "-config", config, "-subj", subject,
                                        "-out", dir + "/" + name + ".csr"};
        // Also sets `keyFile`, which the caller needs to sign the next certificate.
        const std::vector<std::string> k = keyArgs(key, name, keyFile);
        req.insert(req.end(), k.begin(), k.end());
        // The signing runs only if the request was made, so `why` keeps the message of the first
        // failure.
        return run(req) && run({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA",
                                dir + "/" + issuer + ".crt", "-CAkey", issuerKey, "-set_serial",
                                std::to_string(serial), "-days", "2", "-extfile", config,
                                "-extensions", section, "-out", dir + "/" + name + ".crt"});
    };
    std::string issuerKey;
    std::vector<std::string> root = {"req", "-x509", "-config", config, "-extensions", "ca",
                                     "-subj", "/CN=chain root", "-days", "2", "-out",
                                     dir + "/root.crt"};
    // Sets `issuerKey` to the root's key file, with which the next certificate is signed.
    const std::vector<std::string> rootKey = keyArgs(plan.rootKey, "root", &issuerKey);
    root.insert(root.end(), rootKey.begin(), rootKey.end());
    if (!run(root)) return false;
    std::string issuer = "root";
    std::string chain;
    // The root is serial 1.
    int serial = 1;
    for (const std::vector<std::string>& key : plan.intermediateKeys) {
        // Taken before the serial is raised: the first intermediate is inter1 with serial 2, the
        // second inter2 with serial 3, and the server then gets 4.
        const std::string depth = std::to_string(serial);
        const std::string name = "inter" + depth;
        std::string keyFile;
        ++serial;
        if (!issue(name, key, "/CN=chain intermediate " + depth, issuer, issuerKey, "ca", serial,
                   &keyFile)) {
            return false;
        }
        // Each new intermediate goes in front, because a TLS server sends the issuer of its own
        // certificate first: inter2, then inter1. The root is left out, as the client has to hold
        // it itself.
        chain = ReadFile(dir + "/" + name + ".crt") + chain;
        issuer = name;
        issuerKey = keyFile;
    }
    std::string serverKey;
    if (!issue("server", plan.serverKey, "/CN=chain server", issuer, issuerKey, "server",
               serial + 1, &serverKey)) {
        return false;
    }
    // A reused key lies elsewhere, but the server's configuration looks for the key beside the
    // certificate under the same base name.
    if (serverKey != dir + "/server.key") {
        if (!WriteFileBytes(dir + "/server.key", ReadFile(serverKey))) {
            return Fail(why, "cannot copy a key");
        }
    }
    // The argument reads the old server.crt before the call truncates it, so the file ends up as
    // the server's certificate followed by the chain.
    if (!WriteFileBytes(dir + "/server.crt", ReadFile(dir + "/server.crt") + chain)) {
        return Fail(why, "cannot write " + dir + "/server.crt");
    }
    return true;
}

// Counts the DER bytes of all certificates in a PEM file without decoding them; other blocks such
// as keys do not count, and an unreadable file gives 0.
size_t CertificateBytes(const std::string& path) {
    std::istringstream in(ReadFile(path));
    std::string line;
    size_t symbols = 0;  // Base64 symbols, '=' included: four for every three bytes
    size_t pads = 0;     // '=', each one byte fewer
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "-----") == 0) {
            // Any dashed line decides anew: a certificate's BEGIN line switches counting on, its
            // END line or the start of a key switches it off.
            inside = line.find("BEGIN CERTIFICATE") != std::string::npos;
            continue;
        }
        if (!inside) continue;
        for (char c : line) {
            if (isspace(static_cast<unsigned char>(c))) continue;
            ++symbols;
            if (c == '=') ++pads;
        }
    }
    // For example, 8 symbols with one '=' are 8 / 4 * 3 - 1 = 5 bytes. The sum holds over several
    // certificates because each is padded to a multiple of four.
    return symbols / 4 * 3 - pads;
}

NginxTls::~NginxTls() { Stop(); }

bool NginxTls::Available(std::string* why) {
    if (FindProgram({"/usr/sbin/nginx"}).empty()) return Fail(why, "nginx is not installed");
    return true;
}

// Writes a configuration, starts nginx and returns once the port accepts connections. `cert` is a
// base name in `dir`, and a server this object already runs is stopped first.
bool NginxTls::Start(const std::string& dir, const std::string& cert, int backendPort,
                     std::string* why, int listenPort) {
    Stop();
    if (!Available(why)) return false;
    // Its own files in a folder of its own, so that two servers may share the certificates.
    m_dir = dir + "/nginx-" + std::to_string(listenPort);
    // A folder left by an earlier start on the same port is used again.
    if (mkdir(m_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Fail(why, "cannot make " + m_dir + ": " + strerror(errno));
    }
    std::string conf;
    // Debian builds the stream module as a module of its own.
    if (access(kStreamModule, R_OK) == 0)
        conf += std::string("load_module ") + kStreamModule + ";\n";
    // Without daemon and master, the spawned process is the one that serves, so m_pid is right for
    // both signals and waitpid.
    conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    conf += "pid " + m_dir + "/nginx.pid;\nerror_log " + m_dir + "/error.log info;\n";
    conf += "events { worker_connections 64; }\n";
    conf += "stream {\n";
    conf += "  log_format tls '$ssl_protocol $ssl_server_name $ssl_session_reused "
            "$bytes_received';\n";
    // The address has a log of its own, so the lines of the access log keep their four fields.
    conf += "  log_format addr '$server_addr';\n";
    conf += "  access_log " + m_dir + "/access.log tls;\n";
    conf += "  access_log " + m_dir + "/addresses.log addr;\n";
    const std::string port = std::to_string(listenPort);
    conf += "  server {\n    listen 127.0.0.1:" + port + " ssl;\n";
    conf += "    listen [::1]:" + port + " ssl;\n";
    conf += "    ssl_certificate " + dir + "/" + cert + ".crt;\n";
    conf += "    ssl_certificate_key " + dir + "/" + cert + ".key;\n";
    conf += "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    // An existing key file is kept, so a restarted server or a second one with the same file can
    // open the tickets of the first.
    if (!m_ticketKey.empty()) {
        if (access(m_ticketKey.c_str(), R_OK) != 0) {
            // nginx accepts ticket key files of 48 or 80 bytes.
            std::string key(80, '\0');
            std::ifstream random("/dev/urandom", std::ios::binary);
            if (!random.read(&key[0], static_cast<std::streamsize>(key.size())) ||
                !WriteFileBytes(m_ticketKey, key)) {
                return Fail(why, "cannot make " + m_ticketKey);
            }
        }
        conf += "    ssl_session_ticket_key " + m_ticketKey + ";\n";
    }
    // Session ids need the shared cache with tickets off; with neither branch taken, nginx's own
    // defaults hold.
    if (m_resumption == Resumption::kSessionIds) {
        conf += "    ssl_session_tickets off;\n    ssl_session_cache shared:ids:1m;\n";
    } else if (m_resumption == Resumption::kNone) {
        conf += "    ssl_session_tickets off;\n    ssl_session_cache off;\n";
    }
    conf += "    proxy_pass 127.0.0.1:" + std::to_string(backendPort) + ";\n  }\n}\n";
    const std::string path = m_dir + "/nginx.conf";
    if (!WriteFileBytes(path, conf)) return Fail(why, "cannot write " + path);
    // Removed before the start, so that the logs tell only of connections to this run.
    unlink((m_dir + "/access.log").c_str());
    unlink((m_dir + "/addresses.log").c_str());
    const std::string log = m_dir + "/nginx.out";
    // The -e option sends errors to this folder even before nginx has read the error_log line of
    // its configuration.
    m_pid = Spawn({"/usr/sbin/nginx", "-e", m_dir + "/error.log", "-p", m_dir, "-c", path}, log);
    if (m_pid < 0) return Fail(why, "cannot start nginx");
    bool exited = false;
    bool up = WaitFor(
        [&] {
            int status = 0;
            // Notices a start that failed, such as on a bad configuration, without waiting out the
            // bound. It also reaps the child.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) exited = true;
            return exited || PortAccepts(listenPort);
        },
        10000);
    if (!up || exited) {
        // The child is already reaped here, so its number must not be signalled any more.
        // Otherwise nginx still runs without accepting, and Stop ends it.
        if (exited) m_pid = -1;
        Stop();
        return Fail(why, "nginx did not start: " + ReadFile(log) + ReadFile(m_dir + "/error.log"));
    }
    return true;
}

// May be called when nothing runs. The log files stay, so they can still be read afterwards.
void NginxTls::Stop() { EndChild(m_pid, SIGTERM); }

std::vector<std::string> NginxTls::AccessLog() const { return LogLines(m_dir + "/access.log"); }

std::vector<std::string> NginxTls::ServerAddresses() const {
    return LogLines(m_dir + "/addresses.log");
}

// A log that does not exist yet gives no lines, the same as an empty one.
std::vector<std::string> NginxTls::LogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Ends a capture that Finish did not end; its file no longer matters, so there is no need for a
// gentle signal.
LoopbackCapture::~LoopbackCapture() { EndChild(m_pid, SIGKILL); }

bool LoopbackCapture::Available(std::string* why) {
    if (FindProgram({"/usr/bin/tcpdump", "/usr/sbin/tcpdump"}).empty()) {
        return Fail(why, "tcpdump is not installed");
    }
    return true;
}

// Returns only once tcpdump is listening, so traffic sent afterwards is in the capture. The filter
// is passed as one argument, in tcpdump's own syntax.
bool LoopbackCapture::Start(const std::string& file, const std::string& filter, std::string* why) {
    const std::string tcpdump = FindProgram({"/usr/bin/tcpdump", "/usr/sbin/tcpdump"});
    if (tcpdump.empty()) return Fail(why, "tcpdump is not installed");
    m_file = file;
    const std::string log = file + ".log";
    m_pid =
        // Immediate mode: packets reach the file as they pass, not when a kernel buffer block
        // is handed over, which a stop would cut off.
        Spawn({tcpdump, "-i", "lo", "-n", "-U", "--immediate-mode", "-s", "0", "-Z", "root", "-w",
               file, filter},
              log);
    if (m_pid < 0) return Fail(why, "cannot start tcpdump");
    // tcpdump prints this line on stderr, which Spawn sends to the log, when it has opened the
    // interface.
    if (!WaitFor([&] { return ReadFile(log).find("listening on") != std::string::npos; }, 10000)) {
        EndChild(m_pid, SIGKILL);
        return Fail(why, "tcpdump did not start: " + ReadFile(log));
    }
    return true;
}

// Waits until the file holds all the expected texts, then ends the capture and returns its raw
// bytes. Running out of time is not reported: the caller sees it by the text that is missing.
std::string LoopbackCapture::Finish(const std::vector<std::string>& expected, int waitMs) {
    WaitFor(
        [&] {
            const std::string bytes = ReadFile(m_file);
            for (const std::string& e : expected) {
                // The search goes over the raw capture, so a text split between two packets is not
                // found, as headers lie between its halves.
                if (bytes.find(e) == std::string::npos) return false;
            }
            return true;
        },
        waitMs);
    // On SIGINT tcpdump writes out what it holds and closes the file, so the file is read again
    // only after its end.
    EndChild(m_pid, SIGINT);
    return ReadFile(m_file);
}
