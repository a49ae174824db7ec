// SPDX-License-Identifier: Apache-2.0
#include "client_options.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_output.h"
#include "provider_table.h"

namespace {

// Providers block clients that update more often than this.
const long kMinInterval = 60;
// Upper bound for --interval, --refresh and --retry. LibraryOptions narrows the last two to
// int32_t, so a larger bound could let a value change in that cast.
const long kMaxSeconds = INT32_MAX;

// Field sizes of the configuration record, less the terminating NUL.
const size_t kMaxUser = sizeof(CONFIG_PACK_DEFINE::ddns_info_t::username) - 1;
const size_t kMaxHost = sizeof(CONFIG_PACK_DEFINE::ddns_info_t::hostname) - 1;
const size_t kMaxCaFile = sizeof(ddns_options_t::ca_file) - 1;
const size_t kMaxServer = sizeof(ddns_custom_t::server) - 1;
const size_t kMaxPath = sizeof(ddns_custom_t::path) - 1;
const long kMaxPort = 65535;

const char kUsage[] =
    "Usage: ddns-client --provider NAME|CODE [--user NAME] [--host NAME] [options]\n"
    "       ddns-client --provider custom --server HOST --path TEMPLATE [--port N]\n"
    "                   [--basic-auth] [--user NAME] --host NAME [options]\n"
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
    "      --server HOST         custom: the update server's host name or IPv4 address\n"
    "                            (at most 127 characters)\n"
    "      --path TEMPLATE       custom: the request target, beginning with '/'; %h the\n"
    "                            host name, %u the user name, %p the password (each\n"
    "                            percent-encoded), %4 the public IPv4 address, %6 the\n"
    "                            public IPv6 address (empty without one), %% a percent\n"
    "                            sign; at most 383 characters\n"
    "      --port N              custom: the server's port, for HTTP and HTTPS alike\n"
    "                            (default 80, 443 with --tls)\n"
    "      --basic-auth          custom: send the user name and password in an\n"
    "                            Authorization: Basic header (then --user is required)\n"
    "  -u, --user NAME           account user name (at most 31 characters); required but\n"
    "                            for {user-optional}\n"
    "  -H, --host NAME           host name to keep up to date (at most 255 characters);\n"
    "                            not needed for {host-derived}, which derives its own\n"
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
    "      --firmware TEXT       firmware text sent by {device-text}\n"
    "      --product TEXT        product text sent by {device-text}\n"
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
    "      --tls                 HTTPS to the provider and the echo services (without TLS\n"
    "                            in the library every cycle ends TLS and sends nothing)\n"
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
    "      --print-default-host  print the default host name of the {host-derived} provider\n"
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
    "  ddns-client --provider custom --server members.example.net --basic-auth \\\n"
    "              --path '/nic/update?hostname=%h&myip=%4&myipv6=%6' \\\n"
    "              --user alice --host cam.example.org --password-file /etc/ddns/pass\n"
    "  ddns-client --provider custom --server www.example.org --tls \\\n"
    "              --path '/update?domains=%h&token=%p&ip=%4&ipv6=%6' \\\n"
    "              --host cam --password-file /etc/ddns/token\n"
    "  ddns-client --print-default-host\n";

// One line of complaint about the arguments, the usage hint, and exit 2.
[[noreturn]] void UsageError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Callers count on this not returning: ParseProvider and ParseLogLevel end with it instead of a
// return value, and in ParseArguments the ':' case would otherwise run on into default.
void UsageError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "%s: ", kProgram);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fprintf(stderr, "\nTry '%s --help' for more information.\n", kProgram);
    exit(kExitUsage);
}

long ParsePort(const char* text) {
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 1 || value > kMaxPort) {
        UsageError("--port wants a port number from 1 to %ld, not '%s'", kMaxPort, text);
    }
    return value;
}

// Gives callers a value from 0 to max or ends the program, so they need no check of their own.
// strtol allows leading blanks and a plus sign, so '+90' gives 90, while '90s' stops at the 's'
// and is refused.
long ParseSeconds(const char* option, const char* text, long max) {
    // strtol does not clear errno on success, so a stale value would make a good number look like
    // an overflow.
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    // The empty string needs its own test, since strtol would return 0 with end at the terminator,
    // as for a real '0'. errno catches numbers beyond long, which strtol clamps: where long has 32
    // bits, the clamped value equals kMaxSeconds and would pass the range test.
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > max) {
        UsageError("%s wants a whole number of seconds from 0 to %ld, not '%s'", option, max, text);
    }
    return value;
}

// The names of the providers `holds` picks, in type-code order: "a", "a and b", "a, b and c".
std::string ProviderNames(bool (*holds)(const ProviderRow&)) {
    std::vector<const char*> names;
    for (const ProviderRow& row : kProviderRows) {
        if (holds(row)) names.push_back(row.name);
    }
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

int ParseProvider(const char* text) {
    const ProviderRow* row = ProviderRowNamed(text);
    if (row != nullptr) return row->type;
    char* end = nullptr;
    errno = 0;
    long code = strtol(text, &end, 10);
    if (*text != '\0' && *end == '\0' && errno == 0 && code >= 0 && code <= INT_MAX &&
        ProviderRowOf(static_cast<int>(code)) != nullptr) {
        return static_cast<int>(code);
    }
    UsageError("unknown provider '%s' (see --list-providers)", text);
}

int ParseLogLevel(const char* text) {
    static const struct {
        const char* name;
        int level;
    } kLevels[] = {
        {"error", kLogError}, {"warn", kLogWarn}, {"info", kLogInfo}, {"debug", kLogDebug}};
    for (const auto& l : kLevels) {
        if (strcmp(l.name, text) == 0) return l.level;
    }
    UsageError("unknown log level '%s' (error, warn, info or debug)", text);
}

bool HasControlChar(const std::string& text) {
    // Reading the bytes as unsigned lets UTF-8 text through: 0xC3 is 195 here, but as a signed
    // char it would be -61 and count as below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// What the library is given must fit its record and the wire: no control character in any
// field, and no more characters than the field's record holds (0: no limit here).
void CheckFields(const Options& opt) {
    const struct {
        const char* name;
        const std::string& text;
        size_t max;
    } kFields[] = {{"user name", opt.user, kMaxUser},
                   {"host name", opt.host, kMaxHost},
                   {"firmware text", opt.firmware, 0},
                   {"product text", opt.product, 0},
                   {"CA file name", opt.caFile, kMaxCaFile},
                   {"server", opt.server, kMaxServer},
                   {"path", opt.path, kMaxPath}};
    for (const auto& f : kFields) {
        if (HasControlChar(f.text)) UsageError("the %s holds a control character", f.name);
    }
    for (const auto& f : kFields) {
        if (f.max != 0 && f.text.size() > f.max) {
            UsageError("the %s has %zu characters; at most %zu fit", f.name, f.text.size(), f.max);
        }
    }
}

void CheckCombinations(Options& opt) {
    if (opt.provider < 0) UsageError("--provider is required");
    if (!opt.password.file.empty() && !opt.password.env.empty()) {
        UsageError("give the password by --password-file or by --password-env, not both");
    }
    if (opt.timeoutGiven && !opt.once) UsageError("--timeout applies only with --once");
    const ProviderRow* provider = ProviderRowOf(opt.provider);
    if (provider != nullptr && NeedsHostName(*provider) && opt.host.empty()) {
        UsageError("--host is required for provider %s", ProviderName(opt.provider));
    }
    if (provider != nullptr && NeedsUserName(*provider) && opt.user.empty()) {
        UsageError("--user is required for provider %s", ProviderName(opt.provider));
    }
    if (opt.provider == DDNS_TYPE_CUSTOM) {
        if (opt.server.empty()) UsageError("--server is required for provider custom");
        if (opt.path.empty()) UsageError("--path is required for provider custom");
        if (opt.basicAuth && opt.user.empty()) UsageError("--basic-auth wants a --user");
    } else {
        const struct {
            const char* name;
            bool given;
        } kCustomOnly[] = {{"--server", !opt.server.empty()},
                           {"--path", !opt.path.empty()},
                           {"--port", opt.port != 0},
                           {"--basic-auth", opt.basicAuth}};
        for (const auto& o : kCustomOnly) {
            if (o.given) UsageError("%s applies only with --provider custom", o.name);
        }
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
    Action action = Action::kRun;
    opterr = 0;  // the messages below are one line each
    for (;;) {
        int index = 0;
        int c = getopt_long(argc, argv, ":p:u:H:i:l:hV", kLongOptions, &index);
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
            case kOptServer:
                opt.server = optarg;
                if (opt.server.empty()) UsageError("--server wants a host name");
                break;
            case kOptPath:
                opt.path = optarg;
                if (opt.path.empty()) UsageError("--path wants a request target");
                break;
            case kOptPort:
                opt.port = ParsePort(optarg);
                break;
            case kOptBasicAuth:
                opt.basicAuth = true;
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

ddns_custom_t CustomProvider(const Options& opt) {
    ddns_custom_t custom;
    memset(&custom, 0, sizeof(custom));
    custom.size = sizeof(custom);
    if (opt.basicAuth) custom.flags |= DDNS_CUSTOM_BASIC_AUTH;
    custom.port = static_cast<uint16_t>(opt.port);
    snprintf(custom.server, sizeof(custom.server), "%s", opt.server.c_str());
    snprintf(custom.path, sizeof(custom.path), "%s", opt.path.c_str());
    return custom;
}

const char* ProviderName(int code) {
    const ProviderRow* row = ProviderRowOf(code);
    return row != nullptr ? row->name : "unknown";
}

void PrintUsage() {
    std::string text = kUsage;
    const struct {
        const char* mark;
        bool (*holds)(const ProviderRow&);
    } kLists[] = {
        {"{user-optional}", [](const ProviderRow& row) { return !NeedsUserName(row); }},
        {"{host-derived}", [](const ProviderRow& row) { return !NeedsHostName(row); }},
        {"{device-text}", SendsDeviceText},
    };
    for (const auto& list : kLists) {
        const std::string names = ProviderNames(list.holds);
        for (size_t at = text.find(list.mark); at != std::string::npos;
             at = text.find(list.mark, at + names.size())) {
            text.replace(at, strlen(list.mark), names);
        }
    }
    fputs(text.c_str(), stdout);
}

void PrintProviders() {
    for (const ProviderRow& row : kProviderRows) printf("%2d  %s\n", row.type, row.name);
}
