// SPDX-License-Identifier: Apache-2.0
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

// The cycles that triggers begin (address events, DDNS_UpdateNow) draw from this budget, so
// that no trigger, however often it comes, runs cycles faster than a provider bears: a token
// bucket of three, one token back per period, counted on the monotonic clock.
struct TriggerBudget {
    static constexpr int32_t kCapacity = 3;
    static constexpr int32_t kRefillMs = 30000;
    int32_t tokens = kCapacity;
    int32_t periodMs = kRefillMs;
    int64_t sinceMs = 0;  // from when the next token is counted; moves with the clock while full

    // Full again, at `nowMs`.
    void Reset(int64_t nowMs, int32_t period);
    // Takes a token at `nowMs`; false when none is left.
    bool Take(int64_t nowMs);
    // Milliseconds from `nowMs` until a token is there; 0 when one is.
    int64_t MsUntilToken(int64_t nowMs);

private:
    void Refill(int64_t nowMs);
};

// What a worker carries from one cycle to the next, for the life of one start: its own local,
// never part of the client object, and from BeginWorker to EndWorker the cycle context of its
// thread, which EndCycle finds.
struct WorkerPlan {
    BaseDdns* client = nullptr;  // whose worker this is
    ddns_options_t options;      // as taken at the start
    int interval = 0;            // seconds, as given at the start
    std::string found;           // the public address this cycle found; "" when none
    // DDNS_OPTION_IPV6: the public IPv6 address this cycle found, in its canonical text; ""
    // when none (a provider's request may carry it).
    std::string foundIpv6;
    std::string confirmed;      // the address of the last confirmed update
    std::string confirmedIpv6;  // the IPv6 address of the last confirmed update; "" when none
    // The IPv6 address the bound link itself published at the last look; "" when none.
    std::string linkIpv6;
    // The link this cycle binds to (ChooseBoundLink), chosen at its first use in the cycle, so
    // that the PPPoE status command runs once a cycle; "" until then.
    char cycleLink[16] = {0};
    int64_t confirmedAtMs = -1;  // monotonic time of that update; -1: none since the start
    uint32_t failStreak = 0;     // failed cycles in a row, for the back-off
    int64_t waitMs = 0;          // the wait after the last cycle; -1: until DDNS_UpdateNow
    int lastResult = DDNS_RESULT_NONE;
    bool forced = false;  // the cycle under way was asked by DDNS_UpdateNow
    // A trigger that found the budget spent or a cycle under way: one cycle is owed, begun as
    // soon as the budget allows (or by the next cycle of any kind). `pendingForced`: one of
    // those triggers was DDNS_UpdateNow.
    bool pending = false;
    bool pendingForced = false;
    TriggerBudget budget;
    int statusBefore = DDNS_STATUS_STARTED;
    int linkFd = -1;  // the address watch; -1 when off or not available
};

// Sets the run flag and starts the worker; on failure clears the flag and logs failText.
int StartWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits,
                UTILLIB_ThreadEntry entry);
// Whether the calling thread is the worker thread of some client.
bool OnWorkerThread();
// On a worker thread, for the request of its cycle: the public IPv6 address the cycle found
// (WorkerPlan::foundIpv6); "" on any other thread and when none was found.
std::string CycleIpv6Address();
// Clears the run flag, ends the worker's wait and returns once the worker has left.
void StopWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits);
// On the worker thread, before the first cycle and after the last one; the provider's thread
// entry calls BeginWorker first.
void BeginWorker(BaseDdns* client, WorkerPlan& plan);
void EndWorker(BaseDdns* client, WorkerPlan& plan);
// Ends a cycle of `client` with its ddns_result_e, the address its request carried and the
// provider's reply (each null when none): on the client's worker thread its plan takes the
// result first (`strong`: whether a refusal rests on strong evidence, JudgeReply), and the
// report then shows the result and the next attempt at once (BaseDdns::FinishCycle).
void EndCycle(BaseDdns* client, int result, const char* address, const char* reply,
              bool strong = true);
// The start of every cycle, before a request is built: finds the public address where the
// provider or the options need it and decides whether anything is sent. False when the cycle
// has ended here (no address, nothing changed, or the client stops).
bool PrepareCycle(BaseDdns* client, const ProviderTraits& traits, WorkerPlan& plan,
                  std::string& address);
// Waits for the next cycle as the plan says; ends early for DDNS_UpdateNow and, with the address
// watch, for an address change on the bound link, each as the trigger budget allows. An address
// change never ends a back-off wait or the stop after a refusal. False when the run flag drops.
bool WaitInterval(BaseDdns* client, WorkerPlan& plan);
// Tests only: the trigger budget's refill period of the workers started afterwards; 0 restores
// the 30 s.
void SetTriggerRefillMs(int32_t ms);
// The worker body of the HTTP providers: a cycle, then the interval's wait, until stopped.
void RunHttpWorker(BaseDdns* client, const ProviderTraits& traits);
// One update cycle; the address text lives across cycles.
void RunHttpCycle(BaseDdns* client, const ProviderTraits& traits, WorkerPlan& plan,
                  std::string& address);
// The HTTP exchange that ends a cycle: connects to the provider's server on `port` (443 with
// TLS), sends the request GetCmd(`carried`) builds, receives and judges the reply and closes,
// and finishes the cycle with the result. `carried` is the address the request holds ("" when
// none), for the report; the log lines name `func`.
void RunHttpExchange(BaseDdns* client, const ProviderTraits& traits, const char* func, int port,
                     const char* carried);
// The result of a request that could not be sent, from the send's errno: a connect counts
// once the socket is ready, so a refused or unreachable peer shows first at the send.
int SendFailureResult(int err);
// The wait in milliseconds after a cycle of `result`, from the options and the interval;
// -1 when nothing more is sent until DDNS_UpdateNow, which only a refusal on strong evidence
// (`strong`, JudgeReply) earns. `failStreak` counts the failures in a row and is updated.
int64_t NextWaitMs(const ddns_options_t& options, int interval, int result, uint32_t& failStreak,
                   bool strong = true);
// Whether an address event names the watched link: the bound one, or ppp0, whose coming up
// changes which link the client binds to. `label` may carry an alias (":1").
bool IsWatchedLink(const char* label, const char* bound);

#endif
