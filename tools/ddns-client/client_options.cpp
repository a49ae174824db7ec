#include "client_options.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "client_output.h"

namespace {

// Providers block clients that update more often than this.
const long kMinInterval = 60;
const long kMaxSeconds = INT32_MAX;

// Field sizes of the configuration record, less the terminating NUL.
const size_t kMaxUser = sizeof(CONFIG_PACK_DEFINE::ddns_info_t::username) - 1;
const size_t kMaxHost = sizeof(CONFIG_PACK_DEFINE::ddns_info_t::hostname) - 1;
const size_t kMaxCaFile = sizeof(ddns_options_t::ca_file) - 1;

struct Provider {
    int code;
    const char* name;
    bool needsUser;  // whether its request or credential carries the user name
};

// Names in type-code order; the code is the record's type byte. Velko's key is the password
// and Easy Gravon knows the device by its hardware address.
const Provider kProviders[] = {
    {DDNS_TYPE_ORAY, "oray", true},
    {DDNS_TYPE_NOIP, "noip", true},
    {DDNS_TYPE_DYN, "dyn", true},
    {DDNS_TYPE_CHANGEIP, "changeip", true},
    {DDNS_TYPE_TIRVO, "tirvo", true},
    {DDNS_TYPE_VARNIX, "varnix", true},
    {DDNS_TYPE_VELKO, "velko", false},
    {DDNS_TYPE_LUMAVO, "lumavo", true},
    {DDNS_TYPE_PINDRO, "pindro", true},
    {DDNS_TYPE_KELMAR, "kelmar", true},
    {DDNS_TYPE_DYNAMIC_GRAVON, "dynamic-gravon", true},
    {DDNS_TYPE_EASY_GRAVON, "easy-gravon", false},
};

const char kUsage[] =
    "Usage: ddns-client --provider NAME|CODE [--user NAME] [--host NAME] [options]\n"
    "       ddns-client --print-default-host | --list-providers | --help | --version\n"
    "\n"
    "Keeps the provider's record of a host name pointed at this machine's public address,\n"
    "through libddns. Each change of the connection status is printed on standard output as\n"
    "one line: a UTC timestamp, the provider and the status (INIT, STARTED, FAIL, SUCCESS).\n"
    "After each finished update cycle one more line follows: the cycle's end (UTC), the\n"
    "provider, the result (UPDATED, UNCHANGED, NO_ADDRESS, RESOLVE, CONNECT, SEND, NO_REPLY,\n"
    "AUTH, HOST, ABUSE, SERVER, REFUSED, TLS), the address sent (- when none), with --ipv6\n"
    "the IPv6 address of the last confirmed update (- when none), the first line of the\n"
    "provider's reply in quotes, credentials masked, and \"next\" with the time the next\n"
    "cycle is due (- when none is planned).\n"
    "\n"
    "Account:\n"
    "  -p, --provider NAME|CODE  provider by name (any letter case) or type code\n"
    "                            (see --list-providers)\n"
    "  -u, --user NAME           account user name (at most 31 characters); required but\n"
    "                            for velko and easy-gravon\n"
    "  -H, --host NAME           host name to keep up to date (at most 255 characters);\n"
    "                            not needed for easy-gravon, which derives its own\n"
    "      --password-file FILE  read the password from the first line of FILE\n"
    "      --password-env NAME   read the password from the environment variable NAME,\n"
    "                            whose value is then overwritten in this process's\n"
    "                            environment (/proc/PID/environ no longer shows it)\n"
    "                            Without either, the password is read from standard input\n"
    "                            (one line, not echoed on a terminal). It is never taken\n"
    "                            from the command line, where other users could read it.\n"
    "                            1 to 31 characters, no control characters.\n"
    "\n"
    "Running:\n"
    "  -i, --interval SECONDS    seconds between update cycles (default 600, at least 60)\n"
    "      --once                run until the first cycle has finished, then stop;\n"
    "                            exit 0 only when its result is UPDATED, else 1\n"
    "      --timeout SECONDS     with --once: give up after SECONDS (default 30; 0 waits\n"
    "                            without limit)\n"
    "      --firmware TEXT       firmware identification sent by the Gravon providers\n"
    "      --product TEXT        product identification sent by the Gravon providers\n"
    "      --json                print each cycle's line as one JSON object (time,\n"
    "                            provider, result, address, with --ipv6 ipv6, reply,\n"
    "                            next_attempt) and no status lines\n"
    "\n"
    "Updates (default: --on-change --backoff --link-watch):\n"
    "      --on-change           send an update only when the public address changed, or\n"
    "                            to confirm it once the refresh is due (result UNCHANGED\n"
    "                            otherwise); every provider then looks the address up\n"
    "      --refresh SECONDS     with --on-change: confirm an unchanged address after\n"
    "                            SECONDS (default 2419200, 28 days)\n"
    "      --backoff             retry a failed cycle after --retry seconds, doubling up to\n"
    "                            the interval; wait 30 minutes after a server failure; send\n"
    "                            nothing more after AUTH, HOST or ABUSE until SIGUSR1\n"
    "      --retry SECONDS       with --backoff: the first retry's wait (default 30)\n"
    "      --link-watch          begin a cycle within a second when the address of the\n"
    "                            link the client uses changes (not during a back-off);\n"
    "                            with SIGUSR1's: three at once, then one per 30 seconds\n"
    "      --every-interval      none of the three defaults above: send every interval, as\n"
    "                            the library does by itself; each of the three given after\n"
    "                            it is taken\n"
    "      --tls                 HTTPS to the provider and the echo services (refused when\n"
    "                            the library has no TLS; exit 2)\n"
    "      --ca-file FILE        with --tls: PEM file of the trusted certificates (default:\n"
    "                            the system's bundle)\n"
    "      --ipv6                also find the public IPv6 address: the stable global one\n"
    "                            of the link the client uses, else from an IPv6 echo\n"
    "                            service; --on-change and --link-watch follow it too, and\n"
    "                            servers without IPv4 are reached over IPv6\n"
    "\n"
    "Logging:\n"
    "  -l, --log-level LEVEL     error, warn, info or debug (default info); entries go to\n"
    "                            standard error\n"
    "      --syslog              send log entries to syslog (facility daemon) instead; the\n"
    "                            program's own errors go to both\n"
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
    "                            result has come yet); also while waiting for a password\n"
    "  SIGHUP                    read the password file again and restart the client with\n"
    "                            it (a password from the environment or standard input is\n"
    "                            kept); an unusable password leaves the client as it is\n"
    "  SIGUSR1                   update now: the running client begins a cycle within a\n"
    "                            second and sends even an unchanged address (three at\n"
    "                            once, then one per 30 seconds; one more is kept)\n"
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
    kOptOnChange,
    kOptRefresh,
    kOptBackoff,
    kOptRetry,
    kOptLinkWatch,
    kOptEveryInterval,
    kOptTls,
    kOptCaFile,
    kOptIpv6,
};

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

long ParseSeconds(const char* option, const char* text, long max) {
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > max) {
        UsageError("%s wants a whole number of seconds from 0 to %ld, not '%s'", option, max, text);
    }
    return value;
}

const Provider* FindProvider(int code) {
    for (const Provider& p : kProviders) {
        if (p.code == code) return &p;
    }
    return nullptr;
}

int ParseProvider(const char* text) {
    for (const Provider& p : kProviders) {
        if (strcasecmp(p.name, text) == 0) return p.code;
    }
    char* end = nullptr;
    errno = 0;
    long code = strtol(text, &end, 10);
    if (*text != '\0' && *end == '\0' && errno == 0 && code >= 0 && code <= INT_MAX &&
        FindProvider(static_cast<int>(code)) != nullptr) {
        return static_cast<int>(code);
    }
    UsageError("unknown provider '%s' (see --list-providers)", text);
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

bool HasControlChar(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// What the library is given must fit its record and the wire.
void CheckFields(const Options& opt) {
    const struct {
        const char* name;
        const std::string& text;
    } kFields[] = {{"user name", opt.user},
                   {"host name", opt.host},
                   {"firmware text", opt.firmware},
                   {"product text", opt.product},
                   {"CA file name", opt.caFile}};
    for (const auto& f : kFields) {
        if (HasControlChar(f.text)) UsageError("the %s holds a control character", f.name);
    }
    if (opt.user.size() > kMaxUser) {
        UsageError("the user name has %zu characters; at most %zu fit", opt.user.size(), kMaxUser);
    }
    if (opt.host.size() > kMaxHost) {
        UsageError("the host name has %zu characters; at most %zu fit", opt.host.size(), kMaxHost);
    }
    if (opt.caFile.size() > kMaxCaFile) {
        UsageError("the CA file name has %zu characters; at most %zu fit", opt.caFile.size(),
                   kMaxCaFile);
    }
}

void CheckCombinations(Options& opt) {
    if (opt.provider < 0) UsageError("--provider is required");
    if (!opt.password.file.empty() && !opt.password.env.empty()) {
        UsageError("give the password by --password-file or by --password-env, not both");
    }
    if (opt.timeoutGiven && !opt.once) UsageError("--timeout applies only with --once");
    const Provider* provider = FindProvider(opt.provider);
    if (opt.provider != DDNS_TYPE_EASY_GRAVON && opt.host.empty()) {
        UsageError("--host is required for provider %s", ProviderName(opt.provider));
    }
    if (provider != nullptr && provider->needsUser && opt.user.empty()) {
        UsageError("--user is required for provider %s", ProviderName(opt.provider));
    }
    // A cycle every few seconds gets the account blocked; --once runs one cycle only.
    if (!opt.once && opt.interval < kMinInterval) {
        UsageError(
            "--interval must be at least %ld seconds (providers block clients that update "
            "more often), not %ld",
            kMinInterval, opt.interval);
    }
    if (!opt.everyInterval) opt.onChange = opt.backoff = opt.linkWatch = true;
    if (opt.refreshGiven && !opt.onChange) UsageError("--refresh applies only with --on-change");
    if (opt.retryGiven && !opt.backoff) UsageError("--retry applies only with --backoff");
    if (!opt.caFile.empty() && !opt.tls) UsageError("--ca-file applies only with --tls");
}

}  // namespace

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
        {"on-change", no_argument, nullptr, kOptOnChange},
        {"refresh", required_argument, nullptr, kOptRefresh},
        {"backoff", no_argument, nullptr, kOptBackoff},
        {"retry", required_argument, nullptr, kOptRetry},
        {"link-watch", no_argument, nullptr, kOptLinkWatch},
        {"every-interval", no_argument, nullptr, kOptEveryInterval},
        {"tls", no_argument, nullptr, kOptTls},
        {"ca-file", required_argument, nullptr, kOptCaFile},
        {"ipv6", no_argument, nullptr, kOptIpv6},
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
                break;
            case kOptPasswordFile:
                opt.password.file = optarg;
                if (opt.password.file.empty()) UsageError("--password-file wants a file name");
                break;
            case kOptPasswordEnv:
                opt.password.env = optarg;
                if (opt.password.env.empty()) UsageError("--password-env wants a variable name");
                break;
            case 'i':
                opt.interval = ParseSeconds("--interval", optarg, kMaxSeconds);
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
            case kOptOnChange:
                opt.onChange = true;
                break;
            case kOptRefresh:
                opt.refresh = ParseSeconds("--refresh", optarg, kMaxSeconds);
                opt.refreshGiven = true;
                break;
            case kOptBackoff:
                opt.backoff = true;
                break;
            case kOptRetry:
                opt.retry = ParseSeconds("--retry", optarg, kMaxSeconds);
                opt.retryGiven = true;
                break;
            case kOptLinkWatch:
                opt.linkWatch = true;
                break;
            case kOptEveryInterval:
                opt.everyInterval = true;
                break;
            case kOptTls:
                opt.tls = true;
                break;
            case kOptCaFile:
                opt.caFile = optarg;
                if (opt.caFile.empty()) UsageError("--ca-file wants a file name");
                break;
            case kOptIpv6:
                opt.ipv6 = true;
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
    CheckCombinations(opt);
    CheckFields(opt);
    return action;
}

ddns_options_t LibraryOptions(const Options& opt) {
    ddns_options_t options;
    memset(&options, 0, sizeof(options));
    options.size = sizeof(options);
    if (opt.onChange) options.flags |= DDNS_OPTION_ON_CHANGE;
    if (opt.backoff) options.flags |= DDNS_OPTION_BACKOFF;
    if (opt.linkWatch) options.flags |= DDNS_OPTION_LINK_WATCH;
    if (opt.tls) options.flags |= DDNS_OPTION_TLS;
    if (opt.ipv6) options.flags |= DDNS_OPTION_IPV6;
    options.refresh = static_cast<int32_t>(opt.refresh);
    options.retry = static_cast<int32_t>(opt.retry);
    snprintf(options.ca_file, sizeof(options.ca_file), "%s", opt.caFile.c_str());
    return options;
}

const char* ProviderName(int code) {
    const Provider* p = FindProvider(code);
    return p != nullptr ? p->name : "unknown";
}

void PrintUsage() { fputs(kUsage, stdout); }

void PrintProviders() {
    for (const Provider& p : kProviders) printf("%2d  %s\n", p.code, p.name);
}
