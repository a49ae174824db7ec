// SPDX-License-Identifier: Apache-2.0
#include "client_state.h"

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <new>

namespace {

struct Registry {
    std::mutex lock;
    std::map<const BaseDdns*, ClientState*> states;
};

// Never destroyed: a client held by a static object (the manager's) may outlive any static
// destructor order. Built in static storage, so a library that is unloaded leaves no block
// of its own behind.
Registry& TheRegistry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry;
    return *registry;
}

}  // namespace

void AttachClientState(const BaseDdns* client) {
    ClientState* state = new ClientState;
    memset(&state->report, 0, sizeof(state->report));
    state->report.size = sizeof(state->report);
    memset(state->replyLine, 0, sizeof(state->replyLine));
    memset(&state->options, 0, sizeof(state->options));
    state->options.size = sizeof(state->options);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.states[client] = state;
}

void DetachClientState(const BaseDdns* client) {
    Registry& registry = TheRegistry();
    ClientState* state = nullptr;
    {
        std::lock_guard<std::mutex> hold(registry.lock);
        auto it = registry.states.find(client);
        if (it == registry.states.end()) return;
        state = it->second;
        registry.states.erase(it);
    }
    delete state;
}

ClientState& StateOf(const BaseDdns* client) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.states.find(client);
    if (it != registry.states.end()) return *it->second;
    // Every client is attached by its base's constructor; this only keeps a misuse from
    // reading through a null pointer.
    static ClientState orphan;
    return orphan;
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
