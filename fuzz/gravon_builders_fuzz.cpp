// SPDX-License-Identifier: Apache-2.0
// The Gravon digest, option and default host name builders over arbitrary texts, each
// writing into a buffer of exactly the size it is promised, so a write past it is caught.
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "fuzz_input.h"
#include "gravon_common.h"

namespace {

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    FuzzInput in(data, size);
    // As long as the clients' fields can hold: password 63, address text 63, identifications
    // 127 characters.
    const std::string password = in.Text(63);
    const std::string mac = in.Text(63);
    const std::string firmware = in.Text(127);
    const std::string product = in.Text(127);

    // The digest: always 32 uppercase hexadecimal digits.
    std::vector<char> digest(64, 'x');
    GravonPassDigest(password.c_str(), digest.data());
    FUZZ_CHECK(strlen(digest.data()) == 32);
    for (int i = 0; i < 32; ++i) FUZZ_CHECK(IsUpperHex(digest[i]));

    // The option: Base64 of the whole option text, within its buffer.
    std::vector<char> option(512, 'x');
    GravonEncodedOption(mac.c_str(), firmware.c_str(), product.c_str(), option.data());
    size_t len = strnlen(option.data(), option.size());
    FUZZ_CHECK(len < option.size());
    FUZZ_CHECK(len % 4 == 0);
    std::vector<unsigned char> decoded(512, 0);
    unsigned int n =
        LS_BASE64_Decode(option.data(), decoded.data(), static_cast<unsigned int>(decoded.size()));
    const std::string plain = "mac=" + mac + "&firmware=" + firmware + "&product=" + product;
    FUZZ_CHECK(std::string(reinterpret_cast<char*>(decoded.data()), n) == plain);

    // The default host name: the prefix, six hexadecimal digits and the domain, whatever the
    // address text.
    std::vector<char> name(128, 'x');
    GravonDefaultHostName(mac.c_str(), name.data(), name.size());
    const std::string host = name.data();
    const std::string prefix = GRAVON_NAME_PREFIX;
    const std::string domain = std::string(".") + GRAVON_NAME_DOMAIN;
    FUZZ_CHECK(host.size() == prefix.size() + 6 + domain.size());
    FUZZ_CHECK(host.compare(0, prefix.size(), prefix) == 0);
    for (size_t i = prefix.size(); i < prefix.size() + 6; ++i) FUZZ_CHECK(IsUpperHex(host[i]));
    FUZZ_CHECK(host.compare(prefix.size() + 6, domain.size(), domain) == 0);
    return 0;
}
