// SPDX-License-Identifier: Apache-2.0
// The reply reader and the report line over arbitrary replies: the reader never writes past
// its buffer, reads the same text whether the bytes come at once or one by one, never
// completes without an empty line, and the report line stays within its size.
#include <string.h>

#include <string>
#include <vector>

#include "ddns_reply.h"
#include "fuzz_input.h"
#include "reply_reader.h"

namespace {

struct Read {
    ReplyReader::State state;
    std::string text;
};

Read ReadReply(const uint8_t* data, size_t size, size_t bufSize, bool bytewise, bool close) {
    std::vector<char> buf(bufSize + 1, 'Z');
    ReplyReader reader(buf.data(), bufSize);
    ReplyReader::State state = ReplyReader::kReading;
    const char* text = reinterpret_cast<const char*>(data);
    if (bytewise) {
        for (size_t i = 0; i < size; ++i) state = reader.Take(text + i, 1);
    } else {
        state = reader.Take(text, size);
    }
    if (close) state = reader.End(false);
    FUZZ_CHECK(buf[bufSize] == 'Z');
    FUZZ_CHECK(reader.Length() < bufSize && buf[reader.Length()] == '\0');
    FUZZ_CHECK(reader.HeadLength() <= reader.Length());
    return {state, std::string(buf.data(), reader.Length())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    if (size > 8192) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t bufSize : {size_t{4096}, size_t{97}}) {
        for (bool close : {false, true}) {
            Read whole = ReadReply(data, size, bufSize, false, close);
            Read bytes = ReadReply(data, size, bufSize, true, close);
            FUZZ_CHECK(whole.state == bytes.state);
            if (whole.state == ReplyReader::kComplete) FUZZ_CHECK(whole.text == bytes.text);
            // Without an empty line no header block ends, so nothing but the close completes.
            if (!close && input.find("\n\n") == std::string::npos &&
                input.find("\n\r\n") == std::string::npos) {
                FUZZ_CHECK(whole.state != ReplyReader::kComplete);
            }
        }
    }

    // The report line: within its size, no control character, and a chunked body's line
    // never longer than the bytes the reply holds.
    const char* text = input.c_str();
    const char* body = HttpBodyStart(text);
    if (body != nullptr) FUZZ_CHECK(body > text && body <= text + strlen(text));
    char line[128];
    size_t n = ReplyBodyLine(text, line, sizeof(line));
    FUZZ_CHECK(n < sizeof(line) && n == strlen(line) && n <= strlen(text));
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    }
    return 0;
}
