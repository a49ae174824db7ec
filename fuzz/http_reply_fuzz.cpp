// The reply-completion check and the report line over arbitrary replies, with the length
// RecvData would pass (bytes received, which may run past an embedded NUL) and with the
// text's own length.
#include <string.h>

#include <string>
#include <vector>

#include "ddns_reply.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    if (size > 4095) return 0;  // RecvData never holds more
    // Exactly the received bytes and the NUL after them, so a read past the end is caught.
    std::vector<char> buf(data, data + size);
    buf.push_back('\0');
    bool complete = HttpReplyComplete(buf.data(), static_cast<int>(size));
    // Without an empty line a reply is never complete.
    const char* text = buf.data();
    if (strstr(text, "\n\n") == nullptr && strstr(text, "\n\r\n") == nullptr) {
        FUZZ_CHECK(!complete);
        FUZZ_CHECK(HttpBodyStart(text) == nullptr);
    }
    const char* body = HttpBodyStart(text);
    if (body != nullptr) FUZZ_CHECK(body > text && body <= text + strlen(text));
    HttpReplyComplete(text, static_cast<int>(strlen(text)));

    // The report line: within its size, no control character, and a chunked body's line
    // never longer than the bytes the reply holds.
    char line[128];
    size_t n = ReplyBodyLine(text, line, sizeof(line));
    FUZZ_CHECK(n < sizeof(line) && n == strlen(line) && n <= strlen(text));
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    }
    return 0;
}
