// ddns-client: keeps one dynamic-DNS record up to date through libddns, the way the device
// application does: DDNS_MANAGER_Init, DDNS_MANAGER_Start, status queries, DDNS_MANAGER_Stop.
// Only the public header and the utility library's log sink are used.

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "ddns.h"
#include "utillib.h"

namespace {

const char kProgram[] = "ddns-client";

// Exit codes.
const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

// How often the client looks at the connection status; the library has no change callback.
// Quickly while a cycle is under way; between cycles the status rests, so the client wakes
// seldom and the process stays as quiet as the library's own once-a-second wait.
const int kPollMs = 100;
const int kIdlePollMs = 10000;
const int kDefaultInterval = 600;
// Providers block clients that update more often than this.
const long kMinInterval = 60;
const int kDefaultTimeout = 30;
// The worker waits interval x 1000 ms in unsigned 32 bits.
const long kMaxInterval = 4294967;
// With --once the client stops after the first judged cycle, so the record carries an interval
// long enough that a second cycle cannot overwrite that result before it is read.
const int kOnceInterval = 3600;

// Field sizes of the configuration record, less the terminating NUL.
const size_t kMaxUser = sizeof(CONFIG_PACK_DEFINE::ddns_info_t::username) - 1;
const size_t kMaxPassword = sizeof(CONFIG_PACK_DEFINE::ddns_info_t::password) - 1;
const size_t kMaxHost = sizeof(CONFIG_PACK_DEFINE::ddns_info_t::hostname) - 1;

struct Provider {
    int code;
    const char* name;
};

// Names in type-code order; the code is the record's type byte.
const Provider kProviders[] = {
    {DDNS_TYPE_ORAY, "oray"},
    {DDNS_TYPE_NOIP, "noip"},
    {DDNS_TYPE_DYN, "dyn"},
    {DDNS_TYPE_CHANGEIP, "changeip"},
    {DDNS_TYPE_TIRVO, "tirvo"},
    {DDNS_TYPE_VARNIX, "varnix"},
    {DDNS_TYPE_VELKO, "velko"},
    {DDNS_TYPE_LUMAVO, "lumavo"},
    {DDNS_TYPE_PINDRO, "pindro"},
    {DDNS_TYPE_KELMAR, "kelmar"},
    {DDNS_TYPE_DYNAMIC_GRAVON, "dynamic-gravon"},
    {DDNS_TYPE_EASY_GRAVON, "easy-gravon"},
};

const char kUsage[] =
    "Usage: ddns-client --provider NAME|CODE [--user NAME] [--host NAME] [options]\n"
    "       ddns-client --print-default-host | --list-providers | --help | --version\n"
    "\n"
    "Keeps the provider's record of a host name pointed at this machine's public address,\n"
    "through libddns. Each change of the connection status is printed on standard output as\n"
    "one line: a UTC timestamp, the provider and the status (INIT, STARTED, FAIL, SUCCESS).\n"
    "After each finished update cycle one more line follows: the cycle's end (UTC), the\n"
    "provider, the result (UPDATED, NO_ADDRESS, RESOLVE, CONNECT, SEND, NO_REPLY, AUTH,\n"
    "HOST, ABUSE, SERVER, REFUSED), the address sent (- when none) and the first line of\n"
    "the provider's reply in quotes, credentials masked.\n"
    "\n"
    "Account:\n"
    "  -p, --provider NAME|CODE  provider by name or type code (see --list-providers)\n"
    "  -u, --user NAME           account user name (at most 31 characters)\n"
    "  -H, --host NAME           host name to keep up to date (at most 255 characters);\n"
    "                            not needed for easy-gravon, which derives its own\n"
    "      --password-file FILE  read the password from the first line of FILE\n"
    "      --password-env NAME   read the password from the environment variable NAME,\n"
    "                            whose value is then overwritten in this process's\n"
    "                            environment (/proc/PID/environ no longer shows it)\n"
    "                            Without either, the password is read from standard input\n"
    "                            (one line, not echoed on a terminal). It is never taken\n"
    "                            from the command line, where other users could read it.\n"
    "                            1 to 31 characters: an empty password is refused.\n"
    "\n"
    "Running:\n"
    "  -i, --interval SECONDS    seconds between update cycles (default 600, at least 60)\n"
    "      --once                run until the first cycle has finished, then stop;\n"
    "                            exit 0 only when its result is UPDATED, else 1\n"
    "      --timeout SECONDS     with --once: give up after SECONDS (default 30; 0 waits\n"
    "                            without limit)\n"
    "      --firmware TEXT       firmware identification sent by the Gravon providers\n"
    "      --product TEXT        product identification sent by the Gravon providers\n"
    "\n"
    "      --json                print each cycle's line as one JSON object (time,\n"
    "                            provider, result, address, reply) and no status lines\n"
    "\n"
    "Logging:\n"
    "  -l, --log-level LEVEL     error, warn, info or debug (default info); entries go to\n"
    "                            standard error\n"
    "      --syslog              send log entries to syslog (facility daemon) instead\n"
    "\n"
    "Information:\n"
    "      --print-default-host  print the default host name of the easy-gravon provider\n"
    "                            for this device (from the hardware address of eth0)\n"
    "      --list-providers      print the type codes and names of the providers\n"
    "  -h, --help                print this help\n"
    "  -V, --version             print the version\n"
    "\n"
    "Signals:\n"
    "  SIGINT, SIGTERM           stop the library and exit 0 (with --once: exit 1 when no\n"
    "                            result has come yet)\n"
    "  SIGHUP                    read the password file again and restart the client (a\n"
    "                            password from the environment or standard input is kept)\n"
    "  SIGUSR1                   update now: stop and start the client\n"
    "\n"
    "Without --once the client runs until SIGINT or SIGTERM.\n"
    "Exit codes: 0 success, 1 failure, 2 bad arguments or configuration.\n"
    "\n"
    "Examples:\n"
    "  ddns-client --provider noip --user alice --host cam.example.org \\\n"
    "              --password-file /etc/ddns/noip.pass\n"
    "  DDNS_PASS=... ddns-client -p dyn -u alice -H cam.example.org --password-env DDNS_PASS \\\n"
    "              --once --log-level debug\n"
    "  ddns-client --print-default-host\n";

struct Options {
    int provider = -1;
    std::string user;
    std::string host;
    bool hostGiven = false;
    std::string passwordFile;
    std::string passwordEnv;
    long interval = kDefaultInterval;
    bool once = false;
    bool json = false;
    long timeout = kDefaultTimeout;
    bool timeoutGiven = false;
    std::string firmware;
    std::string product;
    int logLevel = UTILLIB_LOG_INFO;
    bool syslog = false;
};

// Severity used for the --log-level filter: failed argument checks count as errors.
int Severity(int level) { return level == UTILLIB_LOG_ASSERT ? UTILLIB_LOG_ERROR : level; }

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

std::string UtcNow() {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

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

const char* ResultName(int result) {
    static const char* const kNames[] = {"NONE",    "UPDATED", "NO_ADDRESS", "RESOLVE",
                                         "CONNECT", "SEND",    "NO_REPLY",   "AUTH",
                                         "HOST",    "ABUSE",   "SERVER",     "REFUSED"};
    return result >= 0 && result < static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))
               ? kNames[result]
               : "UNKNOWN";
}

// `text` between double quotes, as a JSON string: the reply comes from the network.
std::string JsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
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

// The line of a finished cycle: when it ended, the provider, its result, the address its
// request carried and the provider's reply; or the same as one JSON object.
void PrintCycle(const ddns_report_t& report, const char* provider, bool json) {
    time_t at = static_cast<time_t>(report.last_attempt);
    struct tm tm;
    gmtime_r(&at, &tm);
    char when[32];
    strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &tm);
    char address[sizeof(report.address)];
    snprintf(address, sizeof(address), "%s", report.address);
    char reply[sizeof(report.reply)];
    snprintf(reply, sizeof(reply), "%s", report.reply);
    if (json) {
        printf(
            "{\"time\":\"%s\",\"provider\":\"%s\",\"result\":\"%s\",\"address\":%s,"
            "\"reply\":%s}\n",
            when, provider, ResultName(report.result), JsonString(address).c_str(),
            JsonString(reply).c_str());
    } else {
        printf("%s %s %s %s %s\n", when, provider, ResultName(report.result),
               address[0] != '\0' ? address : "-", JsonString(reply).c_str());
    }
}

// The library's report; its status is the connection status of the same moment.
void ReadReport(ddns_report_t& report) {
    memset(&report, 0, sizeof(report));
    report.size = sizeof(report);
    if (DDNS_GetReport(report) != 1) report.status = DDNS_STATUS_INIT;
}

struct SinkState {
    int maxSeverity;
    bool syslog;
};

SinkState g_sink;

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

// Called by the utility library for every entry, under its own lock.
void LogSink(int level, const char* file, int line, const char* func, const char* text, void*) {
    if (Severity(level) > g_sink.maxSeverity) return;
    std::string flat = OneLine(text != nullptr ? text : "");
    if (g_sink.syslog) {
        syslog(SyslogPriority(level), "%s:%d %s: %s", file, line, func, flat.c_str());
    } else {
        fprintf(stderr, "%s %s %s:%d %s: %s\n", UtcNow().c_str(), LevelName(level), file, line,
                func, flat.c_str());
    }
}

// One line of complaint about the arguments, the usage hint, and exit 2.
[[noreturn]] void UsageError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void UsageError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "%s: ", kProgram);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fprintf(stderr, "\nTry '%s --help' for more information.\n", kProgram);
    exit(kExitUsage);
}

// A problem with the configuration that is not a malformed argument: words, no usage hint.
[[noreturn]] void ConfigError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ConfigError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "%s: ", kProgram);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fputc('\n', stderr);
    exit(kExitUsage);
}

long ParseSeconds(const char* option, const char* text, long max) {
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > max) {
        UsageError("%s wants a whole number of seconds from 0 to %ld, not '%s'", option, max, text);
    }
    return value;
}

int ParseProvider(const char* text) {
    for (const Provider& p : kProviders) {
        if (strcmp(p.name, text) == 0) return p.code;
    }
    char* end = nullptr;
    errno = 0;
    long code = strtol(text, &end, 10);
    if (*text != '\0' && *end == '\0' && errno == 0) {
        for (const Provider& p : kProviders) {
            if (p.code == code) return p.code;
        }
    }
    UsageError("unknown provider '%s' (see --list-providers)", text);
}

const char* ProviderName(int code) {
    for (const Provider& p : kProviders) {
        if (p.code == code) return p.name;
    }
    return "unknown";
}

int ParseLogLevel(const char* text) {
    static const struct {
        const char* name;
        int level;
    } kLevels[] = {{"error", UTILLIB_LOG_ERROR},
                   {"warn", UTILLIB_LOG_WARN},
                   {"info", UTILLIB_LOG_INFO},
                   {"debug", UTILLIB_LOG_DEBUG}};
    for (const auto& l : kLevels) {
        if (strcmp(l.name, text) == 0) return l.level;
    }
    UsageError("unknown log level '%s' (error, warn, info or debug)", text);
}

void StripLineEnd(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

// The first line of FILE; false with errno set when it cannot be read.
bool ReadFirstLine(FILE* f, std::string& out) {
    out.clear();
    char buf[256];
    while (fgets(buf, sizeof(buf), f) != nullptr) {
        out += buf;
        if (!out.empty() && out.back() == '\n') break;
    }
    if (ferror(f)) return false;
    StripLineEnd(out);
    return true;
}

bool ReadPasswordFromTerminal(std::string& password, std::string& why) {
    struct termios saved;
    bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // The prompt comes once echo is off, so nothing typed after it is shown.
    fputs("Password: ", stderr);
    fflush(stderr);
    bool ok = ReadFirstLine(stdin, password);
    int err = errno;
    if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!ok) why = std::string("cannot read the password from the terminal: ") + strerror(err);
    return ok;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Reads the password from the source the options name: false with `why` set when it cannot
// be read, is empty or does not fit the record. A password from the environment is wiped
// there once read: /proc/PID/environ shows the process's original environment block, which
// unsetenv leaves as it was.
bool ReadPassword(const Options& opt, std::string& password, std::string& why) {
    password.clear();
    std::string source;
    if (!opt.passwordFile.empty()) {
        source = "the password file " + Quoted(opt.passwordFile);
        FILE* f = fopen(opt.passwordFile.c_str(), "re");
        if (f == nullptr || !ReadFirstLine(f, password)) {
            int err = errno;
            if (f != nullptr) fclose(f);
            why = "cannot read " + source + ": " + strerror(err);
            return false;
        }
        fclose(f);
    } else if (!opt.passwordEnv.empty()) {
        source = "the environment variable " + Quoted(opt.passwordEnv) + " named by --password-env";
        char* value = getenv(opt.passwordEnv.c_str());
        if (value == nullptr) {
            why = source + " is not set";
            return false;
        }
        password = value;
        explicit_bzero(value, strlen(value));
        // The library runs shell commands; they need not inherit even the empty name.
        unsetenv(opt.passwordEnv.c_str());
    } else if (isatty(STDIN_FILENO)) {
        source = "the terminal";
        if (!ReadPasswordFromTerminal(password, why)) return false;
    } else {
        source = "standard input";
        if (!ReadFirstLine(stdin, password)) {
            why = std::string("cannot read the password from standard input: ") + strerror(errno);
            return false;
        }
    }
    if (password.empty()) {
        why = "the password from " + source + " is empty";
        return false;
    }
    if (password.size() > kMaxPassword) {
        char text[96];
        snprintf(text, sizeof(text), "the password has %zu characters; at most %zu fit",
                 password.size(), kMaxPassword);
        explicit_bzero(&password[0], password.size());
        why = text;
        return false;
    }
    return true;
}

enum OptionId {
    kOptPasswordFile = 1000,
    kOptPasswordEnv,
    kOptOnce,
    kOptTimeout,
    kOptFirmware,
    kOptProduct,
    kOptSyslog,
    kOptPrintDefaultHost,
    kOptListProviders,
    kOptJson,
};

enum class Action { kRun, kPrintDefaultHost, kListProviders, kHelp, kVersion };

Action ParseArguments(int argc, char** argv, Options& opt) {
    static const struct option kLong[] = {
        {"provider", required_argument, nullptr, 'p'},
        {"user", required_argument, nullptr, 'u'},
        {"host", required_argument, nullptr, 'H'},
        {"password-file", required_argument, nullptr, kOptPasswordFile},
        {"password-env", required_argument, nullptr, kOptPasswordEnv},
        {"interval", required_argument, nullptr, 'i'},
        {"once", no_argument, nullptr, kOptOnce},
        {"json", no_argument, nullptr, kOptJson},
        {"timeout", required_argument, nullptr, kOptTimeout},
        {"firmware", required_argument, nullptr, kOptFirmware},
        {"product", required_argument, nullptr, kOptProduct},
        {"log-level", required_argument, nullptr, 'l'},
        {"syslog", no_argument, nullptr, kOptSyslog},
        {"print-default-host", no_argument, nullptr, kOptPrintDefaultHost},
        {"list-providers", no_argument, nullptr, kOptListProviders},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Action action = Action::kRun;
    opterr = 0;  // the messages below are one line each
    for (;;) {
        int index = 0;
        int c = getopt_long(argc, argv, ":p:u:H:i:l:hV", kLong, &index);
        if (c == -1) break;
        switch (c) {
            case 'p':
                opt.provider = ParseProvider(optarg);
                break;
            case 'u':
                opt.user = optarg;
                break;
            case 'H':
                opt.host = optarg;
                opt.hostGiven = true;
                break;
            case kOptPasswordFile:
                opt.passwordFile = optarg;
                if (opt.passwordFile.empty()) UsageError("--password-file wants a file name");
                break;
            case kOptPasswordEnv:
                opt.passwordEnv = optarg;
                if (opt.passwordEnv.empty()) UsageError("--password-env wants a variable name");
                break;
            case 'i':
                opt.interval = ParseSeconds("--interval", optarg, kMaxInterval);
                break;
            case kOptOnce:
                opt.once = true;
                break;
            case kOptJson:
                opt.json = true;
                break;
            case kOptTimeout:
                opt.timeout = ParseSeconds("--timeout", optarg, INT_MAX / 1000);
                opt.timeoutGiven = true;
                break;
            case kOptFirmware:
                opt.firmware = optarg;
                break;
            case kOptProduct:
                opt.product = optarg;
                break;
            case 'l':
                opt.logLevel = ParseLogLevel(optarg);
                break;
            case kOptSyslog:
                opt.syslog = true;
                break;
            case kOptPrintDefaultHost:
                action = Action::kPrintDefaultHost;
                break;
            case kOptListProviders:
                action = Action::kListProviders;
                break;
            case 'h':
                return Action::kHelp;
            case 'V':
                return Action::kVersion;
            case ':':
                UsageError("option '%s' wants an argument", argv[optind - 1]);
            default:
                if (optopt != 0 && optopt < 256) UsageError("unknown option '-%c'", optopt);
                UsageError("unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind < argc) UsageError("unexpected argument '%s'", argv[optind]);
    if (action != Action::kRun) return action;

    if (opt.provider < 0) UsageError("--provider is required");
    if (!opt.passwordFile.empty() && !opt.passwordEnv.empty()) {
        UsageError("give the password by --password-file or by --password-env, not both");
    }
    if (opt.timeoutGiven && !opt.once) UsageError("--timeout applies only with --once");
    if (opt.provider != DDNS_TYPE_EASY_GRAVON && opt.host.empty()) {
        UsageError("--host is required for provider %s", ProviderName(opt.provider));
    }
    if (opt.user.size() > kMaxUser) {
        UsageError("the user name has %zu characters; at most %zu fit", opt.user.size(), kMaxUser);
    }
    if (opt.host.size() > kMaxHost) {
        UsageError("the host name has %zu characters; at most %zu fit", opt.host.size(), kMaxHost);
    }
    return action;
}

// A cycle every few seconds gets the account blocked; --once runs one cycle only.
void CheckInterval(const Options& opt) {
    if (!opt.once && opt.interval < kMinInterval) {
        UsageError(
            "--interval must be at least %ld seconds (providers block clients that update "
            "more often), not %ld",
            kMinInterval, opt.interval);
    }
}

// What the signals ask of the main loop. The handlers only note it; the main loop acts, so
// no library call ever runs in a handler.
volatile sig_atomic_t g_stopSignal = 0;
volatile sig_atomic_t g_reloadAsked = 0;
volatile sig_atomic_t g_updateAsked = 0;

extern "C" void NoteSignal(int sig) {
    if (sig == SIGHUP) {
        g_reloadAsked = 1;
    } else if (sig == SIGUSR1) {
        g_updateAsked = 1;
    } else {
        g_stopSignal = sig;
    }
}

enum class SignalRequest { kNone, kStop, kReload, kUpdate };

// Before the library starts any thread: the signals are blocked in every thread, so they
// interrupt no library call, and are taken by the main loop only while it waits. `waitMask`
// is the mask for that wait.
void InstallSignalHandlers(sigset_t& waitMask) {
    sigset_t handled;
    sigemptyset(&handled);
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
    for (int sig : kSignals) sigaddset(&handled, sig);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = NoteSignal;
    sa.sa_mask = handled;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    pthread_sigmask(SIG_BLOCK, &handled, &waitMask);
    for (int sig : kSignals) sigdelset(&waitMask, sig);
}

// The request noted by the handlers, a stop before the others; clears what it returns.
SignalRequest TakeSignalRequest() {
    if (g_stopSignal != 0) return SignalRequest::kStop;
    if (g_reloadAsked != 0) {
        g_reloadAsked = 0;
        g_updateAsked = 0;  // the restart of a reload is an update too
        return SignalRequest::kReload;
    }
    if (g_updateAsked != 0) {
        g_updateAsked = 0;
        return SignalRequest::kUpdate;
    }
    return SignalRequest::kNone;
}

// Waits up to `ms` for a signal and returns its request.
SignalRequest WaitForSignal(long ms, const sigset_t& waitMask) {
    SignalRequest request = TakeSignalRequest();
    if (request != SignalRequest::kNone) return request;
    const struct timespec period = {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
    // Returns early with EINTR once a handler has run; the caller then looks again.
    ppoll(nullptr, 0, &period, &waitMask);
    return TakeSignalRequest();
}

// On SIGHUP: the password file again. A password from the environment (wiped once read) or
// from standard input cannot be read twice; the one read at the start stays. False, with the
// reason on standard error, when the file no longer gives a usable password: the running
// client then goes on as it was.
bool ReloadPassword(const Options& opt, CONFIG_PACK_DEFINE::ddns_info_t& info) {
    if (opt.passwordFile.empty()) return true;
    std::string password;
    std::string why;
    if (!ReadPassword(opt, password, why)) {
        fprintf(stderr, "%s: SIGHUP: %s; the client goes on unchanged\n", kProgram, why.c_str());
        return false;
    }
    explicit_bzero(info.password, sizeof(info.password));
    memcpy(info.password, password.data(), password.size());
    explicit_bzero(&password[0], password.size());
    return true;
}

// Stops the client and starts it again with `info`, which begins a cycle at once; the new
// start is reported like the first. False when the library refuses it.
bool RestartClient(const CONFIG_PACK_DEFINE::ddns_info_t& info, const char* name, bool json) {
    DDNS_MANAGER_Stop();
    if (DDNS_MANAGER_Start(info) == 0) {
        fprintf(stderr, "%s: the library refused to start the %s client again (see the log)\n",
                kProgram, name);
        DDNS_MANAGER_Stop();
        return false;
    }
    if (!json) printf("%s %s %s\n", UtcNow().c_str(), name, StatusName(DDNS_STATUS_STARTED));
    return true;
}

int PrintDefaultHost() {
    CONFIG_PACK_DEFINE::ddns_info_t info;
    memset(&info, 0, sizeof(info));
    info.type = DDNS_TYPE_EASY_GRAVON;
    DDNS_GetPrefixInfo(info);
    info.hostname[sizeof(info.hostname) - 1] = '\0';
    if (info.hostname[0] == '\0') {
        fprintf(stderr, "%s: the library gave no default host name\n", kProgram);
        return kExitFailed;
    }
    printf("%s\n", info.hostname);
    return kExitOk;
}

int Run(const Options& opt, const sigset_t& waitMask) {
    std::string password;
    std::string why;
    if (!ReadPassword(opt, password, why)) ConfigError("%s", why.c_str());

    const char* name = ProviderName(opt.provider);
    CONFIG_PACK_DEFINE::ddns_info_t info;
    memset(&info, 0, sizeof(info));
    info.type = static_cast<uint8_t>(opt.provider);
    info.interval = static_cast<int32_t>(opt.once ? kOnceInterval : opt.interval);
    memcpy(info.username, opt.user.data(), opt.user.size());
    memcpy(info.password, password.data(), password.size());
    memcpy(info.hostname, opt.host.data(), opt.host.size());

    DDNS_MANAGER_Init(opt.firmware.c_str(), opt.product.c_str());
    int started = DDNS_MANAGER_Start(info);
    // The record stays for a restart on SIGHUP or SIGUSR1; the text copy is not needed.
    explicit_bzero(&password[0], password.size());
    if (started == 0) {
        if (DDNS_MANAGER_IsRun() == 0) {
            fprintf(stderr, "%s: provider %s (type %d) is not available in this library\n",
                    kProgram, name, opt.provider);
        } else {
            fprintf(stderr,
                    "%s: the library refused to start the %s client (account not accepted or "
                    "no worker thread; see the log)\n",
                    kProgram, name);
            DDNS_MANAGER_Stop();
        }
        explicit_bzero(info.password, sizeof(info.password));
        return kExitFailed;
    }

    // An accepted start has set STARTED; the worker may already have moved on by the first
    // query, so that change is reported from the start's result.
    if (!opt.json) printf("%s %s %s\n", UtcNow().c_str(), name, StatusName(DDNS_STATUS_STARTED));
    int last = DDNS_STATUS_STARTED;
    uint32_t cyclesShown = 0;
    struct timespec begin;
    clock_gettime(CLOCK_MONOTONIC, &begin);
    int result = kExitOk;
    for (;;) {
        ddns_report_t report;
        ReadReport(report);
        int status = report.status;
        if (status != last) {
            if (!opt.json) printf("%s %s %s\n", UtcNow().c_str(), name, StatusName(status));
            last = status;
        }
        if (report.cycles != cyclesShown) {
            PrintCycle(report, name, opt.json);
            cyclesShown = report.cycles;
        }
        if (opt.once && report.cycles > 0) {
            result = report.result == DDNS_RESULT_UPDATED ? kExitOk : kExitFailed;
            break;
        }
        long waitMs = kPollMs;
        if (status == DDNS_STATUS_SUCCESS || status == DDNS_STATUS_FAIL) {
            // Compared in seconds: the interval in milliseconds need not fit a 32-bit long.
            waitMs = opt.interval < kIdlePollMs / 1000 ? opt.interval * 1000L : kIdlePollMs;
            if (waitMs < kPollMs) waitMs = kPollMs;
        }
        SignalRequest request = WaitForSignal(waitMs, waitMask);
        if (request == SignalRequest::kStop) {
            if (opt.once) {
                fprintf(stderr, "%s: stopped by signal %d before the first result\n", kProgram,
                        static_cast<int>(g_stopSignal));
                result = kExitFailed;
            }
            break;
        }
        if (request != SignalRequest::kNone) {
            if (request == SignalRequest::kReload && !ReloadPassword(opt, info)) continue;
            if (!RestartClient(info, name, opt.json)) {
                result = kExitFailed;
                break;
            }
            // A new client counts its cycles from zero.
            last = DDNS_STATUS_STARTED;
            cyclesShown = 0;
            continue;
        }
        if (opt.once && opt.timeout > 0) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - begin.tv_sec + (now.tv_nsec - begin.tv_nsec) / 1e9 >= opt.timeout) {
                fprintf(stderr, "%s: no result from %s within %ld seconds\n", kProgram, name,
                        opt.timeout);
                result = kExitFailed;
                break;
            }
        }
    }
    DDNS_MANAGER_Stop();
    explicit_bzero(info.password, sizeof(info.password));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the library starts any thread; a vanished peer must not end the process.
    sigset_t waitMask;
    InstallSignalHandlers(waitMask);
    signal(SIGPIPE, SIG_IGN);
    // One worker thread: a malloc arena of its own would only cost resident memory.
    mallopt(M_ARENA_MAX, 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Options opt;
    Action action = ParseArguments(argc, argv, opt);
    if (action == Action::kRun) CheckInterval(opt);
    switch (action) {
        case Action::kHelp:
            fputs(kUsage, stdout);
            return kExitOk;
        case Action::kVersion:
            printf("%s %s\n", kProgram, DDNS_GetVersion());
            return kExitOk;
        case Action::kListProviders:
            for (const Provider& p : kProviders) printf("%2d  %s\n", p.code, p.name);
            return kExitOk;
        default:
            break;
    }

    g_sink.maxSeverity = opt.logLevel;
    g_sink.syslog = opt.syslog;
    if (opt.syslog) openlog(kProgram, LOG_PID, LOG_DAEMON);
    UTILLIB_SetLogSink(LogSink, nullptr);

    int result = action == Action::kPrintDefaultHost ? PrintDefaultHost() : Run(opt, waitMask);
    UTILLIB_SetLogSink(nullptr, nullptr);
    if (opt.syslog) closelog();
    return result;
}
