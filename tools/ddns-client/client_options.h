#ifndef DDNS_CLIENT_OPTIONS_H
#define DDNS_CLIENT_OPTIONS_H

// ddns-client's command line: the account, how it runs, the library's options, logging.

#include <string>

#include "ddns.h"
#include "password_source.h"
#include "utillib.h"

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
    int logLevel = UTILLIB_LOG_INFO;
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
    bool ipv6 = false;
};

enum class Action { kRun, kPrintDefaultHost, kListProviders, kHelp, kVersion };

// Parses and checks the command line; a usage error ends the program with exit 2.
Action ParseArguments(int argc, char** argv, Options& opt);
// The library's options as the command line gives them.
ddns_options_t LibraryOptions(const Options& opt);
const char* ProviderName(int code);
void PrintUsage();
void PrintProviders();

#endif
