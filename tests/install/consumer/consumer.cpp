// SPDX-License-Identifier: Apache-2.0
// A program built against the installed library that calls only the functions of README.md's
// example, as a new integrator's first program would. The account is empty, so the client
// refuses it and no worker thread reaches for the network; loading and linking are what is
// tried here.
#include <stdio.h>

#include <cstring>

#include "ddns.h"

int main() {
    CONFIG_PACK_DEFINE::ddns_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.type = DDNS_TYPE_NOIP;
    info.interval = 600;
    std::strcpy(info.hostname, "cam.example.org");
    DDNS_MANAGER_Init("V1.0", "NVR-1");
    int started = DDNS_MANAGER_Start(info);
    int status = DDNS_GetConnectStatus();
    DDNS_MANAGER_Stop();
    if (started != 0 || status != DDNS_STATUS_INIT) {
        fprintf(stderr, "empty account: start %d status %d, want 0 and %d\n", started, status,
                DDNS_STATUS_INIT);
        return 1;
    }
    printf("consumer ok\n");
    return 0;
}
