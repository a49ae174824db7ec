// SPDX-License-Identifier: Apache-2.0
#include "account_secrets.h"

#include <stdio.h>
#include <string.h>

#include "dyndns_cases.h"
#include "gravon_common.h"
#include "pindro_ddns.h"

// Builds each form from the same user and password, so they all describe one account: user "u"
// with password "p" gives the account text "u:p".
AccountSecrets SecretsOf(const std::string& user, const std::string& password) {
    AccountSecrets s;
    s.password = password;
    s.account = user + ":" + password;
    s.credential = BasicCredential(user, password);
    char gravon[64] = {0};
    GravonPassDigest(password.c_str(), gravon);
    s.gravon = gravon;
    PindroDdns pindro;
    snprintf(pindro.m_szPassword, sizeof(pindro.m_szPassword), "%s", password.c_str());
    // The length is that of the text stored in the field, which snprintf cuts to fit.
    pindro.update_pindro_pwd(pindro.m_szPassword, static_cast<int>(strlen(pindro.m_szPassword)));
    s.pindro = pindro.m_szPwdDigest;
    return s;
}
