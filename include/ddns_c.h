#ifndef DDNS_C_H
#define DDNS_C_H

/* The library's interface for C and for dlopen/dlsym users: the DDNS_* functions of ddns.h
   under unmangled names, with the same results. */

#include "ddns_export.h"
#include "ddns_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes of ddns.h's CONFIG_PACK_DEFINE::ddns_info_t: byte-packed, little-endian. */
#pragma pack(push, 1)
typedef struct ddns_record_t {
    uint8_t reserved0;
    uint8_t type;
    uint8_t reserved1[2];
    int32_t interval;
    char username[32];
    char password[32];
    char hostname[256];
} ddns_record_t;
#pragma pack(pop)

/* Call before ddns_start; keeps the firmware and product texts (null: logged, kept ""). */
DDNS_API void ddns_init(const char* firmware, const char* product);
/* Releases nothing by itself: call ddns_stop first. */
DDNS_API void ddns_deinit(void);
/* Starts a client of record->type. 1: started, or a client exists already; 0: unknown type,
   the account or host name refused (logged), or a null record. */
DDNS_API int ddns_start(const ddns_record_t* record);
/* Stops and removes the running client, waiting for its worker; no client: nothing happens. */
DDNS_API void ddns_stop(void);
/* 1: a client exists (between a successful ddns_start and ddns_stop); 0: none. */
DDNS_API int ddns_is_run(void);
/* The client's ddns_satatus_e; DDNS_STATUS_INIT when no client exists. */
DDNS_API int ddns_status(void);
/* For DDNS_TYPE_EASY_GRAVON only: writes the device's default host name into
   record->hostname; a null record is ignored. */
DDNS_API void ddns_prefix_info(ddns_record_t* record);
/* 1: a client exists and the report is filled; 0: no client (status 1, result NONE, the rest
   zero); -1: a null report or report->size smaller than the first version of the record. */
DDNS_API int ddns_report(ddns_report_t* report);
/* Options for the clients started after this call. 1: taken; 0: refused and logged, or TLS
   that cannot be given (then every cycle of a later client ends DDNS_RESULT_TLS, nothing sent,
   until options without TLS are taken); -1: a null record or options->size smaller than the
   first version of the record. */
DDNS_API int ddns_set_options(const ddns_options_t* options);
/* The running client begins a cycle within one second, three at once, then one per 30 s (as
   DDNS_UpdateNow). 1: asked; 0: no running client. */
DDNS_API int ddns_update_now(void);
/* The library's version text, for example "1.3.0"; DDNS_VERSION_TEXT is the headers'. */
DDNS_API const char* ddns_version(void);
/* The name of a ddns_result_e value without its prefix, for example "UPDATED"; "UNKNOWN" for
   any other value. The text is static. */
DDNS_API const char* ddns_result_name(int result);

#ifdef __cplusplus
}
#endif

#endif
