// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_ACCOUNT_SECRETS_H
#define TEST_ACCOUNT_SECRETS_H

#include <string>
#include <vector>

// The forms of an account that the clients hold or send, none of which may be left behind in
// memory or shown.
struct AccountSecrets {
    std::string password;
    std::string account;     // "user:password"
    std::string credential;  // its Basic credential
    std::string gravon;      // the Gravon clients' digest of the password
    std::string pindro;      // Pindro's digest of the password

    // All five, in the order above.
    std::vector<std::string> All() const { return {password, account, credential, gravon, pindro}; }
};

AccountSecrets SecretsOf(const std::string& user, const std::string& password);

#endif
