// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_C_H
#define DDNS_C_H

/* The DDNS_* functions of ddns.h for C and dlsym, same results; described in docs/api.md. */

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

/* Keeps the firmware and product texts for the clients started later (null: logged, kept ""). */
DDNS_API void ddns_init(const char* firmware, const char* product);
/* Releases nothing: a running client goes on until ddns_stop. */
DDNS_API void ddns_deinit(void);
/* Starts a client of record->type. 1: a client exists; 0: refused (logged) or a null record. */
DDNS_API int ddns_start(const ddns_record_t* record);
/* Stops and deletes the client, waiting for its worker; without a client nothing happens. */
DDNS_API void ddns_stop(void);
/* 1: a client exists (also one whose start was refused); 0: none. */
DDNS_API int ddns_is_run(void);
/* The client's ddns_satatus_e; DDNS_STATUS_INIT when no client exists. */
DDNS_API int ddns_status(void);
/* For DDNS_TYPE_EASY_GRAVON only: writes the default host name; a null record is ignored. */
DDNS_API void ddns_prefix_info(ddns_record_t* record);
/* The last finished cycle. 1: filled; 0: no client; -1: null, or size below the first's. */
DDNS_API int ddns_report(ddns_report_t* report);
/* Options for the clients started later. 1: taken; 0: refused or no TLS; -1: null or size. */
DDNS_API int ddns_set_options(const ddns_options_t* options);
/* The custom provider for DDNS_TYPE_CUSTOM clients started later. 1, 0; -1: null or size. */
DDNS_API int ddns_set_custom_provider(const ddns_custom_t* custom);
/* A cycle within a second, as the trigger budget allows. 1: asked; 0: no running client. */
DDNS_API int ddns_update_now(void);
/* The library's version text, for example "1.3.0"; DDNS_VERSION_TEXT is the headers'. */
DDNS_API const char* ddns_version(void);
/* A ddns_result_e value's name without its prefix ("UPDATED"); "UNKNOWN" for any other. */
DDNS_API const char* ddns_result_name(int result);

#ifdef __cplusplus
}
#endif

#endif
