// SPDX-License-Identifier: Apache-2.0
#include "ddns_manager.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>

#include "client_state.h"
#include "custom_template.h"
#include "ddns_transport.h"
#include "ddns_worker.h"
#include "gravon_common.h"
#include "pf_log.h"
#include "provider_table.h"

namespace {

const char kFile[] = "ddns_manager";

// Per manager: the client that status and report reads may look at, under a lock of its own
// that is never held across a wait. A read then neither waits for the manager's lock, which a
// Stop holds while the worker ends, nor meets a client being deleted, since a client is
// withdrawn from here before its Stop and deleted only after. Kept outside the object, whose
// layout is that of the library's first version.
struct ManagerView {
    std::mutex lock;
    BaseDdns* client = nullptr;
    // Whether the manager's client accepted its own Start (under the manager's lock).
    bool started = false;
    // The list of the other managers' views (ViewOf).
    const DdnsManager* owner = nullptr;
    ManagerView* next = nullptr;
};

// Made before the manager and so gone only after it.
ManagerView g_mainView;

DdnsManager g_manager;

// The options for the next clients started. Kept here and not in the manager object, whose
// layout is that of the library's first version.
std::mutex g_optionsLock;
ddns_options_t g_options = {sizeof(ddns_options_t), 0, 0, 0, {0}};
// Why the TLS of g_options cannot be given; "" when it can or is not asked for.
char g_tlsMissing[sizeof(ClientState::tlsMissing)] = {0};

// The custom provider for the next clients of its type started; size 0 until one is taken.
// Kept beside the options, for the same reason.
std::mutex g_customLock;
ddns_custom_t g_custom = {0, 0, 0, {0}, {0}};

// The records as first published; later versions only grow at their end.
const uint32_t kFirstOptionsSize = sizeof(ddns_options_t);
const uint32_t kFirstCustomSize = sizeof(ddns_custom_t);
const uint32_t kKnownFlags = DDNS_OPTION_ON_CHANGE | DDNS_OPTION_BACKOFF | DDNS_OPTION_LINK_WATCH |
                             DDNS_OPTION_TLS | DDNS_OPTION_IPV6;

// Managers other than the library's own one exist only in tests and tools; each gets its view
// when it is constructed, so that no later call allocates. Their views are linked through their
// own fields and never freed: the list allocates nothing but the views.
ManagerView& ViewOf(const DdnsManager* manager) {
    if (manager == &g_manager) return g_mainView;
    static std::mutex othersLock;
    static ManagerView* others = nullptr;
    static ManagerView shared;
    std::lock_guard<std::mutex> hold(othersLock);
    for (ManagerView* view = others; view != nullptr; view = view->next) {
        if (view->owner == manager) return *view;
    }
    ManagerView* view = new (std::nothrow) ManagerView;
    if (view == nullptr) return shared;
    view->owner = manager;
    view->next = others;
    others = view;
    return *view;
}

// Manager calls under way on this thread: a log sink run during one may call the manager again.
// Initial-exec, as the worker's mark: no TLS block is allocated that an unload would leave.
__attribute__((tls_model("initial-exec"))) thread_local int t_calls = 0;

class CallScope {
public:
    CallScope() { ++t_calls; }
    ~CallScope() { --t_calls; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// A call on a worker thread, or within another manager call on this thread, must neither wait
// for the manager's lock (its holder may be waiting for that very worker) nor delete a client
// that the code below it still runs in.
bool MayWaitAndDelete() { return t_calls == 0 && !OnWorkerThread(); }

void Publish(ManagerView& view, BaseDdns* client) {
    std::lock_guard<std::mutex> hold(view.lock);
    view.client = client;
}

bool Shows(ManagerView& view, const BaseDdns* client) {
    std::lock_guard<std::mutex> hold(view.lock);
    return view.client == client;
}

// Stop where the client may not be deleted: it is withdrawn from the readers and its run flag
// cleared; the next manager call that may delete it does so.
void StopLater(ManagerView& view) {
    std::lock_guard<std::mutex> hold(view.lock);
    if (view.client == nullptr) return;
    view.client->m_bRun = false;
    view.client = nullptr;
}

// Deletes a client that StopLater withdrew. Under the manager's lock.
void ReleaseIfStopped(DdnsManager& manager) {
    if (manager.m_pDdns != nullptr && !Shows(ViewOf(&manager), manager.m_pDdns)) {
        manager.ReleaseDdns();
    }
}

// Holds the manager's lock for one scope, so that no path out of it leaves the lock taken.
class LockGuard {
public:
    explicit LockGuard(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~LockGuard() { m_lock.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    CLock& m_lock;
};

// A record field as text: it ends at its first NUL or, without one, at its last byte.
template <size_t N>
void ReadField(const char (&field)[N], char (&out)[N + 1]) {
    size_t len = strnlen(field, N);
    memcpy(out, field, len);
    out[len] = '\0';
}

}  // namespace

DdnsManager::DdnsManager() : m_pDdns(nullptr) {
    memset(m_szFirmware, 0, sizeof(m_szFirmware));
    memset(m_szProduct, 0, sizeof(m_szProduct));
    ViewOf(this);
}

DdnsManager::~DdnsManager() { ReleaseDdns(); }

void DdnsManager::Init(const char* firmware, const char* product) {
    if (firmware == nullptr) PF_ASSERT(kFile, "Init");
    if (product == nullptr) PF_ASSERT(kFile, "Init");
    memset(m_szFirmware, 0, sizeof(m_szFirmware));
    memset(m_szProduct, 0, sizeof(m_szProduct));
    if (firmware != nullptr) snprintf(m_szFirmware, sizeof(m_szFirmware), "%s", firmware);
    if (product != nullptr) snprintf(m_szProduct, sizeof(m_szProduct), "%s", product);
}

void DdnsManager::Deinit() {}

int DdnsManager::Start(const CONFIG_PACK_DEFINE::ddns_info_t& info) {
    ManagerView& view = ViewOf(this);
    if (!MayWaitAndDelete()) {
        if (!Shows(view, nullptr)) {
            PF_LOG(PF_LOG_WARN, kFile, "Start", "ddns running, please stop it first");
            return 1;
        }
        PF_LOG(PF_LOG_WARN, kFile, "Start",
               "ddns start refused on a worker thread or in a log sink");
        return 0;
    }
    CallScope scope;
    LockGuard hold(m_Lock);
    ReleaseIfStopped(*this);
    if (m_pDdns != nullptr) {
        if (view.started) {
            PF_LOG(PF_LOG_WARN, kFile, "Start", "ddns running, please stop it first");
            return 1;
        }
        // A client that refused its own start runs nothing: the new record replaces it.
        ReleaseDdns();
    }
    m_pDdns = CreateDdns(info.type);
    if (m_pDdns == nullptr) {
        PF_LOG(PF_LOG_WARN, kFile, "Start", "ddns fail to create, type = %d,", info.type);
        return 0;
    }
    Publish(view, m_pDdns);
    // The record is packed: read the interval without assuming its alignment.
    int32_t interval = 0;
    memcpy(
        &interval,
        reinterpret_cast<const char*>(&info) + offsetof(CONFIG_PACK_DEFINE::ddns_info_t, interval),
        sizeof(interval));
    // The client is handed texts that end within their fields, never pointers into the
    // record, whose fields need not hold a NUL.
    char user[sizeof(info.username) + 1];
    char password[sizeof(info.password) + 1];
    char host[sizeof(info.hostname) + 1];
    ReadField(info.username, user);
    ReadField(info.password, password);
    ReadField(info.hostname, host);
    {
        std::lock_guard<std::mutex> hold(g_optionsLock);
        StateOf(m_pDdns).options = g_options;
        memcpy(StateOf(m_pDdns).tlsMissing, g_tlsMissing, sizeof(g_tlsMissing));
    }
    if (info.type == DDNS_TYPE_CUSTOM) {
        std::lock_guard<std::mutex> hold(g_customLock);
        StateOf(m_pDdns).custom = g_custom;
    }
    m_pDdns->Init(m_szFirmware, m_szProduct);
    int result = m_pDdns->Start(interval, user, password, host);
    WipeBytes(password, sizeof(password));
    view.started = result == 1;
    // A log sink may have stopped the client during its start.
    ReleaseIfStopped(*this);
    return result;
}

BaseDdns* DdnsManager::CreateDdns(int type) {
    const ProviderRow* row = ProviderRowOf(type);
    if (row == nullptr) {
        PF_LOG(PF_LOG_ERROR, kFile, "CreateDdns", "type = %d.", type);
        return nullptr;
    }
    // A client that cannot be allocated, or whose record or parts cannot be, is no client.
    GuardedMaking guard;
    BaseDdns* client = row->create();
    if (client != nullptr && !ClientIsWhole(client)) {
        delete client;
        client = nullptr;
    }
    return client;
}

void DdnsManager::Stop() {
    if (!MayWaitAndDelete()) {
        StopLater(ViewOf(this));
        return;
    }
    CallScope scope;
    LockGuard hold(m_Lock);
    ReleaseDdns();
}

void DdnsManager::ReleaseDdns() {
    if (m_pDdns == nullptr) return;
    ManagerView& view = ViewOf(this);
    Publish(view, nullptr);
    m_pDdns->Stop();
    delete m_pDdns;
    m_pDdns = nullptr;
    view.started = false;
}

int DdnsManager::IsRun() {
    if (!MayWaitAndDelete()) return Shows(ViewOf(this), nullptr) ? 0 : 1;
    CallScope scope;
    LockGuard hold(m_Lock);
    ReleaseIfStopped(*this);
    return m_pDdns != nullptr ? 1 : 0;
}

int DdnsManager::GetConnectStatus() {
    ManagerView& view = ViewOf(this);
    std::lock_guard<std::mutex> hold(view.lock);
    return view.client != nullptr ? view.client->GetConnectStatus() : DDNS_STATUS_INIT;
}

void DdnsManager::GetPrefixInfo(CONFIG_PACK_DEFINE::ddns_info_t& info) {
    if (info.type != DDNS_TYPE_EASY_GRAVON) return;
    char mac[64];
    GravonNameMac(kFile, "GetPrefixInfo", mac);
    char name[128] = {0};
    GravonDefaultHostName(mac, name, sizeof(name));
    memcpy(info.hostname, name, strlen(name) + 1);
}

int DdnsManager::GetReport(ddns_report_t& report) {
    // The record as first published; later versions only grow at its end, and a caller gets
    // no more of it than its own size names.
    const uint32_t kFirstSize = offsetof(ddns_report_t, failures) + sizeof(report.failures);
    if (report.size < kFirstSize) return -1;
    ddns_report_t snapshot;
    memset(&snapshot, 0, sizeof(snapshot));
    snapshot.status = DDNS_STATUS_INIT;
    snapshot.result = DDNS_RESULT_NONE;
    int found = 0;
    {
        ManagerView& view = ViewOf(this);
        std::lock_guard<std::mutex> hold(view.lock);
        if (view.client != nullptr) {
            view.client->GetReport(snapshot);
            found = 1;
        }
    }
    const uint32_t size = report.size;
    memcpy(&report, &snapshot, size < sizeof(snapshot) ? size : sizeof(snapshot));
    report.size = size;
    return found;
}

int DdnsManager::SetOptions(const ddns_options_t& options) {
    if (options.size < kFirstOptionsSize) return -1;
    ddns_options_t taken;
    memset(&taken, 0, sizeof(taken));
    memcpy(&taken, &options, sizeof(taken));
    taken.size = sizeof(taken);
    if (taken.refresh < 0 || taken.retry < 0) {
        PF_LOG(PF_LOG_WARN, kFile, "SetOptions", "negative refresh or retry, options refused");
        return 0;
    }
    if (memchr(taken.ca_file, '\0', sizeof(taken.ca_file)) == nullptr) {
        PF_LOG(PF_LOG_WARN, kFile, "SetOptions", "ca_file without its end, options refused");
        return 0;
    }
    if ((taken.flags & ~kKnownFlags) != 0) {
        PF_LOG(PF_LOG_WARN, kFile, "SetOptions", "unknown option bits 0x%x, options refused",
               static_cast<unsigned int>(taken.flags & ~kKnownFlags));
        return 0;
    }
    // TLS that cannot be given is no reason to fall back to plain HTTP: an application that
    // starts a client anyway must not send its account in clear. The options are taken, and
    // the clients started under them send nothing.
    std::string why;
    const bool tlsMissing = (taken.flags & DDNS_OPTION_TLS) != 0 && !TlsAvailable(&why);
    if (tlsMissing) {
        if (why.empty()) why = "the TLS module cannot be loaded";
        PF_LOG(PF_LOG_WARN, kFile, "SetOptions",
               "TLS is not available (%s): the clients started from now on send nothing until "
               "options without TLS are set",
               why.c_str());
    }
    std::lock_guard<std::mutex> hold(g_optionsLock);
    g_options = taken;
    snprintf(g_tlsMissing, sizeof(g_tlsMissing), "%s", tlsMissing ? why.c_str() : "");
    return tlsMissing ? 0 : 1;
}

int DdnsManager::SetCustomProvider(const ddns_custom_t& custom) {
    if (custom.size < kFirstCustomSize) return -1;
    ddns_custom_t taken;
    memcpy(&taken, &custom, sizeof(taken));
    taken.size = sizeof(taken);
    char why[256] = {0};
    if (!CheckCustomProvider(taken, why, sizeof(why))) {
        PF_LOG(PF_LOG_WARN, kFile, "SetCustomProvider", "%s, custom provider refused", why);
        return 0;
    }
    PF_LOG(PF_LOG_INFO, kFile, "SetCustomProvider", "custom provider %s port %u%s", taken.server,
           static_cast<unsigned int>(taken.port),
           (taken.flags & DDNS_CUSTOM_BASIC_AUTH) != 0 ? ", Basic authorization" : "");
    std::lock_guard<std::mutex> hold(g_customLock);
    g_custom = taken;
    return 1;
}

int DdnsManager::UpdateNow() {
    // Without the manager's lock, so that a log sink on the worker thread may call it too.
    ManagerView& view = ViewOf(this);
    std::lock_guard<std::mutex> hold(view.lock);
    if (view.client == nullptr || !view.client->m_bRun) return 0;
    StateOf(view.client).updateNow = true;
    WakeWorker(view.client);
    return 1;
}

void DDNS_MANAGER_Init(const char* firmware, const char* product) {
    g_manager.Init(firmware, product);
}

void DDNS_MANAGER_Deinit() { g_manager.Deinit(); }

int DDNS_MANAGER_Start(const CONFIG_PACK_DEFINE::ddns_info_t& info) {
    return g_manager.Start(info);
}

void DDNS_MANAGER_Stop() { g_manager.Stop(); }

int DDNS_MANAGER_IsRun() { return g_manager.IsRun(); }

int DDNS_GetConnectStatus() { return g_manager.GetConnectStatus(); }

void DDNS_GetPrefixInfo(CONFIG_PACK_DEFINE::ddns_info_t& info) { g_manager.GetPrefixInfo(info); }

int DDNS_GetReport(ddns_report_t& report) { return g_manager.GetReport(report); }

const char* DDNS_GetVersion() { return DDNS_VERSION_TEXT; }

int DDNS_SetOptions(const ddns_options_t& options) { return g_manager.SetOptions(options); }

int DDNS_UpdateNow() { return g_manager.UpdateNow(); }

int DDNS_SetCustomProvider(const ddns_custom_t& custom) {
    return g_manager.SetCustomProvider(custom);
}
