// SPDX-License-Identifier: Apache-2.0
// The Velko reply acceptance over arbitrary datagrams, stored as the client stores one: the
// outcome is the RCODE exactly when QR is 1, OPCODE 15 and Z 4, and -1 otherwise. Then the
// cycle's result from it: an accepted reply's RCODE 0 is UPDATED, 3 HOST, 5 AUTH, any other
// REFUSED; a reply not accepted is NO_REPLY. Only RCODEs 0, 1, 3 and 5 end the cycle without
// the TCP fall-back.
#include <string.h>

#include <algorithm>

#include "ddns.h"
#include "fuzz_input.h"
#include "velko_ddns.h"
#include "velko_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    VelkoDdns client;
    memset(client.m_byMsg, 0, sizeof(client.m_byMsg));
    size_t n = std::min(size, sizeof(client.m_byMsg));
    memcpy(client.m_byMsg, data, n);
    int outcome = client.ProcResponse(static_cast<int>(size));

    unsigned b2 = n > 2 ? data[2] : 0, b3 = n > 3 ? data[3] : 0;
    bool accepted = (b2 >> 7) == 1 && ((b2 >> 3) & 0xF) == 15 && ((b3 >> 4) & 0x7) == 4;
    FUZZ_CHECK(outcome == (accepted ? static_cast<int>(b3 & 0xF) : -1));
    FUZZ_CHECK(client.getID() == (n > 0 ? data[0] : 0) * 256 + (n > 1 ? data[1] : 0));

    int result = VelkoPollResult(outcome);
    bool fallBack = VelkoNeedsFallBack(outcome);
    unsigned rcode = b3 & 0xF;
    static const int kByRcode[16] = {
        DDNS_RESULT_UPDATED, DDNS_RESULT_REFUSED, DDNS_RESULT_REFUSED, DDNS_RESULT_HOST,
        DDNS_RESULT_REFUSED, DDNS_RESULT_AUTH,    DDNS_RESULT_REFUSED, DDNS_RESULT_REFUSED,
        DDNS_RESULT_REFUSED, DDNS_RESULT_REFUSED, DDNS_RESULT_REFUSED, DDNS_RESULT_REFUSED,
        DDNS_RESULT_REFUSED, DDNS_RESULT_REFUSED, DDNS_RESULT_REFUSED, DDNS_RESULT_REFUSED};
    FUZZ_CHECK(result == (accepted ? kByRcode[rcode] : DDNS_RESULT_NO_REPLY));
    FUZZ_CHECK(fallBack == !(accepted && (rcode == 0 || rcode == 1 || rcode == 3 || rcode == 5)));
    // Every failure of the wait itself is no reply, and falls back.
    for (int failure = -4; failure <= -1; ++failure) {
        FUZZ_CHECK(VelkoPollResult(failure) == DDNS_RESULT_NO_REPLY);
        FUZZ_CHECK(VelkoNeedsFallBack(failure));
    }
    return 0;
}
