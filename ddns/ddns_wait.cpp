// SPDX-License-Identifier: Apache-2.0
#include "ddns_wait.h"

#include <errno.h>
#include <time.h>

#include "PFHelper.h"

int RemainingMs(uint32_t start, int totalMs) {
    uint32_t elapsed = CPFHelper::GetTickCount() - start;
    return elapsed >= static_cast<uint32_t>(totalMs) ? 0 : totalMs - static_cast<int>(elapsed);
}

int64_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int PollFor(struct pollfd* pfd, int timeoutMs) {
    uint32_t start = CPFHelper::GetTickCount();
    for (;;) {
        int ready = poll(pfd, 1, RemainingMs(start, timeoutMs));
        if (ready >= 0 || errno != EINTR) return ready;
    }
}
