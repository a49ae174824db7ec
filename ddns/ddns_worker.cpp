// SPDX-License-Identifier: Apache-2.0
#include "ddns_worker.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "PFHelper.h"
#include "client_state.h"
#include "ddns_ipv6.h"
#include "ddns_wait.h"
#include "ddns_transport.h"
#include "pf_log.h"

namespace {

const char kFile[] = "ddns_worker";

// An interval of 0 or below would send without pause; providers lock accounts for far less.
const int kFallbackInterval = 60;
const int32_t kDefaultRefresh = 2419200;  // 28 days: free accounts expire after about 30
const int32_t kDefaultRetry = 30;
// The DynDNS protocol's rule for "911": no retry within 30 minutes.
const int64_t kServerWaitMs = 30LL * 60 * 1000;
// The flags are looked at this often while nothing wakes the wait.
const int kWaitSliceMs = 1000;
// SetTriggerRefillMs's value; 0: TriggerBudget::kRefillMs.
std::atomic<int32_t> g_triggerRefillMs{0};

int64_t IntervalMs(int interval) {
    return static_cast<int64_t>(interval > 0 ? interval : kFallbackInterval) * 1000;
}

bool HasOption(const WorkerPlan& plan, uint32_t option) {
    return (plan.options.flags & option) != 0;
}

// Subscribes to the kernel's IPv4 address events, and with `ipv6` to its IPv6 ones; -1 when
// that is not possible.
int OpenLinkWatch(bool ipv6) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    struct sockaddr_nl addr;
    memset(&addr, 0, sizeof(addr));
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_IPV4_IFADDR | (ipv6 ? RTMGRP_IPV6_IFADDR : 0);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Reads the pending events; true when one of them added or removed an IPv4 address of the
// watched link `bound`, or when events were lost. `ipv6Event` is set when one concerned an
// IPv6 address of that link other than a temporary one (which is never published). With
// `bound` null the events are only taken off the queue. Bounded: what a flood leaves is seen
// by the next wait.
bool ReadLinkEvents(int fd, const char* bound, bool* ipv6Event = nullptr) {
    if (fd < 0) return false;
    bool changed = false;
    for (int round = 0; round < 64; ++round) {
        alignas(struct nlmsghdr) char buf[8192];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) {
            // The queue overflowed: some change may be lost. What follows is readable still.
            changed = true;
            continue;
        }
        if (n <= 0) return changed;
        if (bound == nullptr) continue;
        int left = static_cast<int>(n);
        for (struct nlmsghdr* h = reinterpret_cast<struct nlmsghdr*>(buf);
             NetlinkMessageFits(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != RTM_NEWADDR && h->nlmsg_type != RTM_DELADDR) continue;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifaddrmsg))) continue;
            const struct ifaddrmsg* ifa = static_cast<const struct ifaddrmsg*>(NLMSG_DATA(h));
            if (ifa->ifa_family != AF_INET && ifa->ifa_family != AF_INET6) continue;
            char label[IF_NAMESIZE + 16] = {0};
            uint32_t flags = ifa->ifa_flags;
            int attrLen = static_cast<int>(IFA_PAYLOAD(h));
            for (const struct rtattr* a = IFA_RTA(ifa); RTA_OK(a, attrLen);
                 a = RTA_NEXT(a, attrLen)) {
                if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(flags)) {
                    memcpy(&flags, RTA_DATA(a), sizeof(flags));
                }
                if (a->rta_type != IFA_LABEL) continue;
                size_t len = RTA_PAYLOAD(a);
                if (len >= sizeof(label)) len = sizeof(label) - 1;
                memcpy(label, RTA_DATA(a), len);
                label[len] = '\0';
            }
            if (label[0] == '\0' && if_indextoname(ifa->ifa_index, label) == nullptr) continue;
            if (!IsWatchedLink(label, bound)) continue;
            if (ifa->ifa_family == AF_INET) {
                changed = true;
            } else if (ipv6Event != nullptr && (flags & IFA_F_TEMPORARY) == 0) {
                *ipv6Event = true;
            }
        }
    }
    return changed;
}

// A back-off wait (after a failure under DDNS_OPTION_BACKOFF) or the stop after a refusal: an
// address event does not end these, since the provider's answer, not the link, set them.
bool InBackOff(const WorkerPlan& plan) { return plan.waitMs < 0 || plan.failStreak > 0; }

// A trigger owes a cycle. The first one owed is logged when it must wait for the budget (and,
// with `logAtOnce`, also when it begins at once); later ones join it unlogged.
void OweCycle(WorkerPlan& plan, const char* what, bool logAtOnce) {
    if (plan.pending) return;
    plan.pending = true;
    const int64_t due = plan.budget.MsUntilToken(MonotonicMs());
    if (due == 0) {
        if (logAtOnce) PF_LOG(PF_LOG_INFO, kFile, "WaitInterval", "%s, cycle begins", what);
        return;
    }
    PF_LOG(PF_LOG_INFO, kFile, "WaitInterval",
           "%s, cycle begins in %d s (at most %d such cycles at once, then one per %d s)", what,
           static_cast<int>((due + 999) / 1000), static_cast<int>(TriggerBudget::kCapacity),
           static_cast<int>(plan.budget.periodMs / 1000));
}

// The wait ends and a cycle begins; a pending trigger is served by it, whatever its kind.
bool BeginCycle(WorkerPlan& plan) {
    plan.forced = plan.pendingForced;
    plan.pending = false;
    plan.pendingForced = false;
    // The cycle covers every address change before it.
    ReadLinkEvents(plan.linkFd, nullptr);
    return true;
}

// The link the client binds to: the one its last bind chose, else the default interface.
const char* WatchedLink(const ClientState& state) {
    if (state.boundLink[0] != '\0') return state.boundLink;
    const char* dflt = getDefaultNetCardName();
    return dflt != nullptr ? dflt : "";
}

// The link this cycle of `plan` binds to, chosen at its first use in the cycle.
const char* CycleLink(BaseDdns* client, WorkerPlan& plan) {
    if (plan.cycleLink[0] == '\0') client->ChooseBoundLink(plan.cycleLink);
    return plan.cycleLink;
}

// Whether the IPv6 address that the link `link` publishes is another than at the last look. The
// kernel reports every renewed lifetime as an event of its own; those change nothing.
bool LinkIpv6Changed(WorkerPlan& plan, const char* link) {
    char now[kIpv6TextSize] = {0};
    if (!LinkIpv6Address(link, now, sizeof(now))) now[0] = '\0';
    if (plan.linkIpv6 == now) return false;
    plan.linkIpv6 = now;
    return true;
}

// The cycle's IPv6 address: the one the bound link publishes, else one an IPv6 echo service
// sees; none is worth one warning, and the cycle goes on with IPv4 alone.
void FindIpv6Address(BaseDdns* client, const ProviderTraits& traits, WorkerPlan& plan) {
    const char* link = CycleLink(client, plan);
    char text[kIpv6TextSize] = {0};
    plan.linkIpv6 = LinkIpv6Address(link, text, sizeof(text)) ? text : "";
    if (!plan.linkIpv6.empty()) {
        plan.foundIpv6 = plan.linkIpv6;
        return;
    }
    std::string echo;
    if (client->GetExternalIpv6(link, echo) != 0) {
        plan.foundIpv6 = echo;
        return;
    }
    if (!client->m_bRun) return;
    PF_LOG(PF_LOG_WARN, traits.file, "ThreadProc",
           "no public IPv6 address: none on %s and none from the echo services; the cycle goes "
           "on with IPv4 alone",
           link[0] != '\0' ? link : "the default interface");
}

// Hands back the pages of this thread's stack below the frames in use, which a cycle's deepest
// calls touched: they would otherwise stay resident through every wait. Only memory below the
// stack pointer goes, which holds nothing live; the next cycle gets zeroed pages (glibc does the
// same for an ending thread). The margin keeps the pages the wait itself uses.
void ReleaseIdleStack() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    const long page = sysconf(_SC_PAGESIZE);
    if (rc != 0 || low == nullptr || page <= 0) return;
    const uintptr_t kMargin = 1024;
    const uintptr_t base = reinterpret_cast<uintptr_t>(low);
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here < base || here - base <= kMargin) return;
    const uintptr_t end = (here - kMargin) & ~static_cast<uintptr_t>(page - 1);
    if (end > base) madvise(low, end - base, MADV_DONTNEED);
}

// Empties the wake-up counter, so that only a new wake-up ends a later wait.
void DrainWake(int fd) {
    if (fd < 0) return;
    uint64_t count = 0;
    while (read(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

// GetExternalIp, then the fall-backs; false when no service gave an address.
bool FindPublicAddress(BaseDdns* client, std::string& address) {
    StateOf(client).echoFailure = DDNS_RESULT_NONE;
    // A Stop ends the cycle after the exchange under way: each later one would send nothing
    // and then wait out its server's silence.
    return client->GetExternalIp(address) != 0 ||
           (client->m_bRun && client->GetBackupExternalIp(address) != 0);
}

// Initial-exec: a block of dynamic TLS made for a thread would outlive an unload of the library.
__attribute__((tls_model("initial-exec"))) thread_local bool t_onWorker = false;
// The plan of the worker running on this thread, from BeginWorker to EndWorker.
__attribute__((tls_model("initial-exec"))) thread_local WorkerPlan* t_plan = nullptr;

// The plan of `client`'s worker when this thread is that worker; null otherwise.
WorkerPlan* PlanOf(const BaseDdns* client) {
    return t_plan != nullptr && t_plan->client == client ? t_plan : nullptr;
}

}  // namespace

bool OnWorkerThread() { return t_onWorker; }

std::string CycleIpv6Address() { return t_plan != nullptr ? t_plan->foundIpv6 : std::string(); }

int StartWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits,
                UTILLIB_ThreadEntry entry) {
    // One worker per client: a second one would be left running when Stop joins the first.
    if (hThread != 0) {
        PF_ASSERT(traits.file, "Start");
        return 0;
    }
    if (client->m_nInterval <= 0) {
        PF_LOG(PF_LOG_WARN, traits.file, "Start", "interval %d s: waiting %d s between cycles",
               client->m_nInterval, kFallbackInterval);
    }
    StateOf(client).updateNow = false;
    client->m_bRun = true;
    hThread = UTILLIB_CreateRunOnceThread(entry, client, 0, traits.file, __LINE__, "Start",
                                          traits.threadName);
    if (hThread != 0) return 1;
    client->m_bRun = false;
    PF_LOG(PF_LOG_ERROR, traits.file, "Start", "%s", traits.failText);
    return 0;
}

void StopWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits) {
    client->m_bRun = false;
    WakeWorker(client);
    if (hThread != 0) {
        UTILLIB_DestroyThread(hThread, traits.file, __LINE__, "Stop");
        hThread = 0;
    }
}

void TriggerBudget::Reset(int64_t nowMs, int32_t period) {
    tokens = kCapacity;
    periodMs = period > 0 ? period : 1;
    sinceMs = nowMs;
}

void TriggerBudget::Refill(int64_t nowMs) {
    if (tokens >= kCapacity) {
        sinceMs = nowMs;
        return;
    }
    if (nowMs <= sinceMs) return;
    // The quotient before any product: a long idle time cannot overflow.
    const int64_t gained = (nowMs - sinceMs) / periodMs;
    if (gained >= kCapacity - tokens) {
        tokens = kCapacity;
        sinceMs = nowMs;
    } else {
        tokens += static_cast<int32_t>(gained);
        sinceMs += gained * periodMs;
    }
}

bool TriggerBudget::Take(int64_t nowMs) {
    Refill(nowMs);
    if (tokens <= 0) return false;
    --tokens;
    return true;
}

int64_t TriggerBudget::MsUntilToken(int64_t nowMs) {
    Refill(nowMs);
    if (tokens > 0) return 0;
    // Differences only: the clock's value itself may be near the end of 64 bits.
    const int64_t due = periodMs - (nowMs - sinceMs);
    return due > 0 ? due : 1;
}

void SetTriggerRefillMs(int32_t ms) { g_triggerRefillMs = ms; }

void BeginWorker(BaseDdns* client, WorkerPlan& plan) {
    // Before anything of the worker can log, so that a manager call made on its thread (from a
    // log sink) is known as one from the start.
    t_onWorker = true;
    ClientState& state = StateOf(client);
    plan.client = client;
    t_plan = &plan;
    plan.options = state.options;
    plan.interval = client->m_nInterval;
    const int32_t refill = g_triggerRefillMs.load();
    plan.budget.Reset(MonotonicMs(), refill > 0 ? refill : TriggerBudget::kRefillMs);
    if (HasOption(plan, DDNS_OPTION_LINK_WATCH)) {
        plan.linkFd = OpenLinkWatch(HasOption(plan, DDNS_OPTION_IPV6));
        if (plan.linkFd < 0) {
            PF_LOG(PF_LOG_WARN, kFile, "BeginWorker",
                   "no address watch (netlink: %s); cycles follow the interval", strerror(errno));
        }
    }
    if (plan.linkFd >= 0) {
        // The wait then sleeps in poll(): a wake-up must be a descriptor too.
        std::lock_guard<std::mutex> hold(state.wakeLock);
        state.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    std::lock_guard<std::mutex> hold(state.reportLock);
    state.report.next_attempt = static_cast<int64_t>(time(nullptr));
}

void EndWorker(BaseDdns* client, WorkerPlan& plan) {
    t_plan = nullptr;
    ClientState& state = StateOf(client);
    {
        std::lock_guard<std::mutex> hold(state.reportLock);
        state.report.next_attempt = 0;
    }
    if (plan.linkFd >= 0) {
        std::lock_guard<std::mutex> hold(state.wakeLock);
        if (state.wakeFd >= 0) close(state.wakeFd);
        state.wakeFd = -1;
        close(plan.linkFd);
        plan.linkFd = -1;
    }
    // The worker ends at Stop: a new start resumes no session of this one.
    state.tlsSessions.Wipe();
}

void EndCycle(BaseDdns* client, int result, const char* address, const char* reply, bool strong) {
    WorkerPlan* plan = PlanOf(client);
    if (plan == nullptr) {
        client->FinishCycle(result, address, reply);
        return;
    }
    plan->lastResult = result;
    plan->waitMs = NextWaitMs(plan->options, plan->interval, result, plan->failStreak, strong);
    if (result == DDNS_RESULT_UPDATED) {
        plan->confirmed = plan->found;
        plan->confirmedIpv6 = plan->foundIpv6;
        plan->confirmedAtMs = MonotonicMs();
    }
    client->FinishCycle(result, address, reply, &plan->waitMs, plan->foundIpv6.c_str());
}

bool PrepareCycle(BaseDdns* client, const ProviderTraits& traits, WorkerPlan& plan,
                  std::string& address) {
    static const char kFunc[] = "ThreadProc";
    const bool forced = plan.forced;
    plan.forced = false;
    plan.found.clear();
    plan.foundIpv6.clear();
    plan.cycleLink[0] = '\0';
    plan.statusBefore = client->GetConnectStatus();
    // TLS asked for and not there: not even the address lookup goes out.
    const char* tlsMissing = StateOf(client).tlsMissing;
    if (tlsMissing[0] != '\0') {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_WARN, traits.file, kFunc, "TLS is not available, nothing sent: %s",
               tlsMissing);
        EndCycle(client, DDNS_RESULT_TLS, nullptr, nullptr);
        return false;
    }
    // Under ON_CHANGE every provider learns the address, also those whose request carries none.
    const bool onChange = HasOption(plan, DDNS_OPTION_ON_CHANGE);
    if (traits.discoverAddress || onChange) {
        bool found = FindPublicAddress(client, address);
        if (!client->m_bRun) return false;
        if (found) {
            plan.found = address;
        } else if (traits.discoverAddress) {
            client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
            PF_LOG(PF_LOG_INFO, traits.file, kFunc, "fail to get client ip %s.",
                   client->GetServerUrl().c_str());
            // Names that do not resolve, or a wrong ca_file or clock, tell more than "no
            // address" when every service failed for that one reason.
            const int echo = StateOf(client).echoFailure;
            const bool oneCause = echo == DDNS_RESULT_RESOLVE || echo == DDNS_RESULT_TLS;
            EndCycle(client, oneCause ? echo : DDNS_RESULT_NO_ADDRESS, nullptr, nullptr);
            return false;
        }
        // Otherwise the request goes out as without the option: the server sees the address.
    }
    if (HasOption(plan, DDNS_OPTION_IPV6)) FindIpv6Address(client, traits, plan);
    if (!client->m_bRun) return false;
    // An IPv6 address that none was found for leaves the judgement to IPv4 alone.
    const bool ipv6Changed = !plan.foundIpv6.empty() && plan.foundIpv6 != plan.confirmedIpv6;
    if (!onChange || forced || plan.found.empty() || plan.confirmedAtMs < 0 ||
        plan.found != plan.confirmed || ipv6Changed) {
        return true;
    }
    const int32_t refresh = plan.options.refresh > 0 ? plan.options.refresh : kDefaultRefresh;
    if (MonotonicMs() - plan.confirmedAtMs >= static_cast<int64_t>(refresh) * 1000) return true;
    // The lookup showed STARTED for its exchange; nothing was sent, so the status is as before.
    client->UpdateDdnsStatus(static_cast<ddns_satatus_e>(plan.statusBefore));
    if (plan.foundIpv6.empty()) {
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "address %s unchanged, no update sent",
               plan.found.c_str());
    } else {
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "addresses %s and %s unchanged, no update sent",
               plan.found.c_str(), plan.foundIpv6.c_str());
    }
    EndCycle(client, DDNS_RESULT_UNCHANGED, plan.found.c_str(), nullptr);
    return false;
}

void RunHttpCycle(BaseDdns* client, const ProviderTraits& traits, WorkerPlan& plan,
                  std::string& address) {
    if (!PrepareCycle(client, traits, plan, address)) return;
    // The address the request carries, for the report.
    const char* carried = traits.discoverAddress ? address.c_str() : "";
    RunHttpExchange(client, traits, "ThreadProc", 80, carried);
}

void RunHttpExchange(BaseDdns* client, const ProviderTraits& traits, const char* func, int port,
                     const char* carried) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, func, " fail to create socket:%s", strerror(errno));
        EndCycle(client, DDNS_RESULT_CONNECT, nullptr, nullptr);
        return;
    }
    // On the worker, the link its cycle has chosen; else as the base chooses it.
    WorkerPlan* plan = PlanOf(client);
    const int bound = plan != nullptr ? client->BindSocketTo(fd, CycleLink(client, *plan))
                                      : client->BindSocket(fd);
    if (bound == 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, func, "BindSocket failed socket_id %d", fd);
        close(fd);
        EndCycle(client, DDNS_RESULT_CONNECT, nullptr, nullptr);
        return;
    }
    if (client->ConnectServer(fd, port) == 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, func, "ConnectSocket failed");
        CloseExchange(client, fd);
        EndCycle(client, ConnectFailureResult(client), nullptr, nullptr);
        return;
    }
    std::string request = client->GetCmd(carried);
    ScopedWipe wipeRequest(request);
    if (traits.logRequest) {
        PF_LOG(PF_LOG_INFO, traits.file, func, "####socket_id %d, ddns cmd %s", fd,
               client->MaskForLog(request).c_str());
    }
    int sent = client->SendData(fd, request.c_str(), static_cast<int>(request.size()), 1000);
    if (sent < 0) {
        int result = SendFailureResult(errno);
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, func, "SendData failed len %d", sent);
        CloseExchange(client, fd);
        EndCycle(client, result, nullptr, nullptr);
        return;
    }
    char reply[4096] = {0};
    if (client->RecvData(fd, reply, sizeof(reply)) < 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, func, "RecvData failed");
        CloseExchange(client, fd);
        EndCycle(client, DDNS_RESULT_NO_REPLY, carried, nullptr);
        return;
    }
    bool strong = true;
    int result = client->ProcRecvResult(reply, &strong);
    CloseExchange(client, fd);
    EndCycle(client, result, carried, reply, strong);
}

int SendFailureResult(int err) {
    switch (err) {
        case ECONNREFUSED:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return DDNS_RESULT_CONNECT;
        default:
            return DDNS_RESULT_SEND;
    }
}

int64_t NextWaitMs(const ddns_options_t& options, int interval, int result, uint32_t& failStreak,
                   bool strong) {
    const int64_t intervalMs = IntervalMs(interval);
    if (result == DDNS_RESULT_UPDATED || result == DDNS_RESULT_UNCHANGED) {
        failStreak = 0;
        return intervalMs;
    }
    if ((options.flags & DDNS_OPTION_BACKOFF) == 0) return intervalMs;
    switch (result) {
        case DDNS_RESULT_AUTH:
        case DDNS_RESULT_HOST:
        case DDNS_RESULT_ABUSE:
            // A refusal read from prose may be a misreading: it is retried as REFUSED is.
            if (strong) return -1;
            break;
        default:
            break;
    }
    // retry, 2 x retry, 4 x retry, ... up to the interval; the doubling stops at the interval,
    // so no product leaves 64 bits.
    int64_t wait = static_cast<int64_t>(options.retry > 0 ? options.retry : kDefaultRetry) * 1000;
    for (uint32_t i = 0; i < failStreak && wait < intervalMs; ++i) wait *= 2;
    if (wait > intervalMs) wait = intervalMs;
    if (failStreak < UINT32_MAX) ++failStreak;
    if (result == DDNS_RESULT_SERVER && wait < kServerWaitMs) wait = kServerWaitMs;
    return wait;
}

bool IsWatchedLink(const char* label, const char* bound) {
    if (label == nullptr || bound == nullptr) return false;
    size_t len = strcspn(label, ":");
    auto same = [&](const char* name) {
        return name[0] != '\0' && strlen(name) == len && strncmp(label, name, len) == 0;
    };
    return same(bound) || same("ppp0");
}

bool WaitInterval(BaseDdns* client, WorkerPlan& plan) {
    static const char kFunc[] = "WaitInterval";
    ClientState& state = StateOf(client);
    if (plan.waitMs < 0) {
        PF_LOG(PF_LOG_WARN, kFile, kFunc,
               "the provider refused the update (%s): nothing more is sent until an update is "
               "asked for or the client is started again",
               DDNS_ResultName(plan.lastResult));
    }
    const bool backOff = InBackOff(plan);
    ReleaseIdleStack();
    // The wait counts from the end of a cycle, on the monotonic clock in 64 bits.
    const int64_t start = MonotonicMs();
    for (;;) {
        // Only the worker closes the descriptor, so it may be read here without the lock.
        DrainWake(state.wakeFd);
        if (!client->m_bRun) return false;
        if (state.updateNow.exchange(false)) {
            OweCycle(plan, "update asked for", false);
            plan.pendingForced = true;
        }
        const int64_t now = MonotonicMs();
        const int64_t elapsed = now - start;
        if (plan.waitMs >= 0 && elapsed >= plan.waitMs) return BeginCycle(plan);
        int64_t left = plan.waitMs < 0 ? kWaitSliceMs : plan.waitMs - elapsed;
        if (plan.pending) {
            const int64_t due = plan.budget.MsUntilToken(now);
            if (due == 0) {
                plan.budget.Take(now);
                return BeginCycle(plan);
            }
            if (due < left) left = due;
        }
        const int slice = static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs);
        if (plan.linkFd < 0) {
            std::unique_lock<std::mutex> hold(state.wakeLock);
            state.wake.wait_for(hold, std::chrono::milliseconds(slice),
                                [&] { return !client->m_bRun || state.updateNow.load(); });
            continue;
        }
        // The watch is read only while an event could begin a cycle: not in a back-off, not
        // while one is pending. Meanwhile its events stay queued (the kernel drops what does not
        // fit), costing nothing, and the next cycle discards them.
        const bool watch = !backOff && !plan.pending;
        struct pollfd fds[2] = {{watch ? plan.linkFd : -1, POLLIN, 0}, {state.wakeFd, POLLIN, 0}};
        // A signal only means one more pass; none overshoots the end.
        int ready = poll(fds, 2, slice);
        if (ready < 0 && errno != EINTR) CPFHelper::Sleep(static_cast<unsigned int>(slice));
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            bool ipv6Event = false;
            bool changed = ReadLinkEvents(plan.linkFd, WatchedLink(state), &ipv6Event);
            if (!changed && ipv6Event) changed = LinkIpv6Changed(plan, WatchedLink(state));
            if (changed) {
                char what[64];
                snprintf(what, sizeof(what), "address change on %s", WatchedLink(state));
                OweCycle(plan, what, true);
            }
        }
    }
}

void RunHttpWorker(BaseDdns* client, const ProviderTraits& traits) {
    WorkerPlan plan;
    BeginWorker(client, plan);
    std::string address;
    while (client->m_bRun) {
        RunHttpCycle(client, traits, plan, address);
        if (!WaitInterval(client, plan)) break;
    }
    EndWorker(client, plan);
}
