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

// Call before Start; keeps the firmware and product texts (null: refused and logged, kept "").
DDNS_API void DDNS_MANAGER_Init(const char* firmware, const char* product);
// Releases nothing by itself: call DDNS_MANAGER_Stop first.
DDNS_API void DDNS_MANAGER_Deinit();
// Starts a client of info.type. 1: started, or a client exists already; 0: unknown type, or
// the account or host name refused (logged).
DDNS_API int DDNS_MANAGER_Start(const CONFIG_PACK_DEFINE::ddns_info_t& info);
// Stops and removes the running client, waiting for its worker; no client: nothing happens.
DDNS_API void DDNS_MANAGER_Stop();
// 1: a client exists (between a successful Start and Stop); 0: none.
DDNS_API int DDNS_MANAGER_IsRun();
// The client's ddns_satatus_e; DDNS_STATUS_INIT when no client exists.
DDNS_API int DDNS_GetConnectStatus();
// For DDNS_TYPE_EASY_GRAVON only: writes the device's default host name into info.hostname.
DDNS_API void DDNS_GetPrefixInfo(CONFIG_PACK_DEFINE::ddns_info_t& info);

// 1: a client exists and the report is filled; 0: no client (status 1, result NONE, the rest
// zero); -1: report.size smaller than the first version of the record.
DDNS_API int DDNS_GetReport(ddns_report_t& report);
// The library's version text, for example "1.3.0"; DDNS_VERSION_TEXT is the headers'.
DDNS_API const char* DDNS_GetVersion();

// Options for the clients started after this call (a running client keeps its own).
// 1: taken; 0: refused and logged (a negative value or an unterminated ca_file), or TLS asked
// for where no usable TLS module is (logged): every cycle of a client started after that ends
// DDNS_RESULT_TLS with nothing sent, until options without TLS are taken; -1: options.size
// smaller than the first version of the record.
DDNS_API int DDNS_SetOptions(const ddns_options_t& options);
// The running client begins a cycle within one second, whatever its interval, back-off or
// ON_CHANGE say (that cycle sends even an unchanged address). With LINK_WATCH's cycles these
// share a budget: three at once, then one per 30 s; a call beyond it (or during a cycle) is
// kept as one pending cycle, begun when the budget allows. 1: asked; 0: no running client.
DDNS_API int DDNS_UpdateNow();

// The name of a ddns_result_e value without its prefix, for example "UPDATED"; "UNKNOWN" for
// any other value. The text is static.
DDNS_API const char* DDNS_ResultName(int result);

#endif
