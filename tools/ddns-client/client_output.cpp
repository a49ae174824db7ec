// SPDX-License-Identifier: Apache-2.0
#include "client_output.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <time.h>

#include "client_signals.h"
#include "utillib.h"

// 0 in a build against a device's utility library without the stand-in's log sink: the
// library's entries then go wherever that library writes them.
#ifndef DDNS_UTILLIB_LOG_SINK
#define DDNS_UTILLIB_LOG_SINK 1
#endif

// The extern declaration in the header gives this external linkage; const alone would keep it
// local to this file.
const char kProgram[] = "ddns-client";

namespace {

struct SinkState {
    int maxSeverity = kLogInfo;
    bool syslog = false;
};

SinkState g_sink;

#if DDNS_UTILLIB_LOG_SINK
// --log-level counts as the sink numbers its entries.
static_assert(kLogError == UTILLIB_LOG_ERROR && kLogWarn == UTILLIB_LOG_WARN &&
                  kLogInfo == UTILLIB_LOG_INFO && kLogDebug == UTILLIB_LOG_DEBUG,
              "ddns-client's log levels are the utility library's");

// Severity used for the --log-level filter: failed argument checks count as errors.
int Severity(int level) { return level == UTILLIB_LOG_ASSERT ? UTILLIB_LOG_ERROR : level; }

// The default covers UTILLIB_LOG_ASSERT, which is filtered as an error but shown under its own
// name.
const char* LevelName(int level) {
    switch (level) {
        case UTILLIB_LOG_ERROR:
            return "ERROR";
        case UTILLIB_LOG_WARN:
            return "WARN";
        case UTILLIB_LOG_INFO:
            return "INFO";
        case UTILLIB_LOG_DEBUG:
            return "DEBUG";
        default:
            return "ASSERT";
    }
}

int SyslogPriority(int level) {
    switch (level) {
        case UTILLIB_LOG_WARN:
            return LOG_WARNING;
        case UTILLIB_LOG_INFO:
            return LOG_INFO;
        case UTILLIB_LOG_DEBUG:
            return LOG_DEBUG;
        default:
            return LOG_ERR;
    }
}
#endif

// gmtime_r fills a local struct rather than the shared one of gmtime, so threads can format times
// at once.
std::string UtcText(time_t at) {
    struct tm tm;
    gmtime_r(&at, &tm);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// `text` between double quotes, as a JSON string: the reply comes from the network.
std::string JsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        // Unsigned, or bytes from 0x80 up could turn negative and be escaped as control
        // characters; as it is they pass through unchanged.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// One entry, one line: requests and replies carry CR LF, and a reply's bytes come from the
// network, so control characters are written as escapes.
std::string OneLine(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

#if DDNS_UTILLIB_LOG_SINK
// Called by the utility library for every entry, under its own lock.
void LogSink(int level, const char* file, int line, const char* func, const char* text, void*) {
    // Whatever its level: an entry is the main loop's sign that a cycle may be under way.
    NoteLibraryEntry();
    if (Severity(level) > g_sink.maxSeverity) return;
    std::string flat = OneLine(text != nullptr ? text : "");
    if (g_sink.syslog) {
        syslog(SyslogPriority(level), "%s:%d %s: %s", file, line, func, flat.c_str());
    } else {
        fprintf(stderr, "%s %s %s:%d %s: %s\n", UtcNow().c_str(), LevelName(level), file, line,
                func, flat.c_str());
    }
}
#endif

void VErrorLine(const char* fmt, va_list args) {
    char text[1024];
    // Formatted once into a buffer, because the argument list can be walked only once and the text
    // may go to two places. Longer messages are cut to 1023 characters.
    vsnprintf(text, sizeof(text), fmt, args);
    fprintf(stderr, "%s: %s\n", kProgram, text);
    if (g_sink.syslog) syslog(LOG_ERR, "%s", OneLine(text).c_str());
}

}  // namespace

std::string UtcNow() { return UtcText(time(nullptr)); }

const char* StatusName(int status) {
    switch (status) {
        case DDNS_STATUS_INIT:
            return "INIT";
        case DDNS_STATUS_STARTED:
            return "STARTED";
        case DDNS_STATUS_FAIL:
            return "FAIL";
        case DDNS_STATUS_SUCCESS:
            return "SUCCESS";
        default:
            return "UNKNOWN";
    }
}

void PrintStatus(const char* provider, int status) {
    printf("%s %s %s\n", UtcNow().c_str(), provider, StatusName(status));
}

void PrintCycle(const ddns_report_t& report, const char* provider, bool json, bool showNext,
                bool ipv6) {
    const std::string when = UtcText(static_cast<time_t>(report.last_attempt));
    // time_t may be 32 bits: a next attempt beyond it is shown as none rather than wrapped.
    const bool planned =
        showNext && report.next_attempt > 0 &&
        static_cast<int64_t>(static_cast<time_t>(report.next_attempt)) == report.next_attempt;
    const std::string next = planned ? UtcText(static_cast<time_t>(report.next_attempt)) : "";
    char address[sizeof(report.address)];
    snprintf(address, sizeof(address), "%s", report.address);
    char reply[sizeof(report.reply)];
    snprintf(reply, sizeof(reply), "%s", report.reply);
    char address6[sizeof(report.ipv6)];
    snprintf(address6, sizeof(address6), "%s", report.ipv6);
    // Only with --ipv6, so that the line and the object stay as they were without it.
    std::string shown6;
    if (ipv6) {
        shown6 = json ? ",\"ipv6\":" + JsonString(address6)
                      : std::string(" ") + (address6[0] != '\0' ? address6 : "-");
    }
    if (json) {
        printf(
            "{\"time\":\"%s\",\"provider\":\"%s\",\"result\":\"%s\",\"address\":%s%s,"
            "\"reply\":%s,\"next_attempt\":%s}\n",
            when.c_str(), provider, DDNS_ResultName(report.result), JsonString(address).c_str(),
            shown6.c_str(), JsonString(reply).c_str(),
            planned ? JsonString(next.c_str()).c_str() : "null");
    } else {
        printf("%s %s %s %s%s %s next %s\n", when.c_str(), provider, DDNS_ResultName(report.result),
               address[0] != '\0' ? address : "-", shown6.c_str(), JsonString(reply).c_str(),
               planned ? next.c_str() : "-");
    }
}

void SetupLogging(int maxSeverity, bool syslog) {
    g_sink.maxSeverity = maxSeverity;
    g_sink.syslog = syslog;
    if (syslog) openlog(kProgram, LOG_PID, LOG_DAEMON);
#if DDNS_UTILLIB_LOG_SINK
    WatchLibraryEntries();
    UTILLIB_SetLogSink(LogSink, nullptr);
#endif
}

void EndLogging() {
#if DDNS_UTILLIB_LOG_SINK
    UTILLIB_SetLogSink(nullptr, nullptr);
#endif
    if (g_sink.syslog) closelog();
}

void ErrorLine(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VErrorLine(fmt, args);
    va_end(args);
}

// Repeats the body of ErrorLine because a variadic function cannot hand its arguments on to
// another; VErrorLine takes the va_list instead.
void ConfigError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VErrorLine(fmt, args);
    va_end(args);
    exit(kExitUsage);
}
