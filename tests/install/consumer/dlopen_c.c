// SPDX-License-Identifier: Apache-2.0
#define _GNU_SOURCE /* dlvsym */
/* Loads the installed library at run time, as a plugin host does, and finds the C interface by
   its plain names (and in its version node). */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "ddns_c.h"

int main(int argc, char** argv) {
    /* Each name with the version node that brought it. */
    static const struct {
        const char* name;
        const char* node;
    } names[] = {
        {"ddns_init", "DDNS_1.2"},        {"ddns_deinit", "DDNS_1.2"},
        {"ddns_start", "DDNS_1.2"},       {"ddns_stop", "DDNS_1.2"},
        {"ddns_is_run", "DDNS_1.2"},      {"ddns_status", "DDNS_1.2"},
        {"ddns_prefix_info", "DDNS_1.2"}, {"ddns_report", "DDNS_1.2"},
        {"ddns_set_options", "DDNS_1.2"}, {"ddns_update_now", "DDNS_1.2"},
        {"ddns_version", "DDNS_1.2"},     {"ddns_result_name", "DDNS_1.3"},
        {"ddns_set_custom_provider", "DDNS_1.3"}};
    void* handle;
    size_t i;
    int failures = 0;
    const char* (*version)(void);
    int (*status)(void);
    int (*start)(const ddns_record_t*);

    if (argc != 2) {
        fprintf(stderr, "usage: dlopen_c LIBRARY\n");
        return 2;
    }
    handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
        return 1;
    }
    for (i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        if (dlsym(handle, names[i].name) == NULL ||
            dlvsym(handle, names[i].name, names[i].node) == NULL) {
            fprintf(stderr, "FAIL: %s not found in %s\n", names[i].name, names[i].node);
            ++failures;
        }
    }
    /* dlsym gives an object pointer; the interface's functions are taken through it. */
    *(void**)(&version) = dlsym(handle, "ddns_version");
    *(void**)(&status) = dlsym(handle, "ddns_status");
    *(void**)(&start) = dlsym(handle, "ddns_start");
    if (version == NULL || status == NULL || start == NULL) return 1;
    if (strcmp(version(), DDNS_VERSION_TEXT) != 0 || status() != DDNS_STATUS_INIT ||
        start(NULL) != 0) {
        fprintf(stderr, "FAIL: ddns_version %s, ddns_status %d\n", version(), status());
        ++failures;
    }
    dlclose(handle);
    if (failures != 0) return 1;
    printf("consumer ok\n");
    return 0;
}
