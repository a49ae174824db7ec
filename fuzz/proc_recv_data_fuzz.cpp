// The reply judgement over arbitrary replies: success exactly when a token is in the text.
#include <string.h>

#include <string>

#include "base_ddns.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    std::string reply(reinterpret_cast<const char*>(data), size);
    BaseDdns client;
    int result = client.ProcRecvData(reply.c_str());
    bool token = false;
    for (const std::string& t : client.m_vecSuccess)
        token = token || strstr(reply.c_str(), t.c_str());
    FUZZ_CHECK(result == (token ? 1 : 0));
    FUZZ_CHECK(client.GetConnectStatus() == (token ? DDNS_STATUS_SUCCESS : DDNS_STATUS_FAIL));
    return 0;
}
