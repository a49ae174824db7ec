#ifndef DDNS_WORKER_H
#define DDNS_WORKER_H

// Internal: the pieces every provider client shares, so that each provider file holds only its
// constants and its request.

#include <stdint.h>

#include <string>
#include <vector>

#include "base_ddns.h"
#include "ddns_text.h"
#include "utillib.h"

struct ProviderTraits {
    const char* file;        // source file name in log calls
    const char* threadName;  // name of the worker thread
    const char* failText;    // logged when no worker thread could be started
    bool discoverAddress;    // whether each cycle first learns the public address
    bool logRequest;         // whether each cycle logs its (masked) request at information level
};

// Sets the run flag and starts the worker; on failure clears the flag and logs failText.
int StartWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits,
                UTILLIB_ThreadEntry entry);
// Whether the calling thread is the worker thread of some client.
bool OnWorkerThread();
// Clears the run flag and returns once the worker has left.
void StopWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits);
// Waits the client's interval in one-second steps; false when the run flag drops.
bool WaitInterval(BaseDdns* client);
// The worker body of the HTTP providers: a cycle, then the interval's wait, until stopped.
void RunHttpWorker(BaseDdns* client, const ProviderTraits& traits);
// One update cycle; the address text lives across cycles.
void RunHttpCycle(BaseDdns* client, const ProviderTraits& traits, std::string& address);
// The result of a request that could not be sent, from the send's errno: a connect counts
// once the socket is ready, so a refused or unreachable peer shows first at the send.
int SendFailureResult(int err);

#endif
