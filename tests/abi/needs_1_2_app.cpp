// SPDX-License-Identifier: Apache-2.0
// Needs the DDNS_1.2 node: on a library without it, the loader refuses it before main.
#include <stdio.h>
#include <string.h>

#include "ddns.h"
#include "ddns_c.h"

int main() {
    if (DDNS_UpdateNow() != 0 || strcmp(ddns_version(), DDNS_GetVersion()) != 0) {
        fprintf(stderr, "FAIL: DDNS_UpdateNow or ddns_version\n");
        return 1;
    }
    printf("DDNS_1.2 application ok\n");
    return 0;
}
