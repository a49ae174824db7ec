// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_CLIENT_OPTIONS_H
#define DDNS_CLIENT_OPTIONS_H

// ddns-client's command line: the account, how it runs, the library's options, logging.

#include <getopt.h>

#include <string>

#include "client_output.h"
#include "ddns.h"
#include "password_source.h"

const int kDefaultInterval = 600;
// With --once the client stops after the first judged cycle, so the record carries an interval
// long enough that a second cycle cannot overwrite that result before it is read.
const int kOnceInterval = 3600;

struct Options {
    int provider = -1;
    std::string user;
    std::string host;
    PasswordSource password;
    long interval = kDefaultInterval;
    bool once = false;
    bool json = false;
    long timeout = 30;
    bool timeoutGiven = false;
    std::string firmware;
    std::string product;
    int logLevel = kLogInfo;
    bool syslog = false;
    // The library's options: a long-running client updates as its peers do unless
    // --every-interval asks for the fixed interval.
    bool everyInterval = false;
    bool onChange = false;
    bool backoff = false;
    bool linkWatch = false;
    long refresh = 0;
    bool refreshGiven = false;
    long retry = 0;
    bool retryGiven = false;
    bool tls = false;
    std::string caFile;
    // The custom provider (--provider custom).
    std::string server;
    std::string path;
    long port = 0;
    bool basicAuth = false;
    bool ipv6 = false;
};

// getopt_long's values of the options without a short form.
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
    kOptServer,
    kOptPath,
    kOptPort,
    kOptBasicAuth,
    kOptIpv6,
};

// The command line's options, ended by a row of zeros: the parser reads them, and so does the
// test that checks that --help documents each of them.
inline constexpr struct option kLongOptions[] = {
    {"provider", required_argument, nullptr, 'p'},
    {"server", required_argument, nullptr, kOptServer},
    {"path", required_argument, nullptr, kOptPath},
    {"port", required_argument, nullptr, kOptPort},
    {"basic-auth", no_argument, nullptr, kOptBasicAuth},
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

enum class Action { kRun, kPrintDefaultHost, kListProviders, kHelp, kVersion };

// Parses and checks the command line; a usage error ends the program with exit 2.
Action ParseArguments(int argc, char** argv, Options& opt);
// The library's options as the command line gives them.
ddns_options_t LibraryOptions(const Options& opt);
// The custom provider as the command line gives it.
ddns_custom_t CustomProvider(const Options& opt);
const char* ProviderName(int code);
void PrintUsage();
void PrintProviders();

#endif
