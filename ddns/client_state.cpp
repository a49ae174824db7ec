// SPDX-License-Identifier: Apache-2.0
#include "client_state.h"

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <new>

namespace {

// Every attached record, linked through its own fields: the registry allocates nothing of its
// own, so attaching a record can fail only in the record's own allocation. The clients of a
// process are few, so a list is searched fast enough.
struct Registry {
    std::mutex lock;
    ClientState* first = nullptr;

    ClientState** Find(const BaseDdns* client) {
        ClientState** at = &first;
        while (*at != nullptr && (*at)->owner != client) at = &(*at)->next;
        return at;
    }
};

// Never destroyed: a client held by a static object (the manager's) may outlive any static
// destructor order. Built in static storage, so a library that is unloaded leaves no block
// of its own behind.
Registry& TheRegistry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry;
    return *registry;
}

// Set while the factory makes a client: a part that cannot be allocated then makes the
// client incomplete, which the factory refuses, instead of ending the process. Initial-exec,
// as the worker's mark: no TLS block is allocated that an unload would leave.
__attribute__((tls_model("initial-exec"))) thread_local bool t_guarded = false;

// A client made outside the factory that cannot be made whole ends the process, as the
// allocation failure that no exception may carry out of the library does elsewhere.
void Incomplete() {
    if (!t_guarded) std::terminate();
}

}  // namespace

GuardedMaking::GuardedMaking() : m_outer(t_guarded) { t_guarded = true; }

GuardedMaking::~GuardedMaking() { t_guarded = m_outer; }

void AttachClientState(const BaseDdns* client) {
    ClientState* state = new (std::nothrow) ClientState;
    if (state == nullptr) {
        Incomplete();
        return;
    }
    memset(&state->report, 0, sizeof(state->report));
    state->report.size = sizeof(state->report);
    memset(state->replyLine, 0, sizeof(state->replyLine));
    memset(&state->options, 0, sizeof(state->options));
    state->options.size = sizeof(state->options);
    state->owner = client;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    state->next = registry.first;
    registry.first = state;
}

void DetachClientState(const BaseDdns* client) {
    Registry& registry = TheRegistry();
    ClientState* state = nullptr;
    {
        std::lock_guard<std::mutex> hold(registry.lock);
        ClientState** at = registry.Find(client);
        if (*at == nullptr) return;
        state = *at;
        *at = state->next;
    }
    delete state;
}

ClientState& StateOf(const BaseDdns* client) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    ClientState* state = *registry.Find(client);
    if (state != nullptr) return *state;
    // Every client is attached by its base's constructor; this only keeps a misuse from
    // reading through a null pointer.
    static ClientState orphan;
    return orphan;
}

void MarkClientIncomplete(const BaseDdns* client) {
    Incomplete();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    ClientState* state = *registry.Find(client);
    if (state != nullptr) state->whole = false;
}

bool ClientIsWhole(const BaseDdns* client) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    ClientState* state = *registry.Find(client);
    return state != nullptr && state->whole;
}

void WakeWorker(const BaseDdns* client) {
    ClientState& state = StateOf(client);
    // Under the lock: a wait that has just found nothing to do is already waiting by then.
    std::lock_guard<std::mutex> hold(state.wakeLock);
    if (state.wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(state.wakeFd, &one, sizeof(one));
        (void)n;  // a full counter is still readable, which is all the wait needs
    }
    state.wake.notify_all();
}
