// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_CLIENT_PASSWORD_SOURCE_H
#define DDNS_CLIENT_PASSWORD_SOURCE_H

// Where ddns-client's password comes from: a file, an environment variable (wiped once read),
// a terminal without echo, or standard input. Never the command line.

#include <string>

struct PasswordSource {
    std::string file;  // --password-file
    std::string env;   // --password-env
};

enum class PasswordRead {
    kOk,
    kRefused,  // unreadable, empty, too long, a NUL or control character: `why` says which
    kStopped,  // SIGINT or SIGTERM came while waiting for it
};

// Reads the password from the source named; at most what the record holds is read. `why`
// names the source and the problem.
PasswordRead ReadPassword(const PasswordSource& source, std::string& password, std::string& why);

#endif
