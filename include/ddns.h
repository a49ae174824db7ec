// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_H
#define DDNS_H

#include <cstddef>
#include <cstdint>

#include "ddns_export.h"
#include "ddns_types.h"

namespace CONFIG_PACK_DEFINE {

// Binary interface shared with the separately built application: byte-packed, little-endian.
#pragma pack(push, 1)
struct ddns_info_t {
    uint8_t reserved0;
    uint8_t type;
    uint8_t reserved1[2];
    int32_t interval;
    char username[32];
    char password[32];
    char hostname[256];
};
#pragma pack(pop)

static_assert(offsetof(ddns_info_t, type) == 1, "type at byte 1");
static_assert(offsetof(ddns_info_t, interval) == 4, "interval at byte 4");
static_assert(offsetof(ddns_info_t, username) == 8, "username at byte 8");
static_assert(offsetof(ddns_info_t, password) == 40, "password at byte 40");
static_assert(offsetof(ddns_info_t, hostname) == 72, "hostname at byte 72");

}  // namespace CONFIG_PACK_DEFINE

// Each function below is described in docs/api.md.

// Keeps the firmware and product texts for the clients started later (null: logged, kept "").
DDNS_API void DDNS_MANAGER_Init(const char* firmware, const char* product);
// Releases nothing: a running client goes on until DDNS_MANAGER_Stop.
DDNS_API void DDNS_MANAGER_Deinit();
// Starts a client of info.type. 1: a client exists; 0: unknown type or start refused (logged).
DDNS_API int DDNS_MANAGER_Start(const CONFIG_PACK_DEFINE::ddns_info_t& info);
// Stops and deletes the client, waiting for its worker; without a client nothing happens.
DDNS_API void DDNS_MANAGER_Stop();
// 1: a client exists (also one whose start was refused); 0: none.
DDNS_API int DDNS_MANAGER_IsRun();
// The client's ddns_satatus_e; DDNS_STATUS_INIT when no client exists.
DDNS_API int DDNS_GetConnectStatus();
// For DDNS_TYPE_EASY_GRAVON only: writes the device's default host name into info.hostname.
DDNS_API void DDNS_GetPrefixInfo(CONFIG_PACK_DEFINE::ddns_info_t& info);

// The last finished cycle. 1: filled; 0: no client; -1: report.size below the first record's.
DDNS_API int DDNS_GetReport(ddns_report_t& report);
// The library's version text, for example "1.3.0"; DDNS_VERSION_TEXT is the headers'.
DDNS_API const char* DDNS_GetVersion();

// Options for the clients started later. 1: taken; 0: refused, or TLS unavailable; -1: size.
DDNS_API int DDNS_SetOptions(const ddns_options_t& options);
// A cycle within a second, as the trigger budget allows. 1: asked; 0: no running client.
DDNS_API int DDNS_UpdateNow();

// The custom provider for DDNS_TYPE_CUSTOM clients started later. 1: taken; 0: refused; -1: size.
DDNS_API int DDNS_SetCustomProvider(const ddns_custom_t& custom);

// A ddns_result_e value's name without its prefix ("UPDATED"); "UNKNOWN" for any other value.
DDNS_API const char* DDNS_ResultName(int result);

#endif
