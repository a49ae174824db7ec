// SPDX-License-Identifier: Apache-2.0
/* A C99 program against the installed C interface: every function once, with the results
   ddns.h's functions give without a running client. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ddns_c.h"

// Counts failed expectations while main walks the C interface from layout and version checks
// through queries, settings and one refused start. The calls share the library's state, so their
// order matters: the queries for "no client" come before the first start with a real record, and
// the options are put back to their defaults before it. A nonzero count becomes the exit status.
static int failures = 0;

// Carries on after a failure, so one run reports every broken expectation.
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

int main(void) {
    ddns_record_t record;
    ddns_report_t report;
    ddns_options_t options;
    ddns_custom_t custom;
    char version[32];

    // The fields add up to 4 + 4 + 32 + 32 + 256 = 328, which holds only while the struct stays
    // byte-packed.
    check(sizeof(ddns_record_t) == 328 && offsetof(ddns_record_t, interval) == 4 &&
              offsetof(ddns_record_t, username) == 8 && offsetof(ddns_record_t, password) == 40 &&
              offsetof(ddns_record_t, hostname) == 72,
          "ddns_record_t has the bytes of ddns_info_t");
    snprintf(version, sizeof(version), "%d.%d.%d", DDNS_VERSION_MAJOR, DDNS_VERSION_MINOR,
             DDNS_VERSION_PATCH);
    check(strcmp(version, DDNS_VERSION_TEXT) == 0, "the version macros agree");
    // The macro was fixed when this program was compiled, while the call asks the loaded library,
    // so a mismatch means headers and library come from different builds.
    check(strcmp(ddns_version(), DDNS_VERSION_TEXT) == 0, "ddns_version() is the headers'");

    ddns_init("V1.0", "NVR-1");
    check(ddns_is_run() == 0, "no client before ddns_start");
    check(ddns_status() == DDNS_STATUS_INIT, "status without a client");
    check(ddns_start(NULL) == 0, "a null record is refused");

    memset(&record, 0, sizeof(record));
    record.type = DDNS_TYPE_EASY_GRAVON;
    ddns_prefix_info(&record);
    check(strncmp(record.hostname, "gv", 2) == 0 &&
              strstr(record.hostname, ".gravon.com") != NULL,
          "ddns_prefix_info names the device");
    // There is no result to check; returning from the call is the test.
    ddns_prefix_info(NULL);

    memset(&report, 0, sizeof(report));
    check(ddns_report(NULL) == -1, "a null report");
    // Four bytes cover only the size field itself.
    report.size = 4;
    check(ddns_report(&report) == -1, "a report smaller than the first version");
    report.size = sizeof(report);
    // INIT is 1, so the zeroed record shows that status was filled in even though the call returns
    // 0; NONE is 0 and would match either way.
    check(ddns_report(&report) == 0 && report.status == DDNS_STATUS_INIT &&
              report.result == DDNS_RESULT_NONE,
          "the report without a client");

    memset(&options, 0, sizeof(options));
    options.size = sizeof(options);
    options.flags = DDNS_OPTION_ON_CHANGE | DDNS_OPTION_BACKOFF;
    check(ddns_set_options(&options) == 1, "options taken");
    // The size is still right, so a bad value gives 0, not the -1 kept for a null pointer or wrong
    // size.
    options.retry = -1;
    check(ddns_set_options(&options) == 0, "a negative retry is refused");
    check(ddns_set_options(NULL) == -1, "null options");
    // Options apply to clients started later, so the defaults are restored before the start below.
    options.retry = 0;
    options.flags = 0;
    check(ddns_set_options(&options) == 1, "the default options again");
    check(ddns_update_now() == 0, "no running client to update");

    // The members end at 138 + 384 = 522; the 4-byte alignment of the uint32_t members rounds the
    // size up to 524. Unlike ddns_record_t, this struct is not packed.
    check(sizeof(ddns_custom_t) == 524 && offsetof(ddns_custom_t, flags) == 4 &&
              offsetof(ddns_custom_t, port) == 8 && offsetof(ddns_custom_t, server) == 10 &&
              offsetof(ddns_custom_t, path) == 138,
          "ddns_custom_t's layout");
    memset(&custom, 0, sizeof(custom));
    custom.size = sizeof(custom);
    custom.flags = DDNS_CUSTOM_BASIC_AUTH;
    strcpy(custom.server, "members.example.net");
    strcpy(custom.path, "/nic/update?hostname=%h&myip=%4&myipv6=%6");
    check(ddns_set_custom_provider(NULL) == -1, "a null custom provider");
    check(ddns_set_custom_provider(&custom) == 1, "a custom provider taken");
    // A carriage return and line feed would end the request line early and turn the rest into a
    // header of its own.
    strcpy(custom.path, "/nic/update?hostname=%h\r\nX-Injected: 1");
    check(ddns_set_custom_provider(&custom) == 0, "a path that adds a header is refused");
    // The path is still the refused one, so -1 instead of 0 shows that the size is judged before
    // the contents.
    custom.size = 8;
    check(ddns_set_custom_provider(&custom) == -1, "a record older than the first version");
    check(strcmp(ddns_result_name(DDNS_RESULT_UPDATED), "UPDATED") == 0 &&
              strcmp(ddns_result_name(-1), "UNKNOWN") == 0,
          "ddns_result_name");

    /* An empty account: refused, so no worker reaches for the network. */
    memset(&record, 0, sizeof(record));
    // User name and password stay empty from the memset; the host name and interval are filled in,
    // so the account is what gets refused.
    record.type = DDNS_TYPE_NOIP;
    record.interval = 600;
    strcpy(record.hostname, "cam.example.org");
    check(ddns_start(&record) == 0, "an empty account is refused");
    check(ddns_status() == DDNS_STATUS_INIT, "status after the refusal");
    // A refused start can still leave a client behind, so it is stopped before ddns_is_run is
    // expected to give 0.
    ddns_stop();
    check(ddns_is_run() == 0, "no client after ddns_stop");
    ddns_deinit();

    if (failures != 0) return 1;
    printf("consumer ok\n");
    return 0;
}
