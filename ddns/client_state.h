// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_CLIENT_STATE_H
#define DDNS_CLIENT_STATE_H

// Internal: what the library keeps for each client beside the object. The exported classes
// keep the layout of the library's first version, so that an application built against those
// headers, which allocates the objects itself, still fits; what later versions added lives
// here instead.

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ddns.h"
#include "ddns_transport.h"

class BaseDdns;

// What a provider's request carries in the password's place, so that the masking hides it as
// it hides the password. Set by the provider's constructor; read at each masking, so that it
// follows the account. Neither set: no digest.
struct SentDigest {
    // The uppercase hexadecimal MD5 of the password followed by this salt (SaltedMd5Hex).
    const char* md5Salt = nullptr;
    // Or a digest the provider keeps itself: the text at `text`, of at most `size` - 1
    // characters, read under `lock`.
    const char* text = nullptr;
    size_t size = 0;
    std::mutex* lock = nullptr;
};

struct ClientState {
    // The report of the last finished cycle: the worker writes it once a cycle, any thread
    // copies it whole, both under its lock. The reply line is kept as received and masked by
    // the reader, so a cycle costs no more than the copy.
    std::mutex reportLock;
    ddns_report_t report;
    char replyLine[512];
    // Whether the last name lookup failed: a failed connect does not tell by itself.
    bool resolveFail = false;
    // The step at which every address-echo service asked in this cycle failed, when it was
    // the same for all: DDNS_RESULT_RESOLVE (the name lookup) or DDNS_RESULT_TLS (the handshake
    // or the certificate check). DDNS_RESULT_NO_ADDRESS otherwise; DDNS_RESULT_NONE before the
    // first service is asked.
    int echoFailure = DDNS_RESULT_NONE;
    // Set by the providers whose request carries a digest of the password.
    SentDigest sentDigest;
    // Set by the providers whose request may carry the password at a place no context shows
    // (the custom provider's path): the masking then masks it wherever it stands whole.
    bool passwordAnywhere = false;
    // The custom provider's configuration (DDNS_SetCustomProvider) in force when a client of
    // that type was started, set by the manager before its Start; size 0 for every other
    // client and where none was set. It stays for the client's life.
    ddns_custom_t custom{};
    // The options in force when the client was started (DDNS_SetOptions); the manager sets them
    // before the client's Start, and they stay for the client's life.
    ddns_options_t options;
    // Set by DDNS_UpdateNow; the worker takes it and begins a cycle.
    std::atomic<bool> updateNow{false};
    // The stream of the exchange under way (plain or TLS) and its socket; none between
    // exchanges. Only the worker touches them.
    std::unique_ptr<Transport> exchange;
    int exchangeFd = -1;
    // Whether the last connect failed in the TLS handshake or the certificate check.
    bool tlsFail = false;
    // The sessions of this start's TLS exchanges, to resume.
    TlsSessions tlsSessions;
    // Why the TLS that the options ask for cannot be given (no usable module when
    // DDNS_SetOptions took them); "" when it can or is not asked for. Set with the options and
    // kept for the client's life: every cycle then ends DDNS_RESULT_TLS before anything is sent.
    char tlsMissing[256] = {0};
    // WakeWorker ends the interval's wait at once, so that a Stop or DDNS_UpdateNow need not
    // wait for the wait's next look at the flags: through `wake`, or, while the wait also
    // watches the link, through `wakeFd` (an eventfd that worker made; -1 otherwise).
    std::mutex wakeLock;
    std::condition_variable wake;
    int wakeFd = -1;
    // The interface the last BindSocket chose ("" before any): the link the address watch
    // follows. Written and read on the worker thread.
    char boundLink[16] = {0};
    // False when a constructor could not allocate a part of the client (MarkClientIncomplete).
    bool whole = true;
    // The registry's list (client_state.cpp).
    const BaseDdns* owner = nullptr;
    ClientState* next = nullptr;
};

// While one lives on a thread, the clients constructed there are made by the manager's factory
// (DdnsManager::CreateDdns), which deletes one that is not whole (ClientIsWhole) and reports
// it as not allocated. A client the application constructs itself whose record or part cannot
// be allocated ends the process.
class GuardedMaking {
public:
    GuardedMaking();
    ~GuardedMaking();
    GuardedMaking(const GuardedMaking&) = delete;
    GuardedMaking& operator=(const GuardedMaking&) = delete;

private:
    bool m_outer;
};

// Made with the client's base and removed with it.
void AttachClientState(const BaseDdns* client);
void DetachClientState(const BaseDdns* client);
// A part of the client that its constructor allocates could not be allocated.
void MarkClientIncomplete(const BaseDdns* client);
// Whether the client has its record and every part its constructors allocate.
bool ClientIsWhole(const BaseDdns* client);
// The record of a client between its construction and its destruction.
ClientState& StateOf(const BaseDdns* client);
// Ends the client's interval wait now; the worker then looks at its flags.
void WakeWorker(const BaseDdns* client);

#endif
