// SPDX-License-Identifier: Apache-2.0
// An application of the library's first version: built against that version's headers (v1_0/)
// and run against this library. It places the library's objects in memory of its own, at the
// sizes those headers give, fenced by guard bytes, derives a class of its own from BaseDdns,
// and reads the members at the first version's offsets.
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "ddns.h"
#include "pindro_ddns.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++g_failures;
    }
}

const unsigned char kGuard = 0xA5;
const size_t kGuardSize = 4096;

// An object of T built by the library inside [guard][T][guard]: the library writing past the
// size the application allocated shows as a changed guard byte.
template <typename T>
struct Fenced {
    alignas(16) unsigned char before[kGuardSize];
    alignas(16) unsigned char object[sizeof(T)];
    unsigned char after[kGuardSize];

    Fenced() {
        memset(before, kGuard, sizeof(before));
        memset(object, 0, sizeof(object));
        memset(after, kGuard, sizeof(after));
    }
    bool Intact() const {
        for (size_t i = 0; i < kGuardSize; ++i) {
            if (before[i] != kGuard || after[i] != kGuard) return false;
        }
        return true;
    }
};

// A provider of the application's own.
class OwnDdns : public BaseDdns {
public:
    OwnDdns() : m_tag(0x5EED5EED) {}
    std::string GetCmd(const char* ip) override { return std::string("own ") + ip; }
    std::string GetServerUrl() override { return "own.example.test"; }
    unsigned int m_tag;
};

}  // namespace

int main() {
    {
        Fenced<PindroDdns> box;
        PindroDdns* p = new (box.object) PindroDdns();
        Check(p->m_nHttpPort == 80, "PindroDdns::m_nHttpPort at the first version's offset");
        p->SetHttpPort(8081);
        Check(p->m_nHttpPort == 8081, "SetHttpPort writes the first version's m_nHttpPort");
        Check(p->m_hThread == 0, "PindroDdns::m_hThread at the first version's offset");
        Check(p->GetConnectStatus() == DDNS_STATUS_INIT, "a new client's status");
        p->UpdateDdnsStatus(DDNS_STATUS_FAIL);
        Check(p->m_eStatus == DDNS_STATUS_FAIL, "BaseDdns::m_eStatus at the first version's offset");
        // Every virtual function through the first version's table of the library's object.
        BaseDdns* base = p;
        Check(base->GetServerUrl().find('.') != std::string::npos, "virtual GetServerUrl");
        Check(base->MaskForLog("plain text") == "plain text", "virtual MaskForLog, the last slot");
        Check(dynamic_cast<PindroDdns*>(base) == p, "the library's typeinfo for PindroDdns");
        p->~PindroDdns();
        Check(box.Intact(), "PindroDdns stays within the first version's size");
    }
    {
        Fenced<OwnDdns> box;
        OwnDdns* own = new (box.object) OwnDdns();
        // No worker of its own: the base's Start only checks and copies the account.
        Check(own->BaseDdns::Start(600, "alice", "secret", "cam.example.test") == 1,
              "BaseDdns::Start on a derived object");
        Check(own->m_nInterval == 600, "BaseDdns::m_nInterval at the first version's offset");
        Check(strcmp(own->m_szUser, "alice") == 0, "BaseDdns::m_szUser at its offset");
        Check(strcmp(own->m_szPassword, "secret") == 0, "BaseDdns::m_szPassword at its offset");
        Check(strcmp(own->m_szHost, "cam.example.test") == 0, "BaseDdns::m_szHost at its offset");
        Check(strncmp(own->m_szAuth, "YWxpY2U6c2VjcmV0", 16) == 0, "BaseDdns::m_szAuth (Basic)");
        Check(own->GetConnectStatus() == DDNS_STATUS_STARTED, "status after Start");
        Check(own->m_tag == 0x5EED5EED, "the derived class's own member after the base's");
        Check(own->MaskForLog("secret").find("secret") == std::string::npos,
              "the library masks the derived client's password");
        own->Clear();
        Check(own->m_szUser[0] == '\0' && own->m_tag == 0x5EED5EED, "Clear stays in the base");
        own->~OwnDdns();
        Check(box.Intact(), "BaseDdns stays within the first version's size");
    }
    {
        // The functions of the first version's header.
        CONFIG_PACK_DEFINE::ddns_info_t info;
        memset(&info, 0, sizeof(info));
        info.type = DDNS_TYPE_EASY_GRAVON;
        DDNS_MANAGER_Init("V1.0", "NVR-1");
        DDNS_GetPrefixInfo(info);
        Check(strncmp(info.hostname, "gv", 2) == 0, "DDNS_GetPrefixInfo names the device");
        Check(DDNS_MANAGER_IsRun() == 0, "no client before Start");
        Check(DDNS_GetConnectStatus() == DDNS_STATUS_INIT, "status without a client");
        info.type = DDNS_TYPE_NOIP;
        info.hostname[0] = '\0';
        Check(DDNS_MANAGER_Start(info) == 0, "an empty account is refused");
        DDNS_MANAGER_Stop();
        DDNS_MANAGER_Deinit();
    }
    if (g_failures != 0) return 1;
    printf("first-version application ok\n");
    return 0;
}
