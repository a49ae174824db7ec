// SPDX-License-Identifier: Apache-2.0
#ifndef GRAVON_COMMON_H
#define GRAVON_COMMON_H

// Internal: what the two Gravon clients and the manager's default host name share.

#include <stddef.h>

#include <string>

class BaseDdns;
struct ProviderRow;

// Appended to the password before the MD5 digest; the provider's server uses the same text.
#define GRAVON_PWD_SALT "kzqmwtrvhx"
// Generated host names: this prefix, the last three bytes of the naming address (GravonNameMac)
// in hex, a dot and the domain.
#define GRAVON_NAME_PREFIX "gv"
#define GRAVON_NAME_DOMAIN "gravon.com"
// The interface whose hardware address names the device.
#define GRAVON_ETH_NAME "eth0"

// The uppercase hexadecimal MD5 of the password followed by the salt (SaltedMd5Hex): 32 digits
// into `out`, which holds at least 64 bytes.
void GravonPassDigest(const char* password, char* out);

// The hardware address of eth0 as "XX:XX:XX:XX:XX:XX" into `out` (at least 64 bytes, left empty
// when the address cannot be read), logged at debug level under the caller's file name.
void GravonReadMac(const char* file, char* out);

// The hardware address that names an Easy Gravon device, as "XX:XX:XX:XX:XX:XX" into `out`
// (at least 64 bytes): eth0's, else that of the default route's interface; "" when neither
// can be read or is all zeros, which one warning per process says under `file` and `func`.
void GravonNameMac(const char* file, const char* func, char* out);

// The default host name for the address text `mac` (six zero bytes when it cannot be read).
void GravonDefaultHostName(const char* mac, char* out, size_t size);

// The option text naming the device, Base64-encoded into `out` (at least 512 bytes).
void GravonEncodedOption(const char* mac, const char* firmware, const char* product, char* out);

// The scramble shift of a host name: its first two bytes, as unsigned values, summed, masked to
// six bits, plus one.
int GravonShift(const char* host);

// Shifts every character of the Base64 text within the 65-character alphabet (the Base64
// alphabet and "=") and then replaces "+" by "-" and "/" by "_", in place. Returns 1; a null
// text is reported as a failed argument check of "Caesarcode" under `file` and returns 0.
int GravonScramble(const char* file, char* text, int shift);

// Init of a Gravon client: at most 127 characters of `firmware` and of `product` into the
// 128-byte fields; a null value is reported as a failed argument check of "Init" under `file`
// and leaves its field empty.
void GravonInit(const char* file, const char* firmware, const char* product, char* firmwareField,
                char* productField);

// GetCmd of a Gravon client of `row`: `request` filled in order with the host name, the user
// name, the password digest and the scrambled option text of `firmware` and `product`. A
// provider that derives its own host name (NeedsHostName) first writes the one of the
// device's hardware address into m_szHost, for this and every later cycle.
std::string GravonCmd(const ProviderRow& row, const char* request, BaseDdns& client,
                      const char* firmware, const char* product);

#endif
