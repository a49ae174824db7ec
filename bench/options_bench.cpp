// SPDX-License-Identifier: Apache-2.0
#include "options_bench.h"

#include <string.h>

#include "bench_util.h"
#include "ddns.h"
#include "netns.h"
#include "utillib.h"

namespace {

const char kSection[] = "Options";
const int kDeviceInterval = 600;
const double kCyclesADay = 86400.0 / kDeviceInterval;

void DropLog(int, const char*, int, const char*, const char*, void*) {}

Row OptionsRow(const std::string& name, const std::string& unit, const Figure& ours,
               const std::string& target, int met, const std::string& note, int decimals) {
    return MakeRow(kSection, name, unit, ours, Figure(), target, met, note, decimals);
}

bool WaitRequests(const OptionsBenchSetup& s, size_t n, int timeout_ms) {
    BenchClock::time_point start = BenchClock::now();
    while (s.http->RequestsForHost(s.updateHost).size() < n) {
        if (MsSince(start) > timeout_ms) return false;
        SleepMs(1);
    }
    return true;
}

// Requests a day at interval 600 for an unchanged address, scaled from a short run of the
// library at interval 1 (every cycle of that run finds the same address): the design sends
// each cycle; ON_CHANGE sends the first and then only when the refresh is due.
void RequestsADay(const OptionsBenchSetup& s, std::vector<Row>& rows) {
    const double windowMs = s.shortMode ? 4500 : 9500;
    UTILLIB_SetLogSink(DropLog, nullptr);
    const uint32_t kFlags[] = {0, DDNS_OPTION_ON_CHANGE};
    for (uint32_t flags : kFlags) {
        ddns_options_t options;
        memset(&options, 0, sizeof(options));
        options.size = sizeof(options);
        options.flags = flags;
        DDNS_SetOptions(options);
        s.http->ClearRequests();
        CONFIG_PACK_DEFINE::ddns_info_t info;
        memset(&info, 0, sizeof(info));
        info.type = DDNS_TYPE_DYN;
        info.interval = 1;
        snprintf(info.username, sizeof(info.username), "alice");
        snprintf(info.password, sizeof(info.password), "s3cret");
        snprintf(info.hostname, sizeof(info.hostname), "cam.example.org");
        DDNS_MANAGER_Start(info);
        SleepMs(windowMs);
        ddns_report_t report;
        memset(&report, 0, sizeof(report));
        report.size = sizeof(report);
        DDNS_GetReport(report);
        DDNS_MANAGER_Stop();
        const double sent = static_cast<double>(s.http->RequestsForHost(s.updateHost).size());
        const double cycles = report.cycles > 1 ? report.cycles : 1;
        // The first request of a start and the share of the later cycles that sent.
        const double perDay =
            1 + (sent - 1) / (cycles - 1 > 0 ? cycles - 1 : 1) * (kCyclesADay - 1);
        const std::string note = std::to_string(report.cycles) + " cycles at interval 1, " +
                                 std::to_string(static_cast<int>(sent)) +
                                 " requests, scaled to 144 cycles a day";
        if (flags == 0) {
            rows.push_back(OptionsRow("Requests a day, unchanged address, interval 600: the design",
                                      "/day", One(perDay), "144", perDay > 143.5, note, 0));
        } else {
            rows.push_back(OptionsRow(
                "Requests a day, unchanged address, interval 600: ON_CHANGE (plus one per "
                "refresh, 28 days by default)",
                "/day", One(perDay), "1", perDay < 1.5, note, 0));
        }
    }
    ddns_options_t none;
    memset(&none, 0, sizeof(none));
    none.size = sizeof(none);
    DDNS_SetOptions(none);
    UTILLIB_SetLogSink(nullptr, nullptr);
}

// ddns-client with the link watch (every interval, so that a cycle begun by the watch sends
// and is seen at the server) and `extra`, once its first request has come; -1 when none came.
pid_t StartWatchingClient(const OptionsBenchSetup& s, const std::vector<std::string>& extra,
                          const std::string& name) {
    std::vector<std::string> args = s.client;
    for (const char* a : {"--interval", "3600", "--every-interval", "--link-watch"}) {
        args.push_back(a);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    s.http->ClearRequests();
    pid_t pid = s.spawn(args, name);
    if (!WaitRequests(s, 1, 10000)) {
        EndProcess(pid, 3000);
        return -1;
    }
    return pid;
}

// The wake-ups per second of the idle process `pid`, in five steps, as a row named `name`.
void IdleWakeups(const OptionsBenchSetup& s, pid_t pid, const std::string& name,
                 std::vector<Row>& rows) {
    SleepMs(1500);
    const int steps = 5;
    const double stepS = s.shortMode ? 1 : 2;
    Figure wake;
    long before = ContextSwitches(pid);
    for (int i = 0; i < steps; ++i) {
        SleepMs(stepS * 1000);
        long now = ContextSwitches(pid);
        wake.samples.push_back((now - before) / stepS);
        before = now;
    }
    rows.push_back(OptionsRow(
        name, "/s", wake, "≤ 1/s (+10 %)", wake.Median() <= 1.1,
        std::to_string(steps) + " steps of " + std::to_string(static_cast<int>(stepS)) + " s", 2));
}

// With --ipv6 the watch also follows the link's IPv6 addresses; the link holds one, as a
// device on an IPv6 line does.
void LinkWatchIpv6(const OptionsBenchSetup& s, std::vector<Row>& rows) {
    const char kLinkAddress[] = "2001:db8::77/64";
    if (!AddIpv6Address("lo", kLinkAddress)) return;
    pid_t pid = StartWatchingClient(s, {"--ipv6"}, "client-link-watch-ipv6");
    if (pid >= 0) {
        IdleWakeups(s, pid, "Idle wake-ups per second of ddns-client with LINK_WATCH and IPV6",
                    rows);
        EndProcess(pid, 3000);
    }
    RunIp({"-6", "addr", "del", kLinkAddress, "dev", "lo"});
}

// ddns-client with the link watch, idle at interval 3600; then address changes on the bound
// link ("lo" in the namespace), each timed to the provider's request.
void LinkWatch(const OptionsBenchSetup& s, std::vector<Row>& rows) {
    int starts = 0;
    auto start = [&]() {
        return StartWatchingClient(s, {}, "client-link-watch-" + std::to_string(++starts));
    };
    pid_t pid = start();
    if (pid < 0) return;
    IdleWakeups(s, pid, "Idle wake-ups per second of ddns-client with LINK_WATCH", rows);

    // The cycles that address events begin draw from a budget of three at once, then one per
    // 30 s, filled again by a start (whose own cycle it does not count): so the client is
    // started anew after every third change, and each change is timed on a fresh token.
    const int kBudget = 3;
    Figure delay;
    const int reps = s.shortMode ? 3 : 6;
    int made = 0;  // changes made, so that an added address is removed at the end
    for (int i = 0; i < reps && pid > 0; ++i) {
        if (i > 0 && i % kBudget == 0) {
            EndProcess(pid, 3000);
            pid = start();
            if (pid < 0) break;
            // Its start cycle ends and the wait, with the watch, begins.
            SleepMs(300);
        }
        const size_t seen = s.http->RequestsForHost(s.updateHost).size();
        const char* verb = i % 2 == 0 ? "add" : "del";
        BenchClock::time_point changed = BenchClock::now();
        if (!RunIp({"addr", verb, "127.0.0.77/32", "dev", "lo"})) break;
        ++made;
        if (!WaitRequests(s, seen + 1, 10000)) break;
        delay.samples.push_back(MsSince(changed) / 1000.0);
        SleepMs(300);
    }
    if (made % 2 == 1) RunIp({"addr", "del", "127.0.0.77/32", "dev", "lo"});
    if (pid > 0) EndProcess(pid, 3000);
    rows.push_back(OptionsRow(
        "Seconds from an address change on the link to the provider's request, LINK_WATCH", "s",
        delay, "about 1 s", !delay.Empty() && delay.Median() <= 1.5,
        "design: up to one interval (600 s in ddns-client's default); " +
            std::to_string(delay.samples.size()) + " changes, the client started anew after " +
            "every third",
        3));
}

}  // namespace

std::vector<Row> OptionsFigures(const OptionsBenchSetup& setup) {
    std::vector<Row> rows;
    RequestsADay(setup, rows);
    LinkWatch(setup, rows);
    LinkWatchIpv6(setup, rows);
    return rows;
}
