// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_CLIENT_OUTPUT_H
#define DDNS_CLIENT_OUTPUT_H

// What ddns-client writes: status and cycle lines on standard output, log entries and its own
// errors on standard error (and syslog with --syslog).

#include <string>

#include "ddns.h"

extern const char kProgram[];

// Exit codes.
const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

std::string UtcNow();
const char* StatusName(int status);
// "2025-05-01T10:00:00Z noip SUCCESS"
void PrintStatus(const char* provider, int status);
// The line of a finished cycle, or the same as one JSON object; `showNext` false when no
// further cycle will come (--once); `ipv6` adds the report's IPv6 address after the address.
void PrintCycle(const ddns_report_t& report, const char* provider, bool json, bool showNext,
                bool ipv6);

// The levels of --log-level, most severe first; entries are shown up to the level given.
// ddns-client's own, as a device's utility library need not name them.
const int kLogError = 0;
const int kLogWarn = 1;
const int kLogInfo = 2;
const int kLogDebug = 3;

// Where log entries and the program's own errors go from now on; `maxSeverity` a kLog level.
void SetupLogging(int maxSeverity, bool syslog);
void EndLogging();
// One line "ddns-client: ..." on standard error, and to syslog with --syslog.
void ErrorLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A problem with the configuration that is not a malformed argument: words, exit 2.
[[noreturn]] void ConfigError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
