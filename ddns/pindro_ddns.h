// SPDX-License-Identifier: Apache-2.0
#ifndef PINDRO_DDNS_H
#define PINDRO_DDNS_H

#include <stdint.h>

#include "base_ddns.h"

class DDNS_API PindroDdns : public BaseDdns {
public:
    PindroDdns();
    ~PindroDdns() override;

    int Start(int interval, const char* user, const char* password, const char* host) override;
    void Stop() override;
    std::string GetCmd(const char* ip) override;
    std::string GetServerUrl() override;

    static void* ThreadProc(void* arg);
    void ThreadProc();

    // For the application: the port announced to the provider (80 until set).
    void SetHttpPort(int port);
    // For the application: the digest sent in place of the password. Start already sets it
    // from the configured password; the length argument is not read.
    void update_pindro_pwd(char* password, int len);

    // One-block SHA-1 of the provider's own: `message` must hold at least 64 bytes, since a
    // message of 56 bytes or less is completed in place. Writes the digest text to `out` (at
    // most 42 bytes with the NUL) and returns its length.
    int sha1_process(char* message, int len, char* out);
    // Fills w[0..79] with the SHA-1 message schedule of the 64-byte block.
    int creat_w(unsigned char* block, unsigned long* w);
    // Writes the low 32 bits of `bits` big-endian into bytes 60..63 of the block.
    int ms_len(long bits, char* block);

    uint64_t m_hThread;
    char m_szPwdDigest[128];
    char m_szSerialNo[128];
    int m_nHttpPort;
};

#endif
