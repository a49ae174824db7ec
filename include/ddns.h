#ifndef DDNS_H
#define DDNS_H

#include <cstddef>
#include <cstdint>

#include "ddns_export.h"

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
DDNS_API int DDNS_MANAGER_Start(const CONFIG_PACK_DEFINE::ddns_info_t& info);
DDNS_API void DDNS_MANAGER_Stop();
DDNS_API int DDNS_MANAGER_IsRun();
DDNS_API int DDNS_GetConnectStatus();
DDNS_API void DDNS_GetPrefixInfo(CONFIG_PACK_DEFINE::ddns_info_t& info);

enum ddns_result_e {
    DDNS_RESULT_NONE = 0,        // no cycle has finished yet
    DDNS_RESULT_UPDATED = 1,     // the provider confirmed the update (status 4)
    DDNS_RESULT_NO_ADDRESS = 2,  // no echo service gave a usable public address
    DDNS_RESULT_RESOLVE = 3,     // the provider's host name did not resolve
    DDNS_RESULT_CONNECT = 4,     // no connection (bind, refusal, time-out)
    DDNS_RESULT_SEND = 5,        // the request could not be sent
    DDNS_RESULT_NO_REPLY = 6,    // no reply bytes within the time-outs
    DDNS_RESULT_AUTH = 7,        // the provider refused the account
    DDNS_RESULT_HOST = 8,        // the provider refused the host name
    DDNS_RESULT_ABUSE = 9,       // the provider blocked the client for abuse
    DDNS_RESULT_SERVER = 10,     // a failure on the provider's side
    DDNS_RESULT_REFUSED = 11,    // any other reply without a success token
    DDNS_RESULT_UNCHANGED = 12,  // ON_CHANGE: the address equals the last confirmed one; nothing
                                 // was sent; the status stays as it was
    DDNS_RESULT_TLS = 13,        // the TLS handshake or the certificate check failed; nothing was
                                 // sent
};

struct ddns_report_t {
    uint32_t size;     // set by the caller to sizeof(ddns_report_t)
    int32_t status;    // as DDNS_GetConnectStatus() at the same moment
    int32_t result;    // ddns_result_e of the last finished cycle
    char address[16];  // public address the last update request carried; "" when none
    char
        reply[128];  // first line of the last provider reply body, credentials masked; "" when none
    int64_t last_attempt;  // UNIX time at the end of the last finished cycle; 0 when none
    int64_t last_success;  // UNIX time of the last confirmed update; 0 when none
    uint32_t cycles;       // cycles finished since this client started
    uint32_t failures;     // of them, how many failed
    uint32_t skipped;      // cycles that sent nothing because the address was unchanged
    int64_t next_attempt;  // UNIX time the next cycle is due; 0 when none is planned
};

// 1: a client exists and the report is filled; 0: no client (status 1, result NONE, the rest
// zero); -1: report.size smaller than the first version of the record.
DDNS_API int DDNS_GetReport(ddns_report_t& report);
// The library's version text, for example "1.1.0".
DDNS_API const char* DDNS_GetVersion();

enum ddns_option_e {
    DDNS_OPTION_ON_CHANGE = 1,   // send an update only when the public address changed or the
                                 // refresh is due
    DDNS_OPTION_BACKOFF = 2,     // retry transient failures sooner; never retry a refused account
                                 // by itself
    DDNS_OPTION_LINK_WATCH = 4,  // begin a cycle at once when the bound link's IPv4 address changes
    DDNS_OPTION_TLS = 8,         // HTTPS for the provider and the echo services
};

struct ddns_options_t {
    uint32_t size;      // set by the caller to sizeof(ddns_options_t)
    uint32_t flags;     // ddns_option_e bits; 0: the design's behaviour (the default)
    int32_t refresh;    // ON_CHANGE: seconds after the last confirmed update when an unchanged
                        // address is confirmed anyway; 0: 2,419,200 (28 days)
    int32_t retry;      // BACKOFF: seconds before the first retry after a transient failure; 0: 30
    char ca_file[256];  // TLS: PEM file of the trusted certificates; "": the system's bundle
};

// Options for the clients started after this call (a running client keeps its own).
// 1: taken; 0: refused and logged (a negative value, an unterminated ca_file, or TLS in a
// build or on a device without it); -1: options.size smaller than the first version of the record.
DDNS_API int DDNS_SetOptions(const ddns_options_t& options);
// The running client begins a cycle within one second, whatever its interval, back-off or
// ON_CHANGE say (that cycle sends even an unchanged address). 1: asked; 0: no running client.
DDNS_API int DDNS_UpdateNow();

#endif
