// SPDX-License-Identifier: Apache-2.0
// The address-echo parsers over arbitrary replies: an address is reported only when four
// numbers 0..255 were read, and it is then a well-formed dotted quad; the echo pages give only
// an address a host can have (not 0/8, 127/8, 224/4 or 240/4). The IPv6 echo services give
// only a global IPv6 address, in its canonical text.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "ddns_reply.h"
#include "fuzz_input.h"

namespace {

void CheckAddress(bool found, const std::string& ip) {
    static const char kUntouched[] = "untouched";
    if (!found) {
        FUZZ_CHECK(ip == kUntouched);
        return;
    }
    FUZZ_CHECK(ip.size() >= 7 && ip.size() <= 15);
    unsigned a, b, c, d;
    char tail;
    FUZZ_CHECK(sscanf(ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4);
    FUZZ_CHECK(a <= 255 && b <= 255 && c <= 255 && d <= 255);
    char again[16];
    snprintf(again, sizeof(again), "%u.%u.%u.%u", a, b, c, d);
    FUZZ_CHECK(ip == again);
}

// First number of a dotted quad that CheckAddress accepted.
unsigned FirstNumber(const std::string& ip) {
    unsigned a = 0;
    sscanf(ip.c_str(), "%u", &a);
    return a;
}

void CheckUsable(bool found, const std::string& ip) {
    if (!found) return;
    unsigned a = FirstNumber(ip);
    FUZZ_CHECK(a != 0 && a != 127 && a < 224);
}

// An IPv6 address ExtractBodyIpv6 reported: global, and written as inet_ntop writes it.
void CheckIpv6(bool found, const std::string& ip) {
    if (!found) {
        FUZZ_CHECK(ip == "untouched");
        return;
    }
    uint8_t addr[16];
    FUZZ_CHECK(inet_pton(AF_INET6, ip.c_str(), addr) == 1);
    FUZZ_CHECK(!(addr[0] == 0 && addr[1] == 0) && (addr[0] & 0xFE) != 0xFC &&
               !(addr[0] == 0xFE && (addr[1] & 0xC0) == 0x80) && addr[0] != 0xFF);
    char again[INET6_ADDRSTRLEN];
    FUZZ_CHECK(inet_ntop(AF_INET6, addr, again, sizeof(again)) != nullptr && ip == again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    std::string reply(reinterpret_cast<const char*>(data), size);
    const char* text = reply.c_str();

    std::string ip = "untouched";
    CheckAddress(ParseDottedQuad(text, ip), ip);
    ip = "untouched";
    bool labelled = ExtractLabelledIp(text, ip);
    CheckAddress(labelled, ip);
    CheckUsable(labelled, ip);
    // Nothing without the label.
    if (labelled) FUZZ_CHECK(strstr(text, "Current IP Address:") != nullptr);
    ip = "untouched";
    bool body = ExtractBodyIp(text, ip);
    CheckAddress(body, ip);
    CheckUsable(body, ip);
    if (body) FUZZ_CHECK(HttpBodyStart(text) != nullptr);
    ip = "untouched";
    bool body6 = ExtractBodyIpv6(text, ip);
    CheckIpv6(body6, ip);
    if (body6) FUZZ_CHECK(HttpBodyStart(text) != nullptr);
    return 0;
}
