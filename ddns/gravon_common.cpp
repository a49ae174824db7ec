// SPDX-License-Identifier: Apache-2.0
#include "gravon_common.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "PFHelper.h"
#include "base64.h"
#include "base_ddns.h"
#include "ddns_text.h"
#include "pf_log.h"
#include "provider_table.h"
#include "utillib.h"

namespace {

const char kScrambleAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// Less the terminating NUL, which leaves 65; counting it would let a shifted character become a
// NUL and cut the text short.
const int kScrambleSize = sizeof(kScrambleAlphabet) - 1;

// Copies at most 127 characters of `value` into the 128-byte `field`; a null value is reported
// as a failed argument check of "Init" and leaves the field empty.
void GravonCopyIdent(const char* file, const char* value, char* field) {
    memset(field, 0, 128);
    if (value == nullptr) {
        PF_ASSERT(file, "Init");
        return;
    }
    snprintf(field, 128, "%s", value);
}

}  // namespace

void GravonPassDigest(const char* password, char* out) {
    SaltedMd5Hex(password, GRAVON_PWD_SALT, out);
}

void GravonReadMac(const char* file, char* out) {
    memset(out, 0, 64);
    // On failure the helper logs its own message and the text stays empty.
    CPFHelper::GetMacAddressByEthName(GRAVON_ETH_NAME, reinterpret_cast<unsigned char*>(out));
    PF_LOG(PF_LOG_DEBUG, file, "GetCmd", " mac_string %s", out);
}

void GravonNameMac(const char* file, const char* func, char* out) {
    static const char kZero[] = "00:00:00:00:00:00";
    memset(out, 0, 64);
    unsigned char* text = reinterpret_cast<unsigned char*>(out);
    // An address of all zeros reads successfully but identifies nothing, so it counts as a failure
    // here.
    if (CPFHelper::GetMacAddressByEthName(GRAVON_ETH_NAME, text) == 1 && strcmp(out, kZero) != 0) {
        return;
    }
    // A renamed first interface (end0, enp1s0): the one of the default route names the device.
    const char* fallback = getDefaultNetCardName();
    if (fallback != nullptr && strcmp(fallback, GRAVON_ETH_NAME) != 0 &&
        CPFHelper::GetMacAddressByEthName(fallback, text) == 1 && strcmp(out, kZero) != 0) {
        return;
    }
    // Drops an all-zero address left by the attempts above, so the caller gets an empty text.
    memset(out, 0, 64);
    // Every such device has the same name, so it is said once, not in every cycle.
    static std::atomic<bool> warned{false};
    // exchange returns the old value, so just one thread gets false, even when several clients
    // arrive together.
    if (!warned.exchange(true)) {
        char name[64];
        GravonDefaultHostName("", name, sizeof(name));
        PF_LOG(PF_LOG_WARN, file, func,
               "no hardware address on %s or on the default interface %s: the default host name "
               "is %s, the name of every such device",
               GRAVON_ETH_NAME, fallback != nullptr ? fallback : "", name);
    }
}

void GravonDefaultHostName(const char* mac, char* out, size_t size) {
    unsigned int b[6] = {0, 0, 0, 0, 0, 0};
    // Fields that do not parse keep their zero. "00:11:22:AA:BB:CC" gives gvAABBCC.gravon.com and
    // an empty text gives gv000000.gravon.com.
    sscanf(mac, "%02X:%02X:%02X:%02X:%02X:%02X", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    snprintf(out, size, GRAVON_NAME_PREFIX "%02X%02X%02X." GRAVON_NAME_DOMAIN, b[3] & 0xFFu,
             b[4] & 0xFFu, b[5] & 0xFFu);
}

void GravonEncodedOption(const char* mac, const char* firmware, const char* product, char* out) {
    char option[512] = {0};
    snprintf(option, sizeof(option), "mac=%s&firmware=%s&product=%s", mac, firmware, product);
    memset(out, 0, 512);
    LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(option),
                     static_cast<unsigned int>(strlen(option)), out, 512);
}

int GravonShift(const char* host) {
    const unsigned char* h = reinterpret_cast<const unsigned char*>(host);
    // The second byte is read only when the first is not the terminator, so an empty name stays
    // within its buffer and gives shift 1.
    int second = h[0] != 0 ? h[1] : 0;
    // The result lies in 1 to 64. For "ab", 97 + 98 = 195, 195 & 63 = 3, and the shift is 4.
    return ((h[0] + second) & 63) + 1;
}

int GravonScramble(const char* file, char* text, int shift) {
    if (text == nullptr) {
        PF_ASSERT(file, "Caesarcode");
        return 0;
    }
    // No character becomes a NUL, so the length stays as it is.
    size_t len = strlen(text);
    // Reduced first, so that no shift a caller passes can overflow the sum below.
    int step = shift % kScrambleSize;
    for (size_t i = 0; i < len; ++i) {
        const char* at = strchr(kScrambleAlphabet, text[i]);
        if (at != nullptr) {
            int j = static_cast<int>(at - kScrambleAlphabet);
            // The added size keeps the index positive for negative shifts: with j = 1 and step =
            // -3, -2 becomes 63, which is "/" and then "_" below. Characters outside the alphabet
            // are not shifted.
            int k = ((j + step) % kScrambleSize + kScrambleSize) % kScrambleSize;
            text[i] = kScrambleAlphabet[k];
        }
        if (text[i] == '+') {
            text[i] = '-';
        } else if (text[i] == '/') {
            text[i] = '_';
        }
    }
    return 1;
}

void GravonInit(const char* file, const char* firmware, const char* product, char* firmwareField,
                char* productField) {
    GravonCopyIdent(file, firmware, firmwareField);
    GravonCopyIdent(file, product, productField);
}

std::string GravonCmd(const ProviderRow& row, const char* request, BaseDdns& client,
                      const char* firmware, const char* product) {
    const char* file = row.worker.file;
    char digest[64];
    ScopedWipe wipeDigest(digest);
    GravonPassDigest(client.m_szPassword, digest);
    char mac[64];
    GravonReadMac(file, mac);
    if (!NeedsHostName(row)) {
        char nameMac[64];
        GravonNameMac(file, "GetCmd", nameMac);
        GravonDefaultHostName(nameMac, client.m_szHost, sizeof(client.m_szHost));
    }
    char option[512];
    GravonEncodedOption(mac, firmware, product, option);
    GravonScramble(file, option, GravonShift(client.m_szHost));
    char text[1024] = {0};
    ScopedWipe wipeText(text);
    snprintf(text, sizeof(text), request, EncodeQueryValue(client.m_szHost).c_str(),
             EncodeQueryValue(client.m_szUser).c_str(), digest, option);
    return text;
}
