// SPDX-License-Identifier: Apache-2.0
// An application with a class CLock of its own, exported as a plugin host would (-rdynamic):
// the library's locking must stay the library's, so the application's functions are never
// called from inside it.
#include <stdio.h>
#include <string.h>

#include "ddns.h"

namespace {
int g_calls = 0;
}

// The application's own lock, by chance of the library's name and signatures.
class CLock {
public:
    CLock();
    void Lock();
    void Unlock();
};
CLock::CLock() {}
void CLock::Lock() { ++g_calls; }
void CLock::Unlock() { ++g_calls; }

int main() {
    CLock own;
    own.Lock();
    own.Unlock();
    const int ownCalls = g_calls;

    CONFIG_PACK_DEFINE::ddns_info_t info;
    memset(&info, 0, sizeof(info));
    info.type = DDNS_TYPE_NOIP;
    DDNS_MANAGER_Init("V1.0", "NVR-1");
    DDNS_MANAGER_Start(info);
    DDNS_MANAGER_IsRun();
    DDNS_GetConnectStatus();
    ddns_report_t report;
    memset(&report, 0, sizeof(report));
    report.size = sizeof(report);
    DDNS_GetReport(report);
    DDNS_UpdateNow();
    DDNS_MANAGER_Stop();
    if (g_calls != ownCalls) {
        fprintf(stderr, "FAIL: the library called the application's CLock %d times\n",
                g_calls - ownCalls);
        return 1;
    }
    printf("own CLock untouched\n");
    return 0;
}
