// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_TLS_MODULE_H
#define DDNS_TLS_MODULE_H

// Internal: the table of functions that libddns_tls.so hands to libddns.so. It names no type
// of the TLS library, so libddns.so builds and runs without one; the module is loaded only by
// a client started with TLS.

#include <stddef.h>
#include <stdint.h>

extern "C" {

#define DDNS_TLS_MODULE_VERSION 1u
#define DDNS_TLS_MODULE_SYMBOL "ddns_tls_module"

struct ddns_tls_module_t {
    uint32_t size;     // sizeof(ddns_tls_module_t) of the module's build
    uint32_t version;  // DDNS_TLS_MODULE_VERSION
    // A client session over the connected socket `fd`, for `host` (sent as the server name and
    // checked against the certificate), trusting the PEM certificates of `ca_file`. Null with
    // the reason in `why` when it cannot be made. Nothing is sent yet.
    void* (*open)(int fd, const char* host, const char* ca_file, char* why, size_t why_size);
    // One step of the handshake, never blocking: 0 done and verified; 1 it waits to read; 2 it
    // waits to write; -1 failed, with the TLS library's reason in `why`.
    int (*handshake)(void* session, char* why, size_t why_size);
    // Never blocking. Bytes moved (> 0); 0 the peer closed (receive only); -1 it would block;
    // -2 failed.
    int (*send)(void* session, const void* buf, size_t len);
    int (*recv)(void* session, void* buf, size_t size);
    // Bytes already decrypted and not yet received.
    size_t (*pending)(void* session);
    // Frees the session; with `notify` it first sends the closing alert if the socket takes it
    // at once. The socket stays open.
    void (*close)(void* session, int notify);

    // The entries below came later: the table grows only at its end, and `size` tells which
    // ones a module of another build has. Without them every handshake is a full one.

    // A store of sessions to resume, in memory only, for a few host names; null without
    // memory. One client's worker uses it, one session at a time.
    void* (*cache_new)(void);
    // Wipes every session in `cache` and frees it.
    void (*cache_free)(void* cache);
    // As open; the handshake then offers to resume the session `cache` holds for the same
    // `host` and `ca_file`, and the server may refuse (a full handshake, verified). A finished
    // handshake leaves its session in `cache`; a failed one removes the host's.
    void* (*open_cached)(int fd, const char* host, const char* ca_file, void* cache, char* why,
                         size_t why_size);
};

// The module's one export.
const ddns_tls_module_t* ddns_tls_module(void);
typedef const ddns_tls_module_t* (*ddns_tls_module_fn)(void);
}

#endif
