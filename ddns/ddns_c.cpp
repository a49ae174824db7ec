// SPDX-License-Identifier: Apache-2.0
// The C interface: each function forwards to the DDNS_* function of the same meaning.
#include "ddns_c.h"

#include <string.h>

#include "ddns.h"
#include "ddns_text.h"

namespace {

using Info = CONFIG_PACK_DEFINE::ddns_info_t;

// The two records are one set of bytes under two names.
static_assert(sizeof(ddns_record_t) == sizeof(Info), "record size");
static_assert(offsetof(ddns_record_t, type) == offsetof(Info, type), "type");
static_assert(offsetof(ddns_record_t, interval) == offsetof(Info, interval), "interval");
static_assert(offsetof(ddns_record_t, username) == offsetof(Info, username), "username");
static_assert(offsetof(ddns_record_t, password) == offsetof(Info, password), "password");
static_assert(offsetof(ddns_record_t, hostname) == offsetof(Info, hostname), "hostname");
static_assert(sizeof(ddns_record_t::hostname) == sizeof(Info::hostname), "hostname size");
// The custom provider's record has the same bytes on every target (32-bit ARM and MIPS too).
static_assert(sizeof(ddns_custom_t) == 524 && offsetof(ddns_custom_t, flags) == 4 &&
                  offsetof(ddns_custom_t, port) == 8 && offsetof(ddns_custom_t, server) == 10 &&
                  offsetof(ddns_custom_t, path) == 138,
              "ddns_custom_t layout");

}  // namespace

extern "C" {

void ddns_init(const char* firmware, const char* product) { DDNS_MANAGER_Init(firmware, product); }

void ddns_deinit(void) { DDNS_MANAGER_Deinit(); }

int ddns_start(const ddns_record_t* record) {
    if (record == nullptr) return 0;
    Info info;
    memcpy(&info, record, sizeof(info));
    int result = DDNS_MANAGER_Start(info);
    WipeBytes(&info, sizeof(info));
    return result;
}

void ddns_stop(void) { DDNS_MANAGER_Stop(); }

int ddns_is_run(void) { return DDNS_MANAGER_IsRun(); }

int ddns_status(void) { return DDNS_GetConnectStatus(); }

// The record is copied in and back whole, but just hostname can change, and solely for type
// DDNS_TYPE_EASY_GRAVON.
void ddns_prefix_info(ddns_record_t* record) {
    if (record == nullptr) return;
    Info info;
    memcpy(&info, record, sizeof(info));
    DDNS_GetPrefixInfo(info);
    memcpy(record, &info, sizeof(info));
}

// The caller sets report->size first: too small a size gives -1, as null does; 0 means no client,
// 1 a filled report.
int ddns_report(ddns_report_t* report) { return report != nullptr ? DDNS_GetReport(*report) : -1; }

// 1 means taken, 0 refused, -1 null or too small a size; a client already started keeps its
// options.
int ddns_set_options(const ddns_options_t* options) {
    return options != nullptr ? DDNS_SetOptions(*options) : -1;
}

int ddns_set_custom_provider(const ddns_custom_t* custom) {
    return custom != nullptr ? DDNS_SetCustomProvider(*custom) : -1;
}

int ddns_update_now(void) { return DDNS_UpdateNow(); }

const char* ddns_version(void) { return DDNS_GetVersion(); }

const char* ddns_result_name(int result) { return DDNS_ResultName(result); }

}  // extern "C"
