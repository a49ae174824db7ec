// SPDX-License-Identifier: Apache-2.0
// ddns-client: keeps one dynamic-DNS record up to date through libddns, the way the device
// application does: DDNS_MANAGER_Init, DDNS_SetOptions, DDNS_MANAGER_Start, status queries,
// DDNS_UpdateNow, DDNS_MANAGER_Stop. Only the public header and the utility library's log sink
// are used. The command line, the password sources, the signals and the output have units of
// their own.

#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#include <string>

#include "client_options.h"
#include "client_output.h"
#include "client_signals.h"
#include "ddns.h"
#include "password_source.h"

namespace {

// How often the client looks at the connection status while a cycle is under way; the library
// has no change callback. Between cycles the main thread sleeps until a signal, the planned
// cycle or a log entry of the library: every cycle logs (each connection at least), so an
// entry tells of a cycle that the link watch or a delayed trigger began. The idle process
// then wakes only for the library's own once-a-second wait.
const int kPollMs = 100;
// Without the entries' wake-up, the rest between cycles is bounded by this instead.
const int kNoEntryPollMs = 10000;
// The longest rest in one wait: the status is looked at again then, whatever the entries
// said, and a planned cycle further off is waited for anew.
const int64_t kLongestRestMs = 600000;
// After DDNS_UpdateNow or a library entry the cycle is watched closely this long: it begins
// within a second, and its end follows its last entry within the transport's time-outs.
const int kUpdateWatchMs = 15000;

int64_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The rest between cycles: until just after the planned cycle is due, at most kLongestRestMs
// (also when none is planned, or the wall clock has passed it: the cycle's entries end the
// wait).
int64_t RestMs(const ddns_report_t& report) {
    if (!CanNoteLibraryEntries()) return kNoEntryPollMs;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (report.next_attempt <= 0 || report.next_attempt < now) return kLongestRestMs;
    // The difference first: a far-off time cannot overflow the product.
    const int64_t seconds = report.next_attempt - now;
    if (seconds >= kLongestRestMs / 1000) return kLongestRestMs;
    return seconds * 1000 + kPollMs;
}

// The library's report; its status is the connection status of the same moment.
void ReadReport(ddns_report_t& report) {
    memset(&report, 0, sizeof(report));
    report.size = sizeof(report);
    if (DDNS_GetReport(report) != 1) report.status = DDNS_STATUS_INIT;
}

// A password into the record's field, which is wiped first.
void SetPassword(CONFIG_PACK_DEFINE::ddns_info_t& info, std::string& password) {
    explicit_bzero(info.password, sizeof(info.password));
    memcpy(info.password, password.data(), password.size());
    explicit_bzero(&password[0], password.size());
}

// On SIGHUP: the password file again, checked whole before the running client is touched. A
// password from the environment (wiped once read) or from standard input cannot be read twice;
// the one read at the start stays. False when the file no longer gives a usable password (the
// running client then goes on as it was) or when a stop signal came meanwhile.
bool ReloadPassword(const Options& opt, CONFIG_PACK_DEFINE::ddns_info_t& info) {
    if (opt.password.file.empty()) return true;
    std::string password;
    std::string why;
    PasswordRead read = ReadPassword(opt.password, password, why);
    if (read == PasswordRead::kStopped) return false;
    if (read != PasswordRead::kOk) {
        ErrorLine("SIGHUP: %s; the client goes on unchanged", why.c_str());
        return false;
    }
    SetPassword(info, password);
    return true;
}

// Stops the client and starts it again with `info`, which begins a cycle at once; the new
// start is reported like the first. False when the library refuses it.
bool RestartClient(const CONFIG_PACK_DEFINE::ddns_info_t& info, const char* name, bool json) {
    DDNS_MANAGER_Stop();
    if (DDNS_MANAGER_Start(info) == 0) {
        ErrorLine("the library refused to start the %s client again (see the log)", name);
        DDNS_MANAGER_Stop();
        return false;
    }
    if (!json) PrintStatus(name, DDNS_STATUS_STARTED);
    return true;
}

int PrintDefaultHost() {
    CONFIG_PACK_DEFINE::ddns_info_t info;
    memset(&info, 0, sizeof(info));
    info.type = DDNS_TYPE_EASY_GRAVON;
    DDNS_GetPrefixInfo(info);
    info.hostname[sizeof(info.hostname) - 1] = '\0';
    if (info.hostname[0] == '\0') {
        ErrorLine("the library gave no default host name");
        return kExitFailed;
    }
    printf("%s\n", info.hostname);
    return kExitOk;
}

// The options go to the library before the start, which takes them. The command line has
// already refused every value the library would refuse, so with --tls a 0 means only that
// TLS is not available: the library then keeps TLS required and its cycles send nothing, and
// the client runs on to report that result.
bool SetLibraryOptions(const Options& opt) {
    const ddns_options_t options = LibraryOptions(opt);
    if (DDNS_SetOptions(options) == 1) return true;
    if (opt.tls) {
        ErrorLine(
            "--tls: this build or device has no usable TLS (see the log); every cycle "
            "ends with TLS and sends nothing");
        return true;
    }
    ErrorLine("the library refused the update options (see the log)");
    return false;
}

int Run(const Options& opt) {
    std::string password;
    std::string why;
    PasswordRead read = ReadPassword(opt.password, password, why);
    if (read == PasswordRead::kStopped) return opt.once ? kExitFailed : kExitOk;
    if (read != PasswordRead::kOk) ConfigError("%s", why.c_str());

    const char* name = ProviderName(opt.provider);
    CONFIG_PACK_DEFINE::ddns_info_t info;
    memset(&info, 0, sizeof(info));
    info.type = static_cast<uint8_t>(opt.provider);
    info.interval = static_cast<int32_t>(opt.once ? kOnceInterval : opt.interval);
    memcpy(info.username, opt.user.data(), opt.user.size());
    memcpy(info.hostname, opt.host.data(), opt.host.size());
    // The record stays for a restart on SIGHUP; the text copy is wiped.
    SetPassword(info, password);

    DDNS_MANAGER_Init(opt.firmware.c_str(), opt.product.c_str());
    if (!SetLibraryOptions(opt)) {
        explicit_bzero(info.password, sizeof(info.password));
        return kExitUsage;
    }
    // The library checks the server and the path (host name, placeholders) and logs why not.
    if (opt.provider == DDNS_TYPE_CUSTOM && DDNS_SetCustomProvider(CustomProvider(opt)) != 1) {
        ErrorLine("the library refused the custom provider's --server or --path (see the log)");
        explicit_bzero(info.password, sizeof(info.password));
        return kExitUsage;
    }
    int started = DDNS_MANAGER_Start(info);
    if (started == 0) {
        if (DDNS_MANAGER_IsRun() == 0) {
            ErrorLine("provider %s (type %d) is not available in this library", name, opt.provider);
        } else {
            ErrorLine(
                "the library refused to start the %s client (account not accepted or no worker "
                "thread; see the log)",
                name);
            DDNS_MANAGER_Stop();
        }
        explicit_bzero(info.password, sizeof(info.password));
        return kExitFailed;
    }

    // An accepted start has set STARTED; the worker may already have moved on by the first
    // query, so that change is reported from the start's result.
    if (!opt.json) PrintStatus(name, DDNS_STATUS_STARTED);
    int last = DDNS_STATUS_STARTED;
    uint32_t cyclesShown = 0;
    const int64_t begin = MonotonicMs();
    // --timeout 0: no limit.
    const int64_t timeoutMs = opt.once ? static_cast<int64_t>(opt.timeout) * 1000 : 0;
    int64_t watchUntil = 0;  // while a cycle is awaited closely
    // The library's entries counted before the report that showed the last cycle: they were
    // that cycle's, and a wake-up they left behind begins no watch.
    uint32_t entriesShown = LibraryEntries();
    int result = kExitOk;
    uint32_t trimmedAt = 0;  // the cycles shown when the heap was last trimmed
    for (;;) {
        const uint32_t entries = LibraryEntries();
        ddns_report_t report;
        ReadReport(report);
        int status = report.status;
        if (status != last) {
            if (!opt.json) PrintStatus(name, status);
            last = status;
            // A cycle's status is set before the cycle is counted: its line follows shortly.
            if (report.cycles == cyclesShown) watchUntil = MonotonicMs() + kUpdateWatchMs;
        }
        if (report.cycles != cyclesShown) {
            PrintCycle(report, name, opt.json, !opt.once, opt.ipv6);
            cyclesShown = report.cycles;
            entriesShown = entries;
            // One more look: a cycle begun right after this one may have made its entries.
            watchUntil = MonotonicMs() + kPollMs;
        }
        if (opt.once && report.cycles > 0) {
            result = report.result == DDNS_RESULT_UPDATED ? kExitOk : kExitFailed;
            break;
        }
        const int64_t now = MonotonicMs();
        if (timeoutMs > 0 && now - begin >= timeoutMs) {
            ErrorLine("no result from %s within %ld seconds", name, opt.timeout);
            result = kExitFailed;
            break;
        }
        int64_t waitMs = kPollMs;
        if ((status == DDNS_STATUS_SUCCESS || status == DDNS_STATUS_FAIL) && now >= watchUntil) {
            waitMs = RestMs(report);
            // The cycle's freed blocks leave whole free pages inside the heap: handed back
            // once a rest begins, they are not resident through it.
            if (trimmedAt != cyclesShown) {
                malloc_trim(0);
                trimmedAt = cyclesShown;
            }
        }
        if (timeoutMs > 0 && waitMs > begin + timeoutMs - now) {
            waitMs = begin + timeoutMs - now;
        }
        SignalRequest request = WaitForSignal(static_cast<long>(waitMs));
        if (request == SignalRequest::kStop) {
            if (opt.once) {
                ErrorLine("stopped by signal %d before the first result", StopSignal());
                result = kExitFailed;
            }
            break;
        }
        if (request == SignalRequest::kLibraryEntry) {
            // Watched from the latest entry on, so that the cycle's end is seen.
            if (LibraryEntries() != entriesShown) watchUntil = MonotonicMs() + kUpdateWatchMs;
        } else if (request == SignalRequest::kUpdate) {
            // No restart: the running client begins a cycle that sends whatever changed.
            if (DDNS_UpdateNow() == 1) watchUntil = MonotonicMs() + kUpdateWatchMs;
        } else if (request == SignalRequest::kReload) {
            if (!ReloadPassword(opt, info)) continue;
            if (!RestartClient(info, name, opt.json)) {
                result = kExitFailed;
                break;
            }
            // A new client counts its cycles from zero.
            last = DDNS_STATUS_STARTED;
            cyclesShown = 0;
        }
    }
    DDNS_MANAGER_Stop();
    explicit_bzero(info.password, sizeof(info.password));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // The process holds the password and the credential: no core file, no ptrace by other
    // processes of the same user.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Before the library starts any thread.
    InstallSignalHandlers();
    // One worker thread: a malloc arena of its own would only cost resident memory.
    mallopt(M_ARENA_MAX, 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Options opt;
    Action action = ParseArguments(argc, argv, opt);
    switch (action) {
        case Action::kHelp:
            PrintUsage();
            return kExitOk;
        case Action::kVersion:
            printf("%s %s\n", kProgram, DDNS_GetVersion());
            return kExitOk;
        case Action::kListProviders:
            PrintProviders();
            return kExitOk;
        default:
            break;
    }

    SetupLogging(opt.logLevel, opt.syslog);
    int result = action == Action::kPrintDefaultHost ? PrintDefaultHost() : Run(opt);
    EndLogging();
    return result;
}
