// SPDX-License-Identifier: Apache-2.0
// The reply judgement over arbitrary replies. The rule has too many parts to restate, so the
// target checks what must hold whatever the bytes: success needs a token in the text and a
// status that may confirm; an error status, a leading return code (strong evidence) and a
// token hidden in an HTML comment decide as they should wherever the arbitrary bytes stand.
#include <string.h>
#include <strings.h>

#include <string>

#include "base_ddns.h"
#include "ddns_reply.h"
#include "fuzz_input.h"

namespace {

int Judge(const std::string& reply, bool* strong = nullptr) {
    BaseDdns client;
    return client.ProcRecvResult(reply.c_str(), strong);
}

// Whether `text` holds `token` anywhere, also across the bytes a chunked body would drop.
bool HoldsPiecesOf(const std::string& text, const std::string& token) {
    size_t at = 0;
    for (char c : token) {
        at = text.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    // The reply as the client holds it: up to its first NUL.
    std::string reply(reinterpret_cast<const char*>(data), size);
    reply.resize(strlen(reply.c_str()));
    BaseDdns client;
    int result = client.ProcRecvResult(reply.c_str());
    int judgement = client.ProcRecvData(reply.c_str());

    FUZZ_CHECK(judgement == (result == DDNS_RESULT_UPDATED ? 1 : 0));
    FUZZ_CHECK(client.GetConnectStatus() ==
               (judgement == 1 ? DDNS_STATUS_SUCCESS : DDNS_STATUS_FAIL));
    FUZZ_CHECK(result >= DDNS_RESULT_UPDATED && result <= DDNS_RESULT_REFUSED);
    FUZZ_CHECK((result == DDNS_RESULT_NO_REPLY) == reply.empty());
    FUZZ_CHECK(result != DDNS_RESULT_NO_ADDRESS && result != DDNS_RESULT_RESOLVE &&
               result != DDNS_RESULT_CONNECT && result != DDNS_RESULT_SEND);
    if (result == DDNS_RESULT_UPDATED) {
        bool token = false;
        for (const std::string& t : client.m_vecSuccess) token = token || HoldsPiecesOf(reply, t);
        FUZZ_CHECK(token);
        const int code = HttpStatusCode(reply.c_str());
        FUZZ_CHECK(code == 0 || (code >= 200 && code < 300));
    }

    // The same bytes as the body of a reply whose status or first word decides.
    const std::string length = "Content-Length: " + std::to_string(reply.size()) + "\r\n\r\n";
    FUZZ_CHECK(Judge("HTTP/1.1 503 Busy\r\n" + length + reply) == DDNS_RESULT_SERVER);
    FUZZ_CHECK(Judge("\r\nhttp/1.0 401 No\r\n" + length + reply) == DDNS_RESULT_AUTH);
    FUZZ_CHECK(Judge("HTTP/1.1 302 Found\r\n" + length + reply) != DDNS_RESULT_UPDATED);
    // A return code that begins the body is the strongest evidence there is.
    bool strong = false;
    FUZZ_CHECK(Judge("HTTP/1.1 200 OK\r\n\r\nbadauth " + reply, &strong) == DDNS_RESULT_AUTH);
    FUZZ_CHECK(strong);
    FUZZ_CHECK(Judge("HTTP/1.1 200 OK\r\n\r\nError " + reply) != DDNS_RESULT_UPDATED);
    // Inside one comment of an HTML page no token counts.
    if (reply.find("-->") == std::string::npos) {
        FUZZ_CHECK(Judge("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<!--" + reply +
                         "-->") != DDNS_RESULT_UPDATED);
    }
    return 0;
}
