// SPDX-License-Identifier: Apache-2.0
// RecvData over a stream that carries arbitrary bytes and then ends, into a buffer of a
// size the input chooses: never a write past the buffer, a reply is NUL-terminated, and one
// that needs no decoding arrives as it was sent.
#include <ctype.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base_ddns.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    FuzzInput in(data, size);
    int bufSize = 1 + ((in.Byte() << 8 | in.Byte()) % 4096);
    std::string stream = in.Rest();
    if (stream.size() > 32768) return 0;  // stays within the socket's buffer

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    bool written =
        write(fds[1], stream.data(), stream.size()) == static_cast<ssize_t>(stream.size());
    // The end of the stream: a closing server, so no read waits.
    close(fds[1]);
    if (!written) {
        close(fds[0]);
        return 0;
    }

    BaseDdns client;
    client.m_bRun = true;
    std::vector<char> buf(static_cast<size_t>(bufSize), '\0');
    int n = client.RecvData(fds[0], buf.data(), bufSize);
    close(fds[0]);
    FUZZ_CHECK(n >= -1 && n <= bufSize - 1);
    if (n >= 0) {
        FUZZ_CHECK(buf[static_cast<size_t>(n)] == '\0');
        // A reply that needs no decoding and no dropped header line arrives as it was sent.
        std::string lower = stream;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower.find("encoding") == std::string::npos &&
            stream.size() < static_cast<size_t>(bufSize) / 2) {
            FUZZ_CHECK(memcmp(buf.data(), stream.data(), static_cast<size_t>(n)) == 0);
        }
    }
    return 0;
}
