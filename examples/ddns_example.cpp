// SPDX-License-Identifier: Apache-2.0
// A complete program on the C++ interface (ddns.h): keeps one host name up to date with the
// calls a device application makes, in their order, with every result checked.
//
//   DDNS_PASSWORD=secret ddns_example_cpp -t 2 -u alice -H cam.example.org -n 2
//
//   -t TYPE      provider, a DDNS_TYPE_* code of ddns_types.h (2: DynDNS)
//   -u USER      account user name (at most 31 characters)
//   -H HOST      host name to keep up to date (at most 255 characters)
//   -i SECONDS   interval between update cycles (default 600)
//   -T CA_FILE   HTTPS, trusting the certificates of this PEM file
//   -n CYCLES    stop after this many finished cycles
//   -s SECONDS   stop after this many seconds
//   Without -n and -s it runs until SIGINT or SIGTERM.
//
// The password comes from the environment (DDNS_PASSWORD), so that it shows in no process
// list, and it is never printed. Exit status: 0 after a clean stop, 1 when the library
// refused a call, 2 for a wrong command line.
//
// Build: c++ -std=c++17 ddns_example.cpp $(pkg-config --cflags --libs ddns), or with CMake
// find_package(ddns) and target_link_libraries(app PRIVATE ddns::ddns).
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ddns.h"

namespace {

// How often the program looks at the status and the report. The library's worker thread does
// the network work; these calls only read a snapshot and never block on the network.
constexpr std::chrono::milliseconds kPollPeriod(200);

volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

void Usage() {
    std::fprintf(stderr,
                 "usage: ddns_example_cpp -t TYPE -u USER -H HOST [-i SECONDS] [-T CA_FILE] "
                 "[-n CYCLES] [-s SECONDS]\n"
                 "  the password is read from the environment variable DDNS_PASSWORD\n");
}

// A whole decimal number from 0 to max; true when `text` is one.
bool ParseNumber(const char* text, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > max) return false;
    value = v;
    return true;
}

// Copies `text` into a fixed field of a record; false when it does not fit with its end.
template <size_t N>
bool CopyField(char (&field)[N], const char* text) {
    const size_t n = std::strlen(text);
    if (n >= N) return false;
    std::memcpy(field, text, n + 1);
    return true;
}

// Overwrites a buffer that held a secret; the volatile writes are not optimised away as a
// memset before the end of the buffer's life may be.
void Wipe(void* buffer, size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    while (size-- > 0) *p++ = 0;
}

// The command line, checked.
struct Args {
    long type = -1;
    long interval = 600;
    long maxCycles = 0;
    long maxSeconds = 0;
    const char* user = nullptr;
    const char* host = nullptr;
    const char* caFile = nullptr;
};

bool ParseArgs(int argc, char** argv, Args& args) {
    int opt;
    while ((opt = getopt(argc, argv, "t:u:H:i:T:n:s:")) != -1) {
        bool ok = true;
        switch (opt) {
            case 't':
                ok = ParseNumber(optarg, 255, args.type);
                break;
            case 'u':
                args.user = optarg;
                break;
            case 'H':
                args.host = optarg;
                break;
            case 'i':
                ok = ParseNumber(optarg, INT32_MAX, args.interval);
                break;
            case 'T':
                args.caFile = optarg;
                break;
            case 'n':
                ok = ParseNumber(optarg, INT32_MAX, args.maxCycles);
                break;
            case 's':
                ok = ParseNumber(optarg, INT32_MAX, args.maxSeconds);
                break;
            default:
                ok = false;
                break;
        }
        if (!ok) return false;
    }
    return optind == argc && args.type >= 0 && args.user != nullptr && args.host != nullptr;
}

// The options: update only when the address changed, retry transient failures sooner and
// never hammer a refused account; HTTPS with a CA file. False when its name does not fit.
bool MakeOptions(const Args& args, ddns_options_t& options) {
    std::memset(&options, 0, sizeof(options));
    options.size = sizeof(options);  // lets a later, longer record serve this program too
    options.flags = DDNS_OPTION_ON_CHANGE | DDNS_OPTION_BACKOFF;
    if (args.caFile == nullptr) return true;
    options.flags |= DDNS_OPTION_TLS;
    return CopyField(options.ca_file, args.caFile);
}

// Sets the options, starts the client and wipes the record's password; false (with the reason
// printed) when the library refused a call.
bool StartClient(const ddns_options_t& options, CONFIG_PACK_DEFINE::ddns_info_t& info) {
    // Options hold for the clients started after this call.
    int rc = DDNS_SetOptions(options);
    if (rc != 1) {
        // 0: refused, the library's log says why (TLS in a build without it, for one).
        std::fprintf(stderr, "ddns_example_cpp: DDNS_SetOptions refused the options (%d)\n", rc);
        return false;
    }
    rc = DDNS_MANAGER_Start(info);
    // The library keeps its own copy: the caller's password goes at once.
    Wipe(info.password, sizeof(info.password));
    if (rc != 1) {
        std::fprintf(stderr, "ddns_example_cpp: DDNS_MANAGER_Start refused the account (%d)\n", rc);
        DDNS_MANAGER_Stop();  // a refused account may leave a client behind
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!ParseArgs(argc, argv, args)) {
        Usage();
        return 2;
    }
    const char* password = std::getenv("DDNS_PASSWORD");
    if (password == nullptr) password = "";

    // The record has fixed fields: a longer text would be cut, so it is refused here.
    CONFIG_PACK_DEFINE::ddns_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.type = static_cast<uint8_t>(args.type);
    info.interval = static_cast<int32_t>(args.interval);
    if (!CopyField(info.username, args.user) || !CopyField(info.password, password) ||
        !CopyField(info.hostname, args.host)) {
        std::fprintf(stderr,
                     "ddns_example_cpp: the user name, password or host name is too long\n");
        Wipe(&info, sizeof(info));
        return 2;
    }
    ddns_options_t options;
    if (!MakeOptions(args, options)) {
        std::fprintf(stderr, "ddns_example_cpp: the CA file's name is too long\n");
        Wipe(&info, sizeof(info));
        return 2;
    }

    // SIGINT and SIGTERM only raise a flag: the loop below stops the client, outside the
    // handler. Whichever thread the signal reaches, the loop sees the flag within kPollPeriod.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0) {
        std::perror("ddns_example_cpp: sigaction");
        Wipe(&info, sizeof(info));
        return 1;
    }

    std::printf("libddns %s\n", DDNS_GetVersion());
    // The firmware and product texts (only the Gravon providers send them).
    DDNS_MANAGER_Init("1.0", "ddns-example");
    if (!StartClient(options, info)) {
        Wipe(&info, sizeof(info));
        DDNS_MANAGER_Deinit();
        return 1;
    }
    std::printf("started: type %ld, host %s, every %ld s%s\n", args.type, args.host, args.interval,
                args.caFile != nullptr ? ", HTTPS" : "");

    const auto startedAt = std::chrono::steady_clock::now();
    ddns_report_t report;
    std::memset(&report, 0, sizeof(report));
    uint32_t seenCycles = 0;
    int lastStatus = 0;
    bool asked = false;
    int exitCode = 0;
    while (!g_stop) {
        const int status = DDNS_GetConnectStatus();
        if (status != lastStatus) {
            // ddns_satatus_e: 2 started, 3 the last cycle failed, 4 the update confirmed.
            std::printf("status %d\n", status);
            lastStatus = status;
        }

        // size tells the library which version of the record this program knows.
        report.size = sizeof(report);
        int rc = DDNS_GetReport(report);
        if (rc != 1) {
            std::fprintf(stderr, "ddns_example_cpp: DDNS_GetReport answered %d\n", rc);
            exitCode = 1;
            break;
        }
        if (report.cycles != seenCycles) {
            // One line per finished cycle. The reply's first line has its credentials masked
            // by the library; address is what the last update request carried; result is a
            // name of a ddns_result_e value, which ddns_types.h explains.
            seenCycles = report.cycles;
            std::printf("cycle %" PRIu32
                        ": result %s"
                        ", address \"%s\", reply \"%s\", "
                        "%" PRIu32 " failed, %" PRIu32 " skipped\n",
                        report.cycles, DDNS_ResultName(report.result), report.address, report.reply,
                        report.failures, report.skipped);
            if (!asked) {
                // One cycle at once, as after the user pressed "update now": it sends even an
                // unchanged address.
                rc = DDNS_UpdateNow();
                if (rc != 1) {
                    std::fprintf(stderr, "ddns_example_cpp: DDNS_UpdateNow answered %d\n", rc);
                    exitCode = 1;
                    break;
                }
                std::printf("update-now asked\n");
                asked = true;
            }
        }
        std::fflush(stdout);
        if (args.maxCycles > 0 && report.cycles >= static_cast<uint32_t>(args.maxCycles)) break;
        if (args.maxSeconds > 0 &&
            std::chrono::steady_clock::now() - startedAt >= std::chrono::seconds(args.maxSeconds)) {
            break;
        }
        // A signal does not cut this pause short: the flag is seen after it.
        std::this_thread::sleep_for(kPollPeriod);
    }

    // DDNS_MANAGER_Stop returns once the client's worker thread has ended.
    std::printf("stopping%s\n", g_stop ? " on a signal" : "");
    std::fflush(stdout);
    DDNS_MANAGER_Stop();
    DDNS_MANAGER_Deinit();
    std::printf("stopped after %" PRIu32 " cycles, last result %s\n", report.cycles,
                DDNS_ResultName(report.result));
    return exitCode;
}
