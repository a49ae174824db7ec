// SPDX-License-Identifier: Apache-2.0
// The manager's reading of a configuration record with arbitrary bytes in every field: the
// record lies on the heap in exactly its own size, so a read past any field's end or past the
// record is caught. No worker can be started in this program (the utility library's thread
// call is replaced), so a start is checked as far as the client's accepted account, and
// nothing goes over the network.
#include <string.h>

#include <memory>
#include <string>

#include "ddns_manager.h"
#include "fuzz_input.h"
#include "provider_table.h"

extern "C" uint64_t UTILLIB_CreateRunOnceThread(UTILLIB_ThreadEntry, void*, int, const char*, int,
                                                const char*, const char*) {
    return 0;
}

namespace {

std::string FieldText(const char* field, size_t width, size_t keep) {
    size_t len = strnlen(field, width);
    return std::string(field, len < keep ? len : keep);
}

bool HasControlChar(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// The request line of an HTTP request: after the method, one token without blanks or control
// characters, then only blanks and the protocol.
void CheckRequestLine(const std::string& request) {
    if (request.size() >= 1023) return;  // cut at the buffer: no line end to look for
    size_t end = request.find("\r\n");
    FUZZ_CHECK(end != std::string::npos);
    std::string line = request.substr(0, end);
    FUZZ_CHECK(line.compare(0, 4, "GET ") == 0);
    size_t target = line.find_first_not_of(' ', 3);
    FUZZ_CHECK(target != std::string::npos);
    size_t blank = line.find(' ', target);
    FUZZ_CHECK(blank != std::string::npos);
    for (size_t i = target; i < blank; ++i) FUZZ_CHECK(static_cast<unsigned char>(line[i]) > 0x20);
    size_t proto = line.find_first_not_of(' ', blank);
    FUZZ_CHECK(proto != std::string::npos && line.compare(proto, 7, "HTTP/1.") == 0);
    FUZZ_CHECK(proto + 8 == line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLogs();
    using Record = CONFIG_PACK_DEFINE::ddns_info_t;
    std::unique_ptr<Record> info(new Record);
    memset(info.get(), 0, sizeof(Record));
    memcpy(info.get(), data, size < sizeof(Record) ? size : sizeof(Record));
    info->type %= kProviderCount;

    static DdnsManager manager;
    // The custom provider takes the account as every other once it has a configuration.
    static const int kCustomSet = [] {
        ddns_custom_t custom;
        memset(&custom, 0, sizeof(custom));
        custom.size = sizeof(custom);
        custom.flags = DDNS_CUSTOM_BASIC_AUTH;
        memcpy(custom.server, "update.example.net", sizeof("update.example.net"));
        static const char kPath[] = "/nic/update?hostname=%h&myip=%4&token=%p";
        memcpy(custom.path, kPath, sizeof(kPath));
        return DDNS_SetCustomProvider(custom);
    }();
    FUZZ_CHECK(kCustomSet == 1);
    FUZZ_CHECK(manager.Start(*info) == 0);  // no worker thread can be created here
    BaseDdns* client = manager.m_pDdns;
    FUZZ_CHECK(client != nullptr);

    const std::string user = FieldText(info->username, sizeof(info->username), 63);
    const std::string password = FieldText(info->password, sizeof(info->password), 63);
    const std::string host = FieldText(info->hostname, sizeof(info->hostname), 255);
    const bool accepted = !(user.empty() && password.empty()) && !HasControlChar(user) &&
                          !HasControlChar(password) && !HasControlChar(host);
    if (accepted) {
        FUZZ_CHECK(client->GetConnectStatus() == DDNS_STATUS_STARTED);
        FUZZ_CHECK(host == client->m_szHost);
        if (info->type != DDNS_TYPE_EASY_GRAVON) {
            FUZZ_CHECK(user == client->m_szUser);
            FUZZ_CHECK(password == client->m_szPassword);
        }
        CheckRequestLine(client->GetCmd("203.0.113.7"));
    } else {
        FUZZ_CHECK(client->GetConnectStatus() == DDNS_STATUS_INIT);
        FUZZ_CHECK(client->m_szUser[0] == '\0' && client->m_szHost[0] == '\0');
    }
    manager.Stop();
    FUZZ_CHECK(manager.m_pDdns == nullptr);
    return 0;
}
