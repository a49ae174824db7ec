#include "ddns_worker.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PFHelper.h"
#include "pf_log.h"

int StartWorker(BaseDdns* client, uint64_t& hThread, const ProviderTraits& traits,
                UTILLIB_ThreadEntry entry) {
    // One worker per client: a second one would be left running when Stop joins the first.
    if (hThread != 0) {
        PF_ASSERT(traits.file, "Start");
        return 0;
    }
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
        return;
    }
    if (!client->m_bRun) return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, " fail to create socket:%s", strerror(errno));
        return;
    }
    if (client->BindSocket(fd) == 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "BindSocket failed socket_id %d", fd);
        close(fd);
        return;
    }
    if (client->ConnectSocket(fd, client->GetServerUrl(), 80) == 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "ConnectSocket failed");
        close(fd);
        return;
    }
    std::string request = client->GetCmd(traits.discoverAddress ? address.c_str() : "");
    if (traits.logRequest) {
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "####socket_id %d, ddns cmd %s", fd,
               client->MaskForLog(request).c_str());
    }
    int sent = client->SendData(fd, request.c_str(), static_cast<int>(request.size()), 1000);
    if (sent < 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "SendData failed len %d", sent);
        close(fd);
        return;
    }
    char reply[4096] = {0};
    if (client->RecvData(fd, reply, sizeof(reply)) < 0) {
        client->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        PF_LOG(PF_LOG_INFO, traits.file, kFunc, "RecvData failed");
        close(fd);
        return;
    }
    client->ProcRecvData(reply);
    close(fd);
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

std::string MaskCredentials(const std::string& request, const char* secret) {
    const size_t secretLen = secret != nullptr ? strlen(secret) : 0;
    static const char kMask[] = "****";
    std::string out;
    out.reserve(request.size());
    size_t i = 0;
    while (i < request.size()) {
        size_t valueStart = std::string::npos;
        bool query = false;
        if (request.compare(i, 5, "Basic") == 0) {
            valueStart = i + 5;
            while (valueStart < request.size() && request[valueStart] == ' ') ++valueStart;
        } else if (request.compare(i, 9, "password=") == 0) {
            valueStart = i + 9;
            query = true;
        } else if (request.compare(i, 5, "pass=") == 0 &&
                   (i == 0 || !isalnum(static_cast<unsigned char>(request[i - 1])))) {
            valueStart = i + 5;
            query = true;
        }
        if (valueStart == std::string::npos) {
            out += request[i++];
            continue;
        }
        out.append(request, i, valueStart - i);
        size_t end = valueStart;
        // The client's own password is masked whole, though a blank or "&" in it would end
        // the value early.
        if (query && secretLen > 0 && request.compare(valueStart, secretLen, secret) == 0) {
            end += secretLen;
        }
        while (end < request.size()) {
            char c = request[end];
            if (c == '\r' || c == '\n' || c == ' ' || (query && c == '&')) break;
            ++end;
        }
        if (end > valueStart) out += kMask;
        i = end;
    }
    return out;
}

bool ParseDottedQuad(const char* text, std::string& ip) {
    if (text == nullptr) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    int parts[4];
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (*p != '.') return false;
            ++p;
        }
        int digits = 0, value = 0;
        while (isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
            value = value * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        parts[k] = value;
    }
    if (isdigit(static_cast<unsigned char>(*p))) return false;
    char text16[16] = {0};
    snprintf(text16, sizeof(text16), "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    ip = text16;
    return true;
}

bool ExtractLabelledIp(const char* reply, std::string& ip) {
    static const char kLabel[] = "Current IP Address:";
    const char* at = reply != nullptr ? strstr(reply, kLabel) : nullptr;
    return at != nullptr && ParseDottedQuad(at + sizeof(kLabel) - 1, ip);
}

bool ExtractBodyIp(const char* reply, std::string& ip) {
    const char* at = reply != nullptr ? strstr(reply, "\r\n\r\n") : nullptr;
    return at != nullptr && ParseDottedQuad(at + 4, ip);
}

bool HttpReplyComplete(const char* buf, int len) {
    const char* end = strstr(buf, "\r\n\r\n");
    if (end == nullptr) return false;
    const char* body = end + 4;
    long bodyLen = len - static_cast<long>(body - buf);
    // Replies that carry no body by definition.
    int code = 0;
    if (sscanf(buf, "HTTP/%*d.%*d %d", &code) == 1 &&
        ((code >= 100 && code < 200) || code == 204 || code == 304)) {
        return true;
    }
    for (const char* line = strstr(buf, "\r\n"); line != nullptr && line < end;
         line = strstr(line + 2, "\r\n")) {
        const char* name = line + 2;
        if (strncasecmp(name, "Content-Length:", 15) == 0) {
            long want = strtol(name + 15, nullptr, 10);
            return want < 0 || bodyLen >= want;
        }
        if (strncasecmp(name, "Transfer-Encoding:", 18) == 0) {
            const char* lineEnd = strstr(name, "\r\n");
            std::string value(name + 18, lineEnd != nullptr ? lineEnd : end);
            if (strcasestr(value.c_str(), "chunked") != nullptr) {
                // The last chunk: a zero size line at the start of the body or after a line end.
                return strncmp(body, "0\r\n", 3) == 0 || strstr(body, "\n0\r\n") != nullptr;
            }
        }
    }
    return false;
}
