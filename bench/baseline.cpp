// SPDX-License-Identifier: Apache-2.0
// Baseline for the footprint figures: a process that loads the library and does nothing
// else. It reports "ready" and waits until its standard input closes.
#include <stdio.h>
#include <unistd.h>

#include "ddns.h"

int main() {
    // One call so that the library is loaded and bound as in a real user.
    int status = DDNS_GetConnectStatus();
    printf("ready %d\n", status);
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
