// SPDX-License-Identifier: Apache-2.0
#include "pindro_ddns.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "char_class.h"
#include "client_state.h"
#include "ddns_worker.h"
#include "pf_log.h"
#include "provider_table.h"

namespace {

// Appended to the password before the digest; the provider's server uses the same text.
#define PWD_SALT "Pr4nD0uPd8KqZ2vX7mLc9TbW3sYh6NfJ1gEa5RoQ"
#define DEFAULT_HTTP_PORT 80

// Filled in order: host name to update, user name, password digest, public address, serial
// number, HTTP port. No blank after "Host:", as the provider's requests have always been sent.
const char kRequest[] =
    "GET /update-dns?hostname=%s&username=%s&password=%s&ip=%s&serialno=%s&port=%d HTTP/1.1\r\n"
    "Host:" PINDRO_HOST
    "\r\n"
    "\r\n";

const ProviderRow& kRow = kProviderRows[DDNS_TYPE_PINDRO];
const ProviderTraits& kTraits = kRow.worker;
const char* const& kFile = kTraits.file;

const int kBlockSize = 64;

// The application writes the digest and the port while the worker reads them for its request.
// One client exists at a time, so one lock serves every instance.
std::mutex g_settingsLock;

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// `word` in lower-case hexadecimal without leading zeros, written at `out`; the count of digits.
// Written here, not by snprintf, whose conversion leaves the digits of the digest in its frame.
size_t PutHex(uint32_t word, char* out) {
    static const char kHex[] = "0123456789abcdef";
    size_t n = 0;
    for (uint32_t rest = word; n == 0 || rest != 0; rest >>= 4) ++n;
    for (size_t i = n; i > 0; --i, word >>= 4) out[i - 1] = kHex[word & 0xF];
    return n;
}

}  // namespace

PindroDdns::PindroDdns() : m_hThread(0), m_nHttpPort(DEFAULT_HTTP_PORT) {
    memset(m_szPwdDigest, 0, sizeof(m_szPwdDigest));
    memset(m_szSerialNo, 0, sizeof(m_szSerialNo));
    // The request carries the digest in place of the password.
    SentDigest& sent = StateOf(this).sentDigest;
    sent.text = m_szPwdDigest;
    sent.size = sizeof(m_szPwdDigest);
    sent.lock = &g_settingsLock;
}

PindroDdns::~PindroDdns() { WipeBytes(m_szPwdDigest, sizeof(m_szPwdDigest)); }

int PindroDdns::Start(int interval, const char* user, const char* password, const char* host) {
    if (BaseDdns::Start(interval, user, password, host) == 0) return 0;
    // The first request must already carry the digest of the configured password.
    update_pindro_pwd(m_szPassword, static_cast<int>(strlen(m_szPassword)));
    return StartWorker(this, m_hThread, kTraits, &PindroDdns::ThreadProc);
}

void PindroDdns::Stop() { StopWorker(this, m_hThread, kTraits); }

std::string PindroDdns::GetServerUrl() { return kRow.serverHost; }

std::string PindroDdns::GetCmd(const char* ip) {
    char digest[sizeof(m_szPwdDigest)];
    ScopedWipe wipeDigest(digest);
    int port;
    {
        std::lock_guard<std::mutex> hold(g_settingsLock);
        memcpy(digest, m_szPwdDigest, sizeof(digest));
        port = m_nHttpPort;
    }
    digest[sizeof(digest) - 1] = '\0';
    std::string pass = EncodeQueryValue(digest);
    ScopedWipe wipePass(pass);
    char request[1024] = {0};
    ScopedWipe wipeRequest(request);
    snprintf(request, sizeof(request), kRequest, EncodeQueryValue(m_szHost).c_str(),
             EncodeQueryValue(m_szUser).c_str(), pass.c_str(), ip != nullptr ? ip : "",
             EncodeQueryValue(m_szSerialNo).c_str(), port);
    return request;
}

void* PindroDdns::ThreadProc(void* arg) {
    static_cast<PindroDdns*>(arg)->ThreadProc();
    return nullptr;
}

void PindroDdns::ThreadProc() { RunHttpWorker(this, kTraits); }

void PindroDdns::SetHttpPort(int port) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    m_nHttpPort = port;
}

void PindroDdns::update_pindro_pwd(char* password, int len) {
    (void)len;
    if (password == nullptr) PF_ASSERT(kFile, "update_pindro_pwd");
    if (password == nullptr || !IsAsciiAlnum(password[0])) {
        std::lock_guard<std::mutex> hold(g_settingsLock);
        WipeBytes(m_szPwdDigest, sizeof(m_szPwdDigest));
        return;
    }
    // Only the first block is hashed, so only the first 64 message bytes matter. The block
    // starts zero-filled: a message of 57 to 63 bytes is hashed with its terminating zero and
    // zeros after it, never with stray bytes.
    static const char kSalt[] = PWD_SALT;
    char block[kBlockSize] = {0};
    size_t pwdLen = strlen(password);
    size_t fromPwd = std::min<size_t>(pwdLen, kBlockSize);
    memcpy(block, password, fromPwd);
    memcpy(block + fromPwd, kSalt, std::min<size_t>(sizeof(kSalt) - 1, kBlockSize - fromPwd));
    int msgLen = static_cast<int>(fromPwd + sizeof(kSalt) - 1);
    // Computed aside and stored whole, so a request never carries half of two digests.
    char digest[sizeof(m_szPwdDigest)] = {0};
    sha1_process(block, msgLen, digest);
    WipeBytes(block, sizeof(block));
    {
        std::lock_guard<std::mutex> hold(g_settingsLock);
        memcpy(m_szPwdDigest, digest, sizeof(m_szPwdDigest));
    }
    WipeBytes(digest, sizeof(digest));
}

int PindroDdns::ms_len(long bits, char* block) {
    uint32_t low = static_cast<uint32_t>(bits);
    block[60] = static_cast<char>(low >> 24);
    block[61] = static_cast<char>(low >> 16);
    block[62] = static_cast<char>(low >> 8);
    block[63] = static_cast<char>(low);
    return 0;
}

int PindroDdns::creat_w(unsigned char* block, unsigned long* w) {
    for (int t = 0; t < 16; ++t) {
        w[t] = (static_cast<unsigned long>(block[4 * t]) << 24) |
               (static_cast<unsigned long>(block[4 * t + 1]) << 16) |
               (static_cast<unsigned long>(block[4 * t + 2]) << 8) |
               static_cast<unsigned long>(block[4 * t + 3]);
    }
    for (int t = 16; t < 80; ++t) {
        uint32_t x = static_cast<uint32_t>(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16]);
        w[t] = Rotl(x, 1);
    }
    return 0;
}

int PindroDdns::sha1_process(char* message, int len, char* out) {
    if (message == nullptr || out == nullptr || len < 0) {
        PF_ASSERT(kFile, "sha1_process");
        if (out != nullptr) out[0] = '\0';
        return 0;
    }
    unsigned char* block = reinterpret_cast<unsigned char*>(message);
    if (len <= 55) {
        block[len] = 0x80;
        memset(block + len + 1, 0, 59 - len);
        ms_len(8L * len, message);
    } else if (len == 56) {
        // The provider's digest of a 56-byte message: length without the 0x80 byte.
        memset(block + 56, 0, 4);
        ms_len(448, message);
    }
    // 57 bytes or more: the first 64 bytes as they stand, neither marker nor length.

    unsigned long w[80];
    creat_w(block, w);
    const uint32_t kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    uint32_t a = kInit[0], b = kInit[1], c = kInit[2], d = kInit[3], e = kInit[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t temp = Rotl(a, 5) + f + e + k + static_cast<uint32_t>(w[t]);
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    WipeBytes(w, sizeof(w));
    unsigned long h[5] = {static_cast<uint32_t>(kInit[0] + a), static_cast<uint32_t>(kInit[1] + b),
                          static_cast<uint32_t>(kInit[2] + c), static_cast<uint32_t>(kInit[3] + d),
                          static_cast<uint32_t>(kInit[4] + e)};
    // The provider's text form: words without leading zeros, except that a first word of
    // exactly seven digits gets one "0" in front of the whole text. At most 40 characters.
    size_t n = 0;
    if (h[0] >= 0x1000000ul && h[0] < 0x10000000ul) out[n++] = '0';
    for (unsigned long word : h) n += PutHex(static_cast<uint32_t>(word), out + n);
    out[n] = '\0';
    WipeBytes(h, sizeof(h));
    return static_cast<int>(n);
}
