// The reply-completion check over arbitrary replies, with the length RecvData would pass
// (bytes received, which may run past an embedded NUL) and with the text's own length.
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
    // Without the header end a reply is never complete.
    if (strstr(buf.data(), "\r\n\r\n") == nullptr) FUZZ_CHECK(!complete);
    HttpReplyComplete(buf.data(), static_cast<int>(strlen(buf.data())));
    return 0;
}
