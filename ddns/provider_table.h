// SPDX-License-Identifier: Apache-2.0
#ifndef PROVIDER_TABLE_H
#define PROVIDER_TABLE_H

// Internal: every provider as one row, in type-code order. The manager creates its clients
// from the rows, ddns-client and demo-server take their names and hosts from them, and each
// provider file takes its host names and worker traits from its own row. Adding a provider:
// docs/adding-a-provider.md.

#include "ddns_types.h"
#include "ddns_worker.h"

class BaseDdns;

// Host names, each written once here. Macros, so that the provider files' request templates
// hold them as literals; the rows name the same macros.
#define ORAY_HOST "ddns.oray.com"
#define NOIP_HOST "dynupdate.no-ip.com"
#define DYN_HOST "members.dyndns.org"
// Bare domain: the connection target; the web host is what the Host header names.
#define CHANGEIP_SERVER_HOST "changeip.com"
#define CHANGEIP_HEADER_HOST "nic.changeip.com"
// Bare domain: the connection target; the web host within it is what the Host header names.
#define TIRVO_SERVER_HOST "tirvo.com"
#define TIRVO_HEADER_HOST "www.tirvo.com"
#define VARNIX_HOST "www.varnix.com"
// The server of the datagram and of the TCP fall-back. The fall-back speaks the DynDNS members'
// protocol, so its Host header names that server.
#define VELKO_HOST "update.velko.com"
#define VELKO_FALLBACK_HEADER_HOST DYN_HOST
#define LUMAVO_HOST "www.lumavo.com"
#define PINDRO_HOST "update.pindro.com"
// Web host: the connection target; the bare domain is what the Host header names.
#define KELMAR_SERVER_HOST "www.kelmar.com"
#define KELMAR_HEADER_HOST "kelmar.com"
// Web host: the connection target of both Gravon clients; the update host within the same
// domain is what the Host header names.
#define GRAVON_SERVER_HOST "www.gravon.com"
#define GRAVON_HEADER_HOST "ddns.gravon.com"

// How a request proves the account.
enum class ProviderAuth {
    kBasic,        // an "Authorization: Basic" header of user name and password
    kQuery,        // user name and password in the query, as they are
    kQueryDigest,  // user name and a salted SHA-1 digest of the password in the query
    kScrambled,    // user name, a salted MD5 digest of the password and a scrambled device text
    kDevice,       // no account: a scrambled device text with the hardware address names it
    kKey,          // the password as the key field of a datagram; Basic in the HTTP fall-back
};

struct ProviderRow {
    int type;                // DDNS_TYPE_*, and the row's place in kProviderRows
    const char* name;        // as ddns-client spells it: lower case, no blank
    const char* serverHost;  // where the request goes (GetServerUrl)
    const char* headerHost;  // what the request's Host header names
    int port;                // 0: the HTTP port (80, 443 with TLS); else the provider's own
    ProviderAuth auth;
    bool carriesAddress;    // whether the request holds the public address
    ProviderTraits worker;  // log file name, thread name, failure text, address lookup, log
    BaseDdns* (*create)();  // a new client of the provider; null when it cannot be allocated
};

// Constant: a provider file binds references to its row and the row's members, which takes no
// code at load time.
const int kProviderCount = 12;
extern const ProviderRow kProviderRows[kProviderCount];

// The row of a type code; null for a code that names no provider.
const ProviderRow* ProviderRowOf(int type);
// The row of a name, in any letter case; null for a name no provider has.
const ProviderRow* ProviderRowNamed(const char* name);
// Whether the provider's account needs a user name: not Velko's, whose key is the password,
// and not Easy Gravon's, which knows the device by its hardware address.
bool NeedsUserName(const ProviderRow& row);
// Whether the provider updates the host name it is given: Easy Gravon derives its own.
bool NeedsHostName(const ProviderRow& row);
// Whether the request carries the device's text (hardware address, firmware, product).
bool SendsDeviceText(const ProviderRow& row);

#endif
