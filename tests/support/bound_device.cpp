// SPDX-License-Identifier: Apache-2.0
#include "bound_device.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace {

// Asks the kernel for a socket's device through getsockopt and goes by way of ss only if that call
// fails: the socket then listens on a loopback port, and the listing for that port is parsed. A
// step that fails there gives "?", kept apart from "" for a socket bound to no device.
std::string FromSocketTable(int fd) {
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return "?";
    if (listen(fd, 1) != 0) return "?";
    // The bind left the port at 0, so the kernel chose one; it is read back to filter the listing.
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    char command[96];
    snprintf(command, sizeof(command), "ss -Hltn 'sport = :%u' 2>/dev/null",
             static_cast<unsigned>(ntohs(addr.sin_port)));
    FILE* ss = popen(command, "re");
    if (ss == nullptr) return "?";
    // One line: "LISTEN 0 1 127.0.0.1%ppp0:40123 0.0.0.0:*" (no "%ppp0" when unbound).
    std::string out;
    char buf[256];
    while (out.size() < 4096 && fgets(buf, sizeof(buf), ss) != nullptr) out += buf;
    if (pclose(ss) != 0 || out.empty()) return "?";
    size_t local = out.find("127.0.0.1");
    if (local == std::string::npos) return "?";
    size_t colon = out.find(':', local);
    if (colon == std::string::npos) return "?";
    size_t percent = out.find('%', local);
    if (percent == std::string::npos || percent > colon) return "";
    return out.substr(percent + 1, colon - percent - 1);
}

}  // namespace

std::string BoundDevice(int fd) {
    char name[IFNAMSIZ] = {0};
    socklen_t len = sizeof(name);
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len) == 0) {
        return std::string(name, strnlen(name, sizeof(name)));
    }
    return FromSocketTable(fd);
}
