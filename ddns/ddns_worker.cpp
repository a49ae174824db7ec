#include "ddns_worker.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PFHelper.h"
#include "client_state.h"
#include "pf_log.h"

namespace {

// Initial-exec: a block of dynamic TLS made for a thread would outlive an unload of the library.
__attribute__((tls_model("initial-exec"))) thread_local bool t_onWorker = false;

// Marks the thread as a worker before the provider's entry runs, so that a manager call made
// on it (from a log sink) is known as one from the start.
void* WorkerMain(void* arg) {
    t_onWorker = true;
    BaseDdns* client = static_cast<BaseDdns*>(arg);
    return StateOf(client).workerEntry(client);
}

}  // namespace

bool OnWorkerThread() { return t_onWorker; }

int StartWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits,
                UTILLIB_ThreadEntry entry) {
    // One worker per client: a second one would be left running when Stop joins the first.
    if (hThread != 0) {
        PF_ASSERT(traits.file, "Start");
        return 0;
    }
    client->m_bRun = true;
    StateOf(client).workerEntry = entry;
    hThread = UTILLIB_CreateRunOnceThread(WorkerMain, client, 0, traits.file, __LINE__, "Start",
                                          traits.threadName);
    if (hThread != 0) return 1;
    client->m_bRun = false;
    PF_LOG(PF_LOG_ERROR, traits.file, "Start", "%s", traits.failText);
    return 0;
}

void StopWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits) {
    client->m_bRun = false;
    if (hThread != 0) {
        UTILLIB_DestroyThread(hThread, traits.file, __LINE__, "Stop");
        hThread = 0;
    }
}

void RunHttpCycle(BaseDdns* client, const ProviderTraits& traits, std::string& address) {
    static const char kFunc[] = "ThreadProc";
    // A Stop ends the cycle after the exchange under way: each later one would send nothing
    // and then wait out its server's silence.
    if (traits.discoverAddress && client->GetExternalIp(address) == 0 &&
        (!client->m_bRun || client->GetBackupExternalIp(address) == 0)) {
        if (!client->m_bRun) return;
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "fail to get client ip %s.",
               client->GetServerUrl().c_str());
        client->FinishCycle(
            StateOf(client).echoUnresolved ? DDNS_RESULT_RESOLVE : DDNS_RESULT_NO_ADDRESS, nullptr,
            nullptr);
        return;
    }
    if (!client->m_bRun) return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, " fail to create socket:%s", strerror(errno));
        client->FinishCycle(DDNS_RESULT_CONNECT, nullptr, nullptr);
        return;
    }
    if (client->BindSocket(fd) == 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "BindSocket failed socket_id %d", fd);
        close(fd);
        client->FinishCycle(DDNS_RESULT_CONNECT, nullptr, nullptr);
        return;
    }
    if (client->ConnectSocket(fd, client->GetServerUrl(), 80) == 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "ConnectSocket failed");
        close(fd);
        client->FinishCycle(StateOf(client).resolveFail ? DDNS_RESULT_RESOLVE : DDNS_RESULT_CONNECT,
                            nullptr, nullptr);
        return;
    }
    // The address the request carries, for the report.
    const char* carried = traits.discoverAddress ? address.c_str() : "";
    std::string request = client->GetCmd(carried);
    if (traits.logRequest) {
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "####socket_id %d, ddns cmd %s", fd,
               client->MaskForLog(request).c_str());
    }
    int sent = client->SendData(fd, request.c_str(), static_cast<int>(request.size()), 1000);
    if (sent < 0) {
        int result = SendFailureResult(errno);
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "SendData failed len %d", sent);
        close(fd);
        client->FinishCycle(result, nullptr, nullptr);
        return;
    }
    char reply[4096] = {0};
    if (client->RecvData(fd, reply, sizeof(reply)) < 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "RecvData failed");
        close(fd);
        client->FinishCycle(DDNS_RESULT_NO_REPLY, carried, nullptr);
        return;
    }
    int result = client->ProcRecvResult(reply);
    close(fd);
    client->FinishCycle(result, carried, reply);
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

bool WaitInterval(BaseDdns* client) {
    // The interval counts from the end of a cycle; the flag is watched once a second.
    uint32_t start = CPFHelper::GetTickCount();
    uint32_t waitMs = 1000u * static_cast<uint32_t>(client->m_nInterval);
    for (;;) {
        if (!client->m_bRun) return false;
        uint32_t elapsed = CPFHelper::GetTickCount() - start;
        if (elapsed >= waitMs) return true;
        // A sleep cut short by a signal only means one more pass; none overshoots the end.
        uint32_t left = waitMs - elapsed;
        CPFHelper::Sleep(left < 1000u ? left : 1000u);
    }
}

void RunHttpWorker(BaseDdns* client, const ProviderTraits& traits) {
    std::string address;
    while (client->m_bRun) {
        RunHttpCycle(client, traits, address);
        if (!WaitInterval(client)) return;
    }
}
