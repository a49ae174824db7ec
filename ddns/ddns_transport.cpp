// SPDX-License-Identifier: Apache-2.0
#include "ddns_transport.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>

#include "PFHelper.h"
#include "client_state.h"
#include "pf_log.h"
#include "tls_module.h"

#ifndef DDNS_TLS_MODULE_FILE
#define DDNS_TLS_MODULE_FILE "libddns_tls.so.1"
#endif

namespace {

const char kFile[] = "ddns_transport";
const char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
const int kTlsPort = 443;
// How often a handshake that waits looks at the run flag.
const int kRunCheckMs = 250;

class PlainTransport : public Transport {
public:
    explicit PlainTransport(int fd) : m_fd(fd) {}
    int Connect(const ExchangeArgs&, const std::string&, uint32_t, int) override { return 1; }
    ssize_t Send(const char* buf, size_t len) override {
        // No SIGPIPE: a peer that has gone must fail the send, not end the process.
        return send(m_fd, buf, len, MSG_NOSIGNAL);
    }
    ssize_t Recv(char* buf, size_t size) override { return recv(m_fd, buf, size, 0); }
    bool Pending() override { return false; }
    void Close(bool) override {}

private:
    int m_fd;
};

// The ELF records of the machine this code is built for.
using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

// Reads exactly `size` bytes at `offset`; false when the file ends before them.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, static_cast<char*>(buf) + done, size - done,
                          static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The ELF header of the object that holds this code, as it is mapped: the machine the module
// must be built for.
const Ehdr* OwnHeader() {
    Dl_info info;
    memset(&info, 0, sizeof(info));
    if (dladdr(reinterpret_cast<void*>(&OwnHeader), &info) == 0 || info.dli_fbase == nullptr) {
        return nullptr;
    }
    const Ehdr* own = static_cast<const Ehdr*>(info.dli_fbase);
    return memcmp(own->e_ident, ELFMAG, SELFMAG) == 0 ? own : nullptr;
}

// The module's file as dlopen would map it, checked on an open descriptor.
bool ModuleFileFitsFd(int fd, std::string* reason) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *reason = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const Ehdr* own = OwnHeader();
    Ehdr eh;
    if (own == nullptr) {
        *reason = "the library's own ELF header is not mapped";
        return false;
    }
    if (!ReadAt(fd, 0, &eh, sizeof(eh))) {
        *reason = "shorter than an ELF header";
        return false;
    }
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        *reason = "not an ELF file";
        return false;
    }
    if (eh.e_ident[EI_CLASS] != own->e_ident[EI_CLASS] ||
        eh.e_ident[EI_DATA] != own->e_ident[EI_DATA] || eh.e_machine != own->e_machine ||
        eh.e_type != ET_DYN || eh.e_phentsize != sizeof(Phdr)) {
        *reason = "not a shared object for this machine";
        return false;
    }
    // The program headers themselves lie within the file; PN_XNUM (more headers than the
    // field counts) is never a module of ours.
    const uint64_t tableSize = static_cast<uint64_t>(eh.e_phnum) * sizeof(Phdr);
    if (eh.e_phnum == 0 || eh.e_phnum >= PN_XNUM || eh.e_phoff > size ||
        tableSize > size - eh.e_phoff) {
        *reason = "its program headers lie outside the file";
        return false;
    }
    // An interrupted write leaves a file that ends inside a segment; dlopen maps it anyway and
    // the first touch beyond the end kills the process (SIGBUS).
    bool loads = false;
    for (uint64_t i = 0; i < eh.e_phnum; ++i) {
        Phdr ph;
        if (!ReadAt(fd, eh.e_phoff + i * sizeof(ph), &ph, sizeof(ph))) {
            *reason = "its program headers cannot be read";
            return false;
        }
        if (ph.p_type != PT_LOAD) continue;
        loads = true;
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) {
            *reason = "cut short: a loaded segment ends beyond the end of the file";
            return false;
        }
    }
    if (!loads) {
        *reason = "no loaded segment";
        return false;
    }
    return true;
}

// The module, once loaded, stays for the life of the process: sessions run its code.
std::mutex g_moduleLock;
const ddns_tls_module_t* g_module = nullptr;

// Whether the module's table, of its own build's size, holds the entry at `offset`.
bool ModuleHas(const ddns_tls_module_t* module, size_t offset) {
    return module->size >= offset + sizeof(void*);
}

// A module of an older build resumes no session: its table ends before the cache's entries.
bool ModuleResumes(const ddns_tls_module_t* module) {
    return ModuleHas(module, offsetof(ddns_tls_module_t, open_cached)) &&
           module->cache_new != nullptr && module->cache_free != nullptr &&
           module->open_cached != nullptr;
}

const ddns_tls_module_t* LoadModule(std::string* why) {
    std::lock_guard<std::mutex> hold(g_moduleLock);
    if (g_module != nullptr) return g_module;
    // Next to the binary that holds this code (libddns.so), never from a search path.
    Dl_info info;
    memset(&info, 0, sizeof(info));
    if (dladdr(reinterpret_cast<void*>(&LoadModule), &info) == 0 || info.dli_fname == nullptr) {
        if (why != nullptr) *why = "the library's own folder is unknown";
        return nullptr;
    }
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" +
           DDNS_TLS_MODULE_FILE;
    if (!ModuleFileFits(path, why)) return nullptr;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        if (why != nullptr) *why = text != nullptr ? text : path + ": cannot be loaded";
        return nullptr;
    }
    ddns_tls_module_fn entry =
        reinterpret_cast<ddns_tls_module_fn>(dlsym(handle, DDNS_TLS_MODULE_SYMBOL));
    const ddns_tls_module_t* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr || module->version != DDNS_TLS_MODULE_VERSION ||
        !ModuleHas(module, offsetof(ddns_tls_module_t, close))) {
        dlclose(handle);
        if (why != nullptr) *why = path + ": not a TLS module of this version";
        return nullptr;
    }
    g_module = module;
    return g_module;
}

class TlsTransport : public Transport {
public:
    TlsTransport(const ddns_tls_module_t* module, int fd)
        : m_module(module), m_fd(fd), m_session(nullptr) {}
    ~TlsTransport() override { Close(false); }

    int Connect(const ExchangeArgs& args, const std::string& host, uint32_t start,
                int timeoutMs) override {
        static const char kFunc[] = "TlsConnect";
        // A refused or failed connect is no TLS failure: it shows here, before any byte.
        int err = 0;
        socklen_t len = sizeof(err);
        if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
            PF_LOG(PF_LOG_INFO, kFile, kFunc, "fail to connect socket:%s", strerror(err));
            errno = err;
            return 0;
        }
        // The handshake's flights are several small writes each: without Nagle's algorithm
        // none waits for the server's delayed acknowledgement of the one before.
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const char* ca = args.caFile;
        if (ca[0] == '\0') ca = kSystemBundle;
        char why[384] = {0};
        void* store = args.sessions->Store(m_module);
        m_session = store != nullptr
                        ? m_module->open_cached(m_fd, host.c_str(), ca, store, why, sizeof(why))
                        : m_module->open(m_fd, host.c_str(), ca, why, sizeof(why));
        if (m_session == nullptr) return Fail(args, host, why);
        for (;;) {
            int step = m_module->handshake(m_session, why, sizeof(why));
            if (step == 0) return 1;
            if (step < 0) return Fail(args, host, why);
            // A stopping client's result is not reported: no line for it.
            if (!*args.run) {
                Close(false);
                return 0;
            }
            uint32_t elapsed = CPFHelper::GetTickCount() - start;
            if (elapsed >= static_cast<uint32_t>(timeoutMs)) {
                snprintf(why, sizeof(why), "handshake not finished within %d ms", timeoutMs);
                return Fail(args, host, why);
            }
            int left = timeoutMs - static_cast<int>(elapsed);
            struct pollfd pfd = {m_fd, static_cast<short>(step == 1 ? POLLIN : POLLOUT), 0};
            // A signal only means one more pass, against the same deadline.
            if (poll(&pfd, 1, left < kRunCheckMs ? left : kRunCheckMs) < 0 && errno != EINTR) {
                snprintf(why, sizeof(why), "poll: %s", strerror(errno));
                return Fail(args, host, why);
            }
        }
    }

    ssize_t Send(const char* buf, size_t len) override { return Moved(m_module->send, buf, len); }
    ssize_t Recv(char* buf, size_t size) override { return Moved(m_module->recv, buf, size); }
    bool Pending() override { return m_session != nullptr && m_module->pending(m_session) > 0; }
    void Close(bool orderly) override {
        if (m_session == nullptr) return;
        m_module->close(m_session, orderly ? 1 : 0);
        m_session = nullptr;
    }

private:
    int Fail(const ExchangeArgs& args, const std::string& host, const char* why) {
        Close(false);
        *args.tlsFail = true;
        PF_LOG(PF_LOG_WARN, kFile, "TlsConnect", "TLS with %s failed, nothing sent: %s",
               host.c_str(), why);
        return 0;
    }

    // Turns the module's return codes into the send() and recv() convention. A template because
    // the two functions differ in the constness of their buffer.
    template <typename Fn, typename Buf>
    ssize_t Moved(Fn fn, Buf buf, size_t len) {
        if (m_session == nullptr) {
            errno = ENOTCONN;
            return -1;
        }
        int n = fn(m_session, buf, len);
        if (n >= 0) return n;
        // Only -1 means try again later; any lower value ends the stream for the caller. Zero has
        // already passed through above, as a closed peer does with recv().
        errno = n == -1 ? EAGAIN : ECONNRESET;
        return -1;
    }

    const ddns_tls_module_t* m_module;
    int m_fd;
    void* m_session;
};

// The stream the base opened for `fd`, or none.
Transport* OpenedFor(BaseDdns* client, int fd) {
    ClientState& state = StateOf(client);
    return state.exchange != nullptr && state.exchangeFd == fd ? state.exchange.get() : nullptr;
}

}  // namespace

void TlsSessions::Wipe() {
    if (m_store != nullptr) m_module->cache_free(m_store);
    m_store = nullptr;
}

void* TlsSessions::Store(const ddns_tls_module_t* module) {
    // The module, once loaded, is the same for the life of the process.
    if (m_store == nullptr && ModuleResumes(module)) {
        m_module = module;
        m_store = module->cache_new();
    }
    return m_store;
}

int BeginExchange(BaseDdns* client, int plainPort, int ownPort) {
    ClientState& state = StateOf(client);
    // Whatever an earlier exchange left is dropped without a word on its socket, which may
    // already serve another connection.
    if (state.exchange != nullptr) state.exchange->Close(false);
    state.exchange.reset();
    state.exchangeFd = -1;
    state.tlsFail = false;
    if (ownPort != 0) return ownPort;
    return ExchangeUsesTls(client) ? kTlsPort : plainPort;
}

int OpenExchange(BaseDdns* client, const ExchangeArgs& args, int fd, const std::string& host,
                 uint32_t start, int timeoutMs) {
    ClientState& state = StateOf(client);
    std::unique_ptr<Transport> transport;
    if (ExchangeUsesTls(client)) {
        std::string why;
        const ddns_tls_module_t* module = LoadModule(&why);
        if (module == nullptr) {
            *args.tlsFail = true;
            PF_LOG(PF_LOG_WARN, kFile, "OpenExchange", "TLS with %s failed, nothing sent: %s",
                   host.c_str(), why.c_str());
            return 0;
        }
        transport.reset(new (std::nothrow) TlsTransport(module, fd));
    } else {
        transport.reset(new (std::nothrow) PlainTransport(fd));
    }
    if (transport == nullptr || transport->Connect(args, host, start, timeoutMs) == 0) return 0;
    state.exchange = std::move(transport);
    state.exchangeFd = fd;
    return 1;
}

ssize_t ExchangeSend(BaseDdns* client, int fd, const char* buf, size_t len) {
    Transport* t = OpenedFor(client, fd);
    // A descriptor without a stored stream is served by a temporary PlainTransport, which holds
    // nothing but the number.
    return t != nullptr ? t->Send(buf, len) : PlainTransport(fd).Send(buf, len);
}

ssize_t ExchangeRecv(BaseDdns* client, int fd, char* buf, size_t size) {
    Transport* t = OpenedFor(client, fd);
    return t != nullptr ? t->Recv(buf, size) : PlainTransport(fd).Recv(buf, size);
}

bool ExchangePending(BaseDdns* client, int fd) {
    Transport* t = OpenedFor(client, fd);
    return t != nullptr && t->Pending();
}

void CloseExchange(BaseDdns* client, int fd) {
    ClientState& state = StateOf(client);
    if (OpenedFor(client, fd) != nullptr) {
        // The goodbye needs the socket still open, so the stream ends before close(). Forgetting
        // exchangeFd matters too: the system may hand the same number to the next socket.
        state.exchange->Close(true);
        state.exchange.reset();
        state.exchangeFd = -1;
    }
    if (fd >= 0) close(fd);
}

bool ExchangeUsesTls(const BaseDdns* client) {
    return (StateOf(client).options.flags & DDNS_OPTION_TLS) != 0;
}

// An unresolved name is tested first, since no connection was tried then. A handshake abandoned
// because the client stopped leaves tlsFail unset and so counts as CONNECT.
int ConnectFailureResult(const BaseDdns* client) {
    const ClientState& state = StateOf(client);
    if (state.resolveFail) return DDNS_RESULT_RESOLVE;
    return state.tlsFail ? DDNS_RESULT_TLS : DDNS_RESULT_CONNECT;
}

// Not a mere test: on success the module stays loaded, and later exchanges use it without another
// load.
bool TlsAvailable(std::string* why) { return LoadModule(why) != nullptr; }

bool ModuleFileFits(const std::string& path, std::string* why) {
    // Non-blocking: a FIFO in the module's place must not hold the caller.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    std::string reason;
    bool fits = false;
    if (fd < 0) {
        reason = strerror(errno);
    } else {
        fits = ModuleFileFitsFd(fd, &reason);
        close(fd);
    }
    if (!fits && why != nullptr) *why = path + ": " + reason;
    return fits;
}
