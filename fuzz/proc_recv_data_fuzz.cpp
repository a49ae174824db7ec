// The reply judgement over arbitrary replies, against a plain restatement of the rule: success
// exactly when the status line, if any, is 2xx and a token stands where a word begins (and,
// ending in a digit, is not followed by one); the result is UPDATED exactly then.
#include <ctype.h>
#include <string.h>

#include <string>

#include "base_ddns.h"
#include "fuzz_input.h"

namespace {

bool TokenAt(const std::string& text, size_t at, const std::string& token) {
    if (text.compare(at, token.size(), token) != 0) return false;
    if (at > 0 && isalnum(static_cast<unsigned char>(text[at - 1]))) return false;
    size_t end = at + token.size();
    return !isdigit(static_cast<unsigned char>(token.back())) || end >= text.size() ||
           !isdigit(static_cast<unsigned char>(text[end]));
}

// The status line's code: 0 without one, -1 when it has no three-digit code.
int StatusCode(const std::string& text) {
    if (text.compare(0, 5, "HTTP/") != 0) return 0;
    size_t p = text.find_first_of(" \r\n", 5);
    if (p == std::string::npos) return -1;
    while (p < text.size() && text[p] == ' ') ++p;
    int code = 0;
    for (int k = 0; k < 3; ++k, ++p) {
        if (p >= text.size() || !isdigit(static_cast<unsigned char>(text[p]))) return -1;
        code = code * 10 + (text[p] - '0');
    }
    if (p < text.size() && isdigit(static_cast<unsigned char>(text[p]))) return -1;
    return code;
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

    int code = StatusCode(reply);
    bool token = false;
    if (code == 0 || (code >= 200 && code < 300)) {
        for (const std::string& t : client.m_vecSuccess) {
            for (size_t at = 0; !token && at < reply.size(); ++at) token = TokenAt(reply, at, t);
        }
    }
    FUZZ_CHECK(judgement == (token ? 1 : 0));
    FUZZ_CHECK((result == DDNS_RESULT_UPDATED) == token);
    FUZZ_CHECK(client.GetConnectStatus() == (token ? DDNS_STATUS_SUCCESS : DDNS_STATUS_FAIL));
    FUZZ_CHECK(result >= DDNS_RESULT_UPDATED && result <= DDNS_RESULT_REFUSED);
    FUZZ_CHECK((result == DDNS_RESULT_NO_REPLY) == reply.empty());
    FUZZ_CHECK(result != DDNS_RESULT_NO_ADDRESS && result != DDNS_RESULT_RESOLVE &&
               result != DDNS_RESULT_CONNECT && result != DDNS_RESULT_SEND);
    // An error status decides the result whatever the body holds.
    if (code == 401 || code == 403) FUZZ_CHECK(result == DDNS_RESULT_AUTH);
    if (code >= 500 && code < 600) FUZZ_CHECK(result == DDNS_RESULT_SERVER);
    return 0;
}
