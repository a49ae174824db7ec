// SPDX-License-Identifier: Apache-2.0
#include "agent.h"

#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PFHelper.h"
#include "bench_util.h"
#include "ddns.h"
#include "noip_ddns.h"
#include "test_custom.h"
#include "utillib.h"

namespace {

const char kUser[] = "alice";
const char kPassword[] = "s3cret";
const char kHost[] = "cam.example.org";

// The application's log sink on a device writes somewhere; here the entries are dropped so
// that the terminal's speed is not measured, while the library still formats every entry.
void DropLog(int, const char*, int, const char*, const char*, void*) {}

// The record is zeroed first, so fields not set here reach the library as zero. snprintf cuts a
// value that is too long and keeps it terminated.
CONFIG_PACK_DEFINE::ddns_info_t Info(int type, int interval) {
    CONFIG_PACK_DEFINE::ddns_info_t info;
    memset(&info, 0, sizeof(info));
    info.type = static_cast<uint8_t>(type);
    info.interval = interval;
    snprintf(info.username, sizeof(info.username), "%s", kUser);
    snprintf(info.password, sizeof(info.password), "%s", kPassword);
    snprintf(info.hostname, sizeof(info.hostname), "%s", kHost);
    return info;
}

long Us(const struct timeval& tv) { return tv.tv_sec * 1000000L + tv.tv_usec; }

void Reply(const std::string& text) {
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    // Standard output is a pipe to the driver and therefore fully buffered; without the flush the
    // driver would wait for a reply still held here.
    fflush(stdout);
}

// Microseconds DDNS_MANAGER_Stop takes.
long TimedStop() {
    BenchClock::time_point start = BenchClock::now();
    DDNS_MANAGER_Stop();
    return static_cast<long>(MsSince(start) * 1000);
}

// Measures the time from the start call until the success status is seen, then the time of the
// stop. The long interval of 3600 keeps a second scheduled update out of the measurement.
void Latency(int type, double delay_ms) {
    BenchClock::time_point start = BenchClock::now();
    if (DDNS_MANAGER_Start(Info(type, 3600)) != 1) {
        Reply("err start refused");
        return;
    }
    bool reached = false;
    while (MsSince(start) < 15000) {
        if (DDNS_GetConnectStatus() == DDNS_STATUS_SUCCESS) {
            reached = true;
            break;
        }
        // The status is polled, so this pause bounds the resolution of the latency figure to
        // roughly a tenth of a millisecond.
        SleepMs(0.1);
    }
    long latency_us = static_cast<long>(MsSince(start) * 1000);
    if (!reached) {
        // Read before the stop, so that the reply carries the status at the time of giving up.
        int status = DDNS_GetConnectStatus();
        TimedStop();
        Reply("err status " + std::to_string(status) + " after 15 s");
        return;
    }
    SleepMs(delay_ms);
    long stop_us = TimedStop();
    Reply("ok " + std::to_string(latency_us) + " " + std::to_string(stop_us));
}

// CPU of the process's threads other than the calling one, and of the waited-for children.
struct OthersCpu {
    long user = 0, sys = 0, childUser = 0, childSys = 0;
};

OthersCpu TakeOthersCpu() {
    struct rusage self, thread, child;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &thread);
    getrusage(RUSAGE_CHILDREN, &child);
    OthersCpu c;
    c.user = Us(self.ru_utime) - Us(thread.ru_utime);
    c.sys = Us(self.ru_stime) - Us(thread.ru_stime);
    c.childUser = Us(child.ru_utime);
    c.childSys = Us(child.ru_stime);
    return c;
}

// Waits until the running client has counted `n` cycles; false after 10 s.
bool WaitCycles(uint32_t n) {
    BenchClock::time_point start = BenchClock::now();
    for (;;) {
        ddns_report_t report;
        memset(&report, 0, sizeof(report));
        report.size = sizeof(report);
        if (DDNS_GetReport(report) == 1 && report.cycles >= n) return true;
        if (MsSince(start) > 10000) return false;
        SleepMs(0.02);
    }
}

// The cycles that DDNS_UpdateNow begins draw from a budget of three at once (then one per
// 30 s), which a start fills again and whose start cycle it does not count. So each start
// runs its own cycle unmeasured, then the budget's three back to back, measured, and is
// stopped: the starts, the stops and this thread's polling stay out of the figures (the
// lookups' threads and the status command's processes are in them).
void Cpu(int type, double window_ms) {
    const int kBudget = 3;
    // The polls below see a cycle's end within microseconds, not the default 50 µs slack.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    OthersCpu sum;
    double wall_us = 0;
    long cycles = 0;
    BenchClock::time_point begin = BenchClock::now();
    const char* failed = nullptr;
    while (failed == nullptr && (cycles == 0 || MsSince(begin) < window_ms)) {
        if (DDNS_MANAGER_Start(Info(type, 3600)) != 1) {
            failed = "err start refused";
            break;
        }
        if (!WaitCycles(1)) failed = "err no start cycle in 10 s";
        const OthersCpu before = TakeOthersCpu();
        double span_us = 0;
        for (int i = 0; failed == nullptr && i < kBudget; ++i) {
            BenchClock::time_point asked = BenchClock::now();
            DDNS_UpdateNow();
            if (!WaitCycles(static_cast<uint32_t>(2 + i))) failed = "err no asked cycle in 10 s";
            span_us += MsSince(asked) * 1000;
        }
        const OthersCpu after = TakeOthersCpu();
        DDNS_MANAGER_Stop();
        if (failed != nullptr) break;
        sum.user += after.user - before.user;
        sum.sys += after.sys - before.sys;
        sum.childUser += after.childUser - before.childUser;
        sum.childSys += after.childSys - before.childSys;
        wall_us += span_us;
        cycles += kBudget;
    }
    prctl(PR_SET_TIMERSLACK, 0UL, 0, 0, 0);
    if (failed != nullptr) {
        Reply(failed);
        return;
    }
    Reply("ok " + std::to_string(sum.user) + " " + std::to_string(sum.sys) + " " +
          std::to_string(sum.childUser) + " " + std::to_string(sum.childSys) + " " +
          std::to_string(static_cast<long>(wall_us)) + " " + std::to_string(cycles));
}

// Needs a count of at least 1, which RunAgent checks: the count is a divisor, and the sorted list
// must not be empty.
void Pppoe(int count) {
    NoipDdns client;
    std::vector<long> wall;
    struct rusage self0, child0, self1, child1;
    getrusage(RUSAGE_SELF, &self0);
    getrusage(RUSAGE_CHILDREN, &child0);
    for (int i = 0; i < count; ++i) {
        BenchClock::time_point start = BenchClock::now();
        client.IsPPPoEEnable();
        wall.push_back(static_cast<long>(MsSince(start) * 1000));
    }
    getrusage(RUSAGE_SELF, &self1);
    getrusage(RUSAGE_CHILDREN, &child1);
    std::sort(wall.begin(), wall.end());
    long self_us =
        Us(self1.ru_utime) - Us(self0.ru_utime) + Us(self1.ru_stime) - Us(self0.ru_stime);
    long child_us =
        Us(child1.ru_utime) - Us(child0.ru_utime) + Us(child1.ru_stime) - Us(child0.ru_stime);
    // The median is the element at size / 2, the upper of the middle two for an even count: with 4
    // calls it is index 2, the third smallest. The CPU totals are divided by the count in whole
    // microseconds.
    Reply("ok " + std::to_string(wall[wall.size() / 2]) + " " + std::to_string(wall.front()) + " " +
          std::to_string(wall.back()) + " " + std::to_string(self_us / count) + " " +
          std::to_string(child_us / count));
}

// The status check as it was before the command ran without a shell: the shell's redirection
// into the status file, a flush of every file system, then the read. Kept for the comparison.
void PppoeShell(int count) {
    // The reply has only three figures, median wall time, own CPU and child CPU per call, without
    // the minimum and maximum Pppoe sends.
    std::vector<long> wall;
    struct rusage self0, child0, self1, child1;
    getrusage(RUSAGE_SELF, &self0);
    getrusage(RUSAGE_CHILDREN, &child0);
    for (int i = 0; i < count; ++i) {
        BenchClock::time_point start = BenchClock::now();
        CPFHelper::SystemCall("/usr/sbin/pppoe-status > /tmp/pppoe-status.txt");
        CPFHelper::Sync();
        // The text is read and then dropped, since only the cost of reading it matters here.
        char text[1024] = {0};
        if (FILE* f = fopen("/tmp/pppoe-status.txt", "r")) {
            size_t n = fread(text, 1, sizeof(text) - 1, f);
            text[n] = '\0';
            fclose(f);
        }
        wall.push_back(static_cast<long>(MsSince(start) * 1000));
    }
    getrusage(RUSAGE_SELF, &self1);
    getrusage(RUSAGE_CHILDREN, &child1);
    std::sort(wall.begin(), wall.end());
    long self_us =
        Us(self1.ru_utime) - Us(self0.ru_utime) + Us(self1.ru_stime) - Us(self0.ru_stime);
    long child_us =
        Us(child1.ru_utime) - Us(child0.ru_utime) + Us(child1.ru_stime) - Us(child0.ru_stime);
    Reply("ok " + std::to_string(wall[wall.size() / 2]) + " " + std::to_string(self_us / count) +
          " " + std::to_string(child_us / count));
}

// The flush IsPPPoEEnable did on every call, timed alone: it writes back the whole
// machine's dirty data, so its cost depends on what else runs.
void Sync(int count) {
    std::vector<long> wall;
    for (int i = 0; i < count; ++i) {
        BenchClock::time_point start = BenchClock::now();
        sync();
        wall.push_back(static_cast<long>(MsSince(start) * 1000));
    }
    std::sort(wall.begin(), wall.end());
    Reply("ok " + std::to_string(wall[wall.size() / 2]) + " " + std::to_string(wall.front()) + " " +
          std::to_string(wall.back()));
}

}  // namespace

int RunAgent() {
    UTILLIB_SetLogSink(&DropLog, nullptr);
    DDNS_MANAGER_Init("V1", "P1");
    // The custom provider's row goes to the server the harness maps, as in the tests.
    SetTestCustomProvider();
    char line[256];
    while (fgets(line, sizeof(line), stdin) != nullptr) {
        char cmd[32] = {0};
        double a = 0, b = 0;
        int n = sscanf(line, "%31s %lf %lf", cmd, &a, &b);
        if (n < 1) continue;
        std::string c = cmd;
        if (c == "latency" && n == 3) {
            Latency(static_cast<int>(a), b);
        } else if (c == "hold" && n == 3) {
            Reply(DDNS_MANAGER_Start(Info(static_cast<int>(a), static_cast<int>(b))) == 1
                      ? "ok"
                      : "err start refused");
        } else if (c == "stop") {
            long us = TimedStop();
            Reply("ok " + std::to_string(us) + " " + std::to_string(DDNS_GetConnectStatus()));
        } else if (c == "options" && n == 2 && a >= 0) {
            ddns_options_t options;
            memset(&options, 0, sizeof(options));
            options.size = sizeof(options);
            options.flags = static_cast<uint32_t>(a);
            Reply(DDNS_SetOptions(options) == 1 ? "ok" : "err options refused");
        } else if (c == "cpu" && n == 3) {
            Cpu(static_cast<int>(a), b);
        } else if (c == "pppoe" && n == 2 && a >= 1) {
            Pppoe(static_cast<int>(a));
        } else if (c == "pppoe-shell" && n == 2 && a >= 1) {
            PppoeShell(static_cast<int>(a));
        } else if (c == "sync" && n == 2 && a >= 1) {
            Sync(static_cast<int>(a));
        } else if (c == "cycles" && n == 3) {
            CONFIG_PACK_DEFINE::ddns_info_t info = Info(static_cast<int>(a), 3600);
            for (long i = 0; i < static_cast<long>(b); ++i) {
                DDNS_MANAGER_Start(info);
                DDNS_MANAGER_Stop();
            }
            Reply("ok");
        } else if (c == "probe") {
            std::map<std::string, long> st = ProcStatus(0);
            Reply("ok " + std::to_string(st["VmRSS"]) + " " + std::to_string(st["VmHWM"]) + " " +
                  std::to_string(CountFds(0)) + " " + std::to_string(st["Threads"]));
        } else if (c == "exit") {
            break;
        } else {
            Reply("err unknown command");
        }
    }
    DDNS_MANAGER_Stop();
    return 0;
}
