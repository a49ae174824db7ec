// SPDX-License-Identifier: Apache-2.0
// libddns_tls.so: TLS client sessions with Mbed TLS for libddns.so, which loads this module
// when a client starts with TLS. The only file that knows the TLS library.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mbedtls/ctr_drbg.h"
#include "mbedtls/error.h"
#include "mbedtls/net_sockets.h"
#include "mbedtls/platform.h"
#include "mbedtls/platform_util.h"
#include "mbedtls/sha256.h"
#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"
#include "tls_module.h"

namespace {

const char kPersonal[] = "ddns_tls";
// A trust file beyond this is no bundle (the system's has about 220 KB).
const int kMaxTrustBytes = 1024 * 1024;

// Forward-secret AEAD suites only, as the providers' servers offer them; no RSA key exchange,
// no finite-field DHE with its large numbers, no CBC.
const int kSuites[] = {
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
    0,
};

// The library's own order offers secp521r1 first, and a server that follows the client then
// makes the key exchange on it; x25519 and P-256 cost a fraction of its time and memory. The
// list also bounds the curves a server certificate's key may use: P-384 and P-521 stay.
const mbedtls_ecp_group_id kCurves[] = {
    MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1,
    MBEDTLS_ECP_DP_SECP521R1,  MBEDTLS_ECP_DP_NONE,
};

// A session is kept under the SHA-256 of its host name and trust file: 32 bytes instead of
// two strings of up to 255 characters.
const size_t kKeyBytes = 32;
// A cycle talks to the provider and to one or two address-echo services.
const int kCachedHosts = 4;

// A session to resume, for one host name and trust file.
struct Saved {
    unsigned char key[kKeyBytes];
    uint32_t stamp;  // 0: empty; otherwise the higher, the more recently used
    mbedtls_ssl_session session;
};

struct Cache {
    uint32_t clock;
    Saved entries[kCachedHosts];
};

struct Session {
    int fd;
    Cache* cache;  // null: nothing is saved
    unsigned char key[kKeyBytes];
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt ca_chain;
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
};

// The generator's seed comes from the kernel's generator. Mbed TLS's own entropy context would
// do the same with a 37 KiB HAVEGE state beside it (Debian builds it in), more than the rest of
// a session's heap.
int KernelEntropy(void*, unsigned char* out, size_t len) {
    size_t done = 0;
    for (int tries = 0; done < len && tries < 64; ++tries) {
        ssize_t n = getrandom(out + done, len - done, 0);
        if (n > 0) done += static_cast<size_t>(n);
        if (n < 0 && errno == ENOSYS) break;
        if (n < 0 && errno != EINTR) return MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
    }
    if (done == len) return 0;
    // Kernels before 3.17 have no getrandom.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
    for (int tries = 0; done < len && tries < 64; ++tries) {
        ssize_t n = read(fd, out + done, len - done);
        if (n > 0) done += static_cast<size_t>(n);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    close(fd);
    return done == len ? 0 : MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
}

// The socket stays blocking for the library's plain exchanges; every TLS read and write here
// is made non-blocking per call, so that a silent peer can never hold the worker.
int SendRaw(void* ctx, const unsigned char* buf, size_t len) {
    int fd = *static_cast<int*>(ctx);
    for (;;) {
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return MBEDTLS_ERR_SSL_WANT_WRITE;
        if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
        return MBEDTLS_ERR_NET_SEND_FAILED;
    }
}

int RecvRaw(void* ctx, unsigned char* buf, size_t len) {
    int fd = *static_cast<int*>(ctx);
    for (;;) {
        ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return MBEDTLS_ERR_SSL_WANT_READ;
        if (errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
        return MBEDTLS_ERR_NET_RECV_FAILED;
    }
}

// The library's text for `rc`, with the certificate checks that failed when it is a
// verification failure, on one line.
void Reason(const Session* s, int rc, char* why, size_t size) {
    if (why == nullptr || size == 0) return;
    char text[160] = {0};
    mbedtls_strerror(rc, text, sizeof(text));
    uint32_t flags = s != nullptr ? mbedtls_ssl_get_verify_result(&s->ssl) : 0;
    if (rc != MBEDTLS_ERR_X509_CERT_VERIFY_FAILED || flags == 0 || flags == 0xFFFFFFFFu) {
        snprintf(why, size, "%s (-0x%04X)", text, static_cast<unsigned int>(-rc));
        return;
    }
    char info[256] = {0};
    mbedtls_x509_crt_verify_info(info, sizeof(info), "", flags);
    for (char* p = info; *p != '\0'; ++p) {
        if (*p == '\n') *p = (p[1] != '\0') ? ';' : '\0';
    }
    snprintf(why, size, "%s (-0x%04X): %s", text, static_cast<unsigned int>(-rc), info);
}

// Reads the `size` bytes of `fd` and parses the certificates among them into `ca`; `fault`
// stays empty, or says what failed.
void ParseTrust(mbedtls_x509_crt* ca, int fd, size_t size, char* fault, size_t faultSize) {
    // One byte more for the end the PEM parser needs.
    unsigned char* text = static_cast<unsigned char*>(malloc(size + 1));
    if (text == nullptr) {
        snprintf(fault, faultSize, "no memory for its %u bytes", static_cast<unsigned int>(size));
        return;
    }
    size_t got = 0;
    int err = 0;
    // A file cut short while it is read gives what it held; one that grows, its first `size`.
    for (int tries = 0; got < size && tries < 1024; ++tries) {
        ssize_t n = read(fd, text + got, size - got);
        if (n > 0) got += static_cast<size_t>(n);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) {
            err = errno;
            break;
        }
    }
    text[got] = '\0';
    int rc = err == 0 ? mbedtls_x509_crt_parse(ca, text, got + 1) : 0;
    free(text);
    if (err != 0) {
        snprintf(fault, faultSize, "%s", strerror(err));
        return;
    }
    // A bundle with a few certificates the library cannot read still trusts the others; one
    // with none is no trust at all.
    if (rc > 0) rc = 0;
    if (rc == 0 && ca->version == 0) rc = MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT;
    if (rc != 0) mbedtls_strerror(rc, fault, faultSize);
}

// The trusted certificates of `path` in `ca`; 0, or -1 with the reason in `why`. Only a
// regular file is read, and it is opened without waiting: a FIFO without a writer would
// otherwise hold the worker, and its Stop, for as long as none comes.
int LoadTrust(mbedtls_x509_crt* ca, const char* path, char* why, size_t whySize) {
    char fault[160] = {0};
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        snprintf(fault, sizeof(fault), "%s", strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        snprintf(fault, sizeof(fault), "not a regular file");
    } else if (st.st_size > static_cast<off_t>(kMaxTrustBytes)) {
        snprintf(fault, sizeof(fault), "larger than %d bytes", kMaxTrustBytes);
    } else {
        ParseTrust(ca, fd, static_cast<size_t>(st.st_size), fault, sizeof(fault));
    }
    if (fd >= 0) close(fd);
    if (fault[0] == '\0') return 0;
    snprintf(why, whySize, "no trusted certificate from %s: %s", path, fault);
    return -1;
}

void Free(Session* s) {
    mbedtls_ssl_free(&s->ssl);
    mbedtls_ssl_config_free(&s->conf);
    mbedtls_x509_crt_free(&s->ca_chain);
    mbedtls_ctr_drbg_free(&s->drbg);
    free(s);
}

// Frees what a session holds and clears it, its secrets with it (the library clears the
// structure, not the ticket it frees).
void WipeSession(mbedtls_ssl_session* session) {
#if defined(MBEDTLS_SSL_SESSION_TICKETS) && defined(MBEDTLS_SSL_CLI_C)
    if (session->ticket != nullptr) mbedtls_platform_zeroize(session->ticket, session->ticket_len);
#endif
    mbedtls_ssl_session_free(session);
    mbedtls_platform_zeroize(session, sizeof(*session));
}

void Forget(Saved* e) {
    WipeSession(&e->session);
    mbedtls_platform_zeroize(e, sizeof(*e));
}

// The key of `host` with `ca`: the NUL between them keeps "ab"+"c" apart from "a"+"bc".
bool KeyOf(const char* host, const char* ca, unsigned char (&key)[kKeyBytes]) {
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    bool ok = mbedtls_sha256_starts_ret(&sha, 0) == 0 &&
              mbedtls_sha256_update_ret(&sha, reinterpret_cast<const unsigned char*>(host),
                                        strlen(host) + 1) == 0 &&
              mbedtls_sha256_update_ret(&sha, reinterpret_cast<const unsigned char*>(ca),
                                        strlen(ca)) == 0 &&
              mbedtls_sha256_finish_ret(&sha, key) == 0;
    mbedtls_sha256_free(&sha);
    return ok;
}

// The entry saved under `key`, or null.
Saved* Find(Cache* cache, const unsigned char (&key)[kKeyBytes]) {
    for (Saved& e : cache->entries) {
        if (e.stamp != 0 && memcmp(e.key, key, kKeyBytes) == 0) return &e;
    }
    return nullptr;
}

// Leaves the session of a finished handshake in the client's cache, in place of the host's
// earlier one, else of an empty or the least recently used entry.
void Save(Session* s) {
    Cache* cache = s->cache;
    if (cache == nullptr) return;
    Saved* e = Find(cache, s->key);
    mbedtls_ssl_session fresh;
    mbedtls_ssl_session_init(&fresh);
    bool resumable = mbedtls_ssl_get_session(&s->ssl, &fresh) == 0;
#if defined(MBEDTLS_SSL_SESSION_TICKETS) && defined(MBEDTLS_SSL_CLI_C)
    resumable = resumable && (fresh.id_len > 0 || fresh.ticket != nullptr);
#else
    resumable = resumable && fresh.id_len > 0;
#endif
    if (!resumable) {
        if (e != nullptr) Forget(e);
        WipeSession(&fresh);
        return;
    }
#if defined(MBEDTLS_SSL_KEEP_PEER_CERTIFICATE)
    // The certificate was verified in the handshake that made the session, and a resumption
    // sends none: the copy of it would only hold memory between cycles.
    if (fresh.peer_cert != nullptr) {
        mbedtls_x509_crt_free(fresh.peer_cert);
        mbedtls_free(fresh.peer_cert);
        fresh.peer_cert = nullptr;
    }
#endif
    if (e == nullptr) {
        // An empty entry has the lowest stamp.
        e = &cache->entries[0];
        for (Saved& other : cache->entries) {
            if (other.stamp < e->stamp) e = &other;
        }
    }
    Forget(e);
    memcpy(e->key, s->key, sizeof(e->key));
    e->session = fresh;
    mbedtls_platform_zeroize(&fresh, sizeof(fresh));
    // Four thousand million handshakes later the order starts again.
    if (++cache->clock == 0) cache->clock = 1;
    e->stamp = cache->clock;
}

void* NewCache() {
    Cache* cache = static_cast<Cache*>(calloc(1, sizeof(Cache)));
    if (cache == nullptr) return nullptr;
    for (Saved& e : cache->entries) mbedtls_ssl_session_init(&e.session);
    return cache;
}

void FreeCache(void* data) {
    Cache* cache = static_cast<Cache*>(data);
    if (cache == nullptr) return;
    for (Saved& e : cache->entries) Forget(&e);
    mbedtls_platform_zeroize(cache, sizeof(*cache));
    free(cache);
}

void* OpenCached(int fd, const char* host, const char* caFile, void* cache, char* why,
                 size_t whySize) {
    // The module needs no C++ runtime of its own.
    Session* s = static_cast<Session*>(calloc(1, sizeof(Session)));
    if (s == nullptr) {
        snprintf(why, whySize, "no memory for a TLS session");
        return nullptr;
    }
    s->fd = fd;
    mbedtls_ctr_drbg_init(&s->drbg);
    mbedtls_x509_crt_init(&s->ca_chain);
    mbedtls_ssl_config_init(&s->conf);
    mbedtls_ssl_init(&s->ssl);

    int rc = mbedtls_ctr_drbg_seed(&s->drbg, KernelEntropy, nullptr,
                                   reinterpret_cast<const unsigned char*>(kPersonal),
                                   sizeof(kPersonal) - 1);
    if (rc == 0 && LoadTrust(&s->ca_chain, caFile, why, whySize) != 0) {
        Free(s);
        return nullptr;
    }
    if (rc == 0) {
        rc = mbedtls_ssl_config_defaults(&s->conf, MBEDTLS_SSL_IS_CLIENT,
                                         MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    }
    if (rc == 0) {
        mbedtls_ssl_conf_min_version(&s->conf, MBEDTLS_SSL_MAJOR_VERSION_3,
                                     MBEDTLS_SSL_MINOR_VERSION_3);
        mbedtls_ssl_conf_ciphersuites(&s->conf, kSuites);
        mbedtls_ssl_conf_curves(&s->conf, kCurves);
        mbedtls_ssl_conf_authmode(&s->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
        mbedtls_ssl_conf_ca_chain(&s->conf, &s->ca_chain, nullptr);
        mbedtls_ssl_conf_rng(&s->conf, mbedtls_ctr_drbg_random, &s->drbg);
#if defined(MBEDTLS_SSL_SESSION_TICKETS)
        // A ticket lets the next connection resume without the server keeping state.
        mbedtls_ssl_conf_session_tickets(&s->conf, MBEDTLS_SSL_SESSION_TICKETS_ENABLED);
#endif
        // No maximum fragment length: a server that honours one of 4 KiB splits a larger
        // Certificate message (three RSA-4096 intermediates) over several records, which Mbed
        // TLS 2.28 cannot reassemble, and the library's record buffers keep their size either
        // way. A whole record of 16 KiB holds a chain of up to that size.
    }
    if (rc == 0) rc = mbedtls_ssl_setup(&s->ssl, &s->conf);
    // The name goes out as SNI and is the one the certificate must carry.
    if (rc == 0) rc = mbedtls_ssl_set_hostname(&s->ssl, host);
    if (rc != 0) {
        Reason(nullptr, rc, why, whySize);
        Free(s);
        return nullptr;
    }
    mbedtls_ssl_set_bio(&s->ssl, &s->fd, SendRaw, RecvRaw, nullptr);
    if (cache != nullptr && KeyOf(host, caFile, s->key)) {
        s->cache = static_cast<Cache*>(cache);
        // Only for the same name and trust; without memory for the copy, a full handshake.
        Saved* e = Find(s->cache, s->key);
        if (e != nullptr) mbedtls_ssl_set_session(&s->ssl, &e->session);
    }
    return s;
}

void* Open(int fd, const char* host, const char* caFile, char* why, size_t whySize) {
    return OpenCached(fd, host, caFile, nullptr, why, whySize);
}

int Handshake(void* session, char* why, size_t whySize) {
    Session* s = static_cast<Session*>(session);
    int rc = mbedtls_ssl_handshake(&s->ssl);
    if (rc == 0) {
        Save(s);
        return 0;
    }
    if (rc == MBEDTLS_ERR_SSL_WANT_READ) return 1;
    if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) return 2;
    // The next connection to the host makes a full handshake.
    Saved* e = s->cache != nullptr ? Find(s->cache, s->key) : nullptr;
    if (e != nullptr) Forget(e);
    Reason(s, rc, why, whySize);
    return -1;
}

int Send(void* session, const void* buf, size_t len) {
    Session* s = static_cast<Session*>(session);
    int rc = mbedtls_ssl_write(&s->ssl, static_cast<const unsigned char*>(buf), len);
    if (rc > 0) return rc;
    if (rc == MBEDTLS_ERR_SSL_WANT_WRITE || rc == MBEDTLS_ERR_SSL_WANT_READ) return -1;
    return -2;
}

int Recv(void* session, void* buf, size_t size) {
    Session* s = static_cast<Session*>(session);
    int rc = mbedtls_ssl_read(&s->ssl, static_cast<unsigned char*>(buf), size);
    if (rc > 0) return rc;
    if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return 0;
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) return -1;
    return -2;
}

size_t Pending(void* session) {
    return mbedtls_ssl_get_bytes_avail(&static_cast<Session*>(session)->ssl);
}

void Close(void* session, int notify) {
    Session* s = static_cast<Session*>(session);
    if (s == nullptr) return;
    // Once and not awaited: the socket is closed right after.
    if (notify != 0) mbedtls_ssl_close_notify(&s->ssl);
    Free(s);
}

const ddns_tls_module_t kModule = {
    sizeof(ddns_tls_module_t), DDNS_TLS_MODULE_VERSION, Open, Handshake, Send, Recv, Pending, Close,
    NewCache, FreeCache, OpenCached,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ddns_tls_module_t* ddns_tls_module(void) {
    return &kModule;
}
