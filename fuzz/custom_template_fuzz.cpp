// SPDX-License-Identifier: Apache-2.0
// The custom provider's configuration check and path expansion over arbitrary records and
// accounts. A record the check takes expands, with any account the client can hold, within
// the longest length the check computed, into printable ASCII without blanks: nothing an
// account or an address text brings can end the request line or add a header. The request
// built from it has its one request line, its headers and its end, uncut; and the password,
// placed in the path as a query value, never reaches the masked request as it was sent. Any
// path, taken or not, expands within the buffer it is given or not at all.
#include <string.h>

#include <string>

#include "client_state.h"
#include "custom_ddns.h"
#include "custom_template.h"
#include "ddns_text.h"
#include "fuzz_input.h"

namespace {

// A field filled from `text`; with `whole`, to its last byte without an end.
template <size_t N>
void Fill(char (&field)[N], const std::string& text, bool whole) {
    memset(field, 0, N);
    if (whole) {
        for (size_t i = 0; i < N; ++i) field[i] = text.empty() ? 'a' : text[i % text.size()];
        return;
    }
    memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

bool IsTargetByte(char c) { return c > 0x20 && c < 0x7F; }

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    FuzzInput in(data, size);
    const uint8_t shape = in.Byte();
    ddns_custom_t custom;
    memset(&custom, 0, sizeof(custom));
    custom.size = sizeof(custom);
    custom.flags = (shape & 0x01) != 0 ? DDNS_CUSTOM_BASIC_AUTH : 0;
    if ((shape & 0x02) != 0) custom.flags |= static_cast<uint32_t>(in.Byte()) << 1;
    custom.port = static_cast<uint16_t>(in.Int32());
    Fill(custom.server, in.Text(140), (shape & 0x04) != 0);
    std::string path = in.Text(400);
    // Mostly with the password as a query value at the end, where its masking is checked.
    static const char kKeyed[] = "&fz=%p";
    if ((shape & 0x10) == 0) path += kKeyed;
    Fill(custom.path, path, (shape & 0x08) != 0);
    const size_t pathLen = strnlen(custom.path, sizeof(custom.path));
    const bool keyed =
        pathLen >= strlen(kKeyed) && strcmp(custom.path + pathLen - strlen(kKeyed), kKeyed) == 0;
    const std::string user = in.Text(70);
    const std::string password = in.Text(70);
    const std::string host = in.Text(270);
    const std::string address4 = in.Text(20);
    const std::string address6 = in.Text(50);
    const std::string firmware = in.Text(140);
    const std::string product = in.Text(140);

    // Any terminated path, in a buffer of any size: within it or nothing.
    const CustomFields raw = {host.c_str(), user.c_str(), password.c_str(), address4.c_str(),
                              address6.c_str()};
    char small[64];
    const size_t smallSize = 1 + shape % sizeof(small);
    const int smallLen = ExpandCustomPath(path.c_str(), raw, small, smallSize);
    FUZZ_CHECK(smallLen < static_cast<int>(smallSize));
    FUZZ_CHECK(smallLen < 0 ? small[0] == '\0' : strlen(small) == static_cast<size_t>(smallLen));

    char why[256] = {0};
    if (!CheckCustomProvider(custom, why, sizeof(why))) {
        FUZZ_CHECK(why[0] != '\0');
        return 0;
    }
    const size_t longest = LongestCustomPath(custom.path);
    FUZZ_CHECK(longest <= kMaxExpandedPath);

    CustomDdns client;
    StateOf(&client).custom = custom;
    client.Init(firmware.c_str(), product.c_str());
    if (client.BaseDdns::Start(60, user.c_str(), password.c_str(), host.c_str()) == 0) return 0;
    // The account as the client holds it, cut to its fields.
    const CustomFields held = {client.m_szHost, client.m_szUser, client.m_szPassword,
                               address4.c_str(), address6.c_str()};
    char expanded[kMaxExpandedPath + 1];
    const int len = ExpandCustomPath(custom.path, held, expanded, sizeof(expanded));
    FUZZ_CHECK(len >= 0 && static_cast<size_t>(len) <= longest);
    for (int i = 0; i < len; ++i) FUZZ_CHECK(IsTargetByte(expanded[i]));

    std::string request = client.GetCmd(address4.c_str());
    FUZZ_CHECK(request.size() < kCustomRequestSize);
    FUZZ_CHECK(strlen(request.c_str()) == request.size());
    FUZZ_CHECK(request.compare(0, 4, "GET ") == 0);
    const size_t lineEnd = request.find("\r\n");
    FUZZ_CHECK(lineEnd != std::string::npos);
    // The CycleIpv6Address of a thread that is no worker is "", as the expansion above had
    // only when address6 was not address text; the line is compared with that in mind.
    const CustomFields sent = {client.m_szHost, client.m_szUser, client.m_szPassword,
                               address4.c_str(), ""};
    FUZZ_CHECK(ExpandCustomPath(custom.path, sent, expanded, sizeof(expanded)) >= 0);
    FUZZ_CHECK(request.substr(0, lineEnd) == std::string("GET ") + expanded + " HTTP/1.0");
    FUZZ_CHECK(request.compare(lineEnd, 8 + strlen(custom.server),
                               std::string("\r\nHost: ") + custom.server) == 0);
    const size_t lines = (custom.flags & DDNS_CUSTOM_BASIC_AUTH) != 0 ? 6 : 5;
    FUZZ_CHECK(Count(request, "\r\n") == lines);
    FUZZ_CHECK(request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0);
    FUZZ_CHECK(Count(request, "\r\n\r\n") == 1);

    std::string encoded = EncodeQueryValue(client.m_szPassword);
    if (keyed && !encoded.empty()) {
        const std::string masked = client.MaskForLog(request);
        FUZZ_CHECK(masked == kWithheldText ||
                   masked.find(encoded + " HTTP/1.0\r\n") == std::string::npos);
    }
    WipeText(encoded);
    WipeText(request);
    client.BaseDdns::Clear();
    return 0;
}
