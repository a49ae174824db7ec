// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_H
#define DDNS_H

#include <cstddef>
#include <cstdint>

#include "ddns_export.h"

namespace CONFIG_PACK_DEFINE {

// Binary interface shared with the separately built application: byte-packed, little-endian.
#pragma pack(push, 1)
struct ddns_info_t {
    // With packing at 1 no padding is inserted, so these 8 leading bytes (1 + 1 + 2 + 4) put the
    // texts at byte 8 and give a record of 328 bytes.
    uint8_t reserved0;
    uint8_t type;
    uint8_t reserved1[2];
    int32_t interval;
    char username[32];
    char password[32];
    char hostname[256];
};
#pragma pack(pop)

// The offsets are checked at compile time, because a moved field would still compile but be read
// from the wrong bytes by the other side. The total size is not asserted.
static_assert(offsetof(ddns_info_t, type) == 1, "type at byte 1");
static_assert(offsetof(ddns_info_t, interval) == 4, "interval at byte 4");
static_assert(offsetof(ddns_info_t, username) == 8, "username at byte 8");
static_assert(offsetof(ddns_info_t, password) == 40, "password at byte 40");
static_assert(offsetof(ddns_info_t, hostname) == 72, "hostname at byte 72");

}  // namespace CONFIG_PACK_DEFINE

// These numbers travel in the one-byte type field, so renumbering one would make an already built
// application select another provider.
enum {
    DDNS_TYPE_ORAY = 0,
    DDNS_TYPE_NOIP = 1,
    DDNS_TYPE_DYN = 2,
    DDNS_TYPE_CHANGEIP = 3,
    DDNS_TYPE_TIRVO = 4,
    DDNS_TYPE_VARNIX = 5,
    DDNS_TYPE_VELKO = 6,
    DDNS_TYPE_LUMAVO = 7,
    DDNS_TYPE_PINDRO = 8,
    DDNS_TYPE_KELMAR = 9,
    DDNS_TYPE_DYNAMIC_GRAVON = 10,
    DDNS_TYPE_EASY_GRAVON = 11,
};

enum ddns_satatus_e {
    DDNS_STATUS_INIT = 1,
    DDNS_STATUS_STARTED = 2,
    DDNS_STATUS_FAIL = 3,
    DDNS_STATUS_SUCCESS = 4,
};

DDNS_API void DDNS_MANAGER_Init(const char* firmware, const char* product);
DDNS_API void DDNS_MANAGER_Deinit();
// C++ linkage puts the parameter's namespace and type into the symbol name; renaming either breaks
// linking with built applications.
DDNS_API int DDNS_MANAGER_Start(const CONFIG_PACK_DEFINE::ddns_info_t& info);
DDNS_API void DDNS_MANAGER_Stop();
DDNS_API int DDNS_MANAGER_IsRun();
DDNS_API int DDNS_GetConnectStatus();
// Set info.type before the call; the host name is written into the caller's record.
DDNS_API void DDNS_GetPrefixInfo(CONFIG_PACK_DEFINE::ddns_info_t& info);

#endif
