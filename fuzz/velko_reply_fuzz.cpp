// The Velko reply acceptance over arbitrary datagrams, stored as the client stores one: the
// result is the RCODE exactly when QR is 1, OPCODE 15 and Z 4, and -1 otherwise.
#include <string.h>

#include <algorithm>

#include "fuzz_input.h"
#include "velko_ddns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    VelkoDdns client;
    memset(client.m_byMsg, 0, sizeof(client.m_byMsg));
    size_t n = std::min(size, sizeof(client.m_byMsg));
    memcpy(client.m_byMsg, data, n);
    int result = client.ProcResponse(static_cast<int>(size));

    unsigned b2 = n > 2 ? data[2] : 0, b3 = n > 3 ? data[3] : 0;
    bool accepted = (b2 >> 7) == 1 && ((b2 >> 3) & 0xF) == 15 && ((b3 >> 4) & 0x7) == 4;
    FUZZ_CHECK(result == (accepted ? static_cast<int>(b3 & 0xF) : -1));
    FUZZ_CHECK(client.getID() == (n > 0 ? data[0] : 0) * 256 + (n > 1 ? data[1] : 0));
    return 0;
}
