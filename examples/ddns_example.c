// SPDX-License-Identifier: Apache-2.0
/* A complete program on the C interface (ddns_c.h): keeps one host name up to date with the
   calls a device application makes, in their order, with every result checked.

     DDNS_PASSWORD=secret ddns_example_c -t 2 -u alice -H cam.example.org -n 2

   -t TYPE      provider, a DDNS_TYPE_* code of ddns_types.h (2: DynDNS)
   -u USER      account user name (at most 31 characters)
   -H HOST      host name to keep up to date (at most 255 characters)
   -i SECONDS   interval between update cycles (default 600)
   -T CA_FILE   HTTPS, trusting the certificates of this PEM file
   -n CYCLES    stop after this many finished cycles
   -s SECONDS   stop after this many seconds
   Without -n and -s it runs until SIGINT or SIGTERM.

   The password comes from the environment (DDNS_PASSWORD), so that it shows in no process
   list, and it is never printed. Exit status: 0 after a clean stop, 1 when the library
   refused a call, 2 for a wrong command line.

   Build: cc -std=c99 ddns_example.c $(pkg-config --cflags --libs ddns), or with CMake
   find_package(ddns) and target_link_libraries(app PRIVATE ddns::ddns). */
#define _POSIX_C_SOURCE 200809L /* getopt, sigaction, nanosleep, clock_gettime */

#include <errno.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ddns_c.h"

/* How often the program looks at the status and the report. The library's worker thread does
   the network work; these calls only read a snapshot and never block on the network. */
#define POLL_MS 200

static volatile sig_atomic_t g_stop = 0;

static void on_stop(int sig) {
    (void)sig;
    g_stop = 1;
}

static void usage(void) {
    fprintf(stderr,
            "usage: ddns_example_c -t TYPE -u USER -H HOST [-i SECONDS] [-T CA_FILE] "
            "[-n CYCLES] [-s SECONDS]\n"
            "  the password is read from the environment variable DDNS_PASSWORD\n");
}

/* A whole decimal number from 0 to max; 1 when `text` is one. */
static int parse_number(const char* text, long max, long* value) {
    char* end = NULL;
    long v;
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > max) return 0;
    *value = v;
    return 1;
}

/* Copies `text` into a fixed field of the record; 0 when it does not fit with its end. */
static int copy_field(char* field, size_t size, const char* text) {
    size_t n = strlen(text);
    if (n >= size) return 0;
    memcpy(field, text, n + 1);
    return 1;
}

/* Overwrites a buffer that held a secret; the volatile writes are not optimised away as a
   memset before the end of the buffer's life may be. */
static void wipe(void* buffer, size_t size) {
    volatile unsigned char* p = (volatile unsigned char*)buffer;
    while (size-- > 0) *p++ = 0;
}

/* Milliseconds on the monotonic clock, which no change of the wall clock moves; in 64 bits,
   since a 32-bit long of them wraps within a month. */
static int64_t monotonic_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    long type = -1, interval = 600, max_cycles = 0, max_seconds = 0;
    const char* user = NULL;
    const char* host = NULL;
    const char* ca_file = NULL;
    const char* password;
    ddns_record_t record;
    ddns_options_t options;
    ddns_report_t report;
    struct sigaction sa;
    uint32_t seen_cycles = 0;
    int last_status = 0, asked = 0, exit_code = 0, opt, rc;
    int64_t started_at;

    while ((opt = getopt(argc, argv, "t:u:H:i:T:n:s:")) != -1) {
        int ok = 1;
        switch (opt) {
            case 't':
                ok = parse_number(optarg, 255, &type);
                break;
            case 'u':
                user = optarg;
                break;
            case 'H':
                host = optarg;
                break;
            case 'i':
                ok = parse_number(optarg, INT32_MAX, &interval);
                break;
            case 'T':
                ca_file = optarg;
                break;
            case 'n':
                ok = parse_number(optarg, INT32_MAX, &max_cycles);
                break;
            case 's':
                ok = parse_number(optarg, INT32_MAX, &max_seconds);
                break;
            default:
                ok = 0;
                break;
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    password = getenv("DDNS_PASSWORD");
    if (optind != argc || type < 0 || user == NULL || host == NULL) {
        usage();
        return 2;
    }
    if (password == NULL) password = "";

    /* The record has fixed fields: a longer text would be cut, so it is refused here. */
    memset(&record, 0, sizeof(record));
    record.type = (uint8_t)type;
    record.interval = (int32_t)interval;
    if (!copy_field(record.username, sizeof(record.username), user) ||
        !copy_field(record.password, sizeof(record.password), password) ||
        !copy_field(record.hostname, sizeof(record.hostname), host)) {
        fprintf(stderr, "ddns_example_c: the user name, password or host name is too long\n");
        wipe(&record, sizeof(record));
        return 2;
    }

    /* SIGINT and SIGTERM only raise a flag: the loop below stops the client, outside the
       handler. Whichever thread the signal reaches, the loop sees the flag within POLL_MS. */
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, NULL) != 0 || sigaction(SIGTERM, &sa, NULL) != 0) {
        perror("ddns_example_c: sigaction");
        wipe(&record, sizeof(record));
        return 1;
    }

    printf("libddns %s\n", ddns_version());
    /* The firmware and product texts (only the Gravon providers send them). */
    ddns_init("1.0", "ddns-example");

    /* Options hold for the clients started after this call: update only when the address
       changed, retry transient failures sooner and never hammer a refused account. */
    memset(&options, 0, sizeof(options));
    options.size = sizeof(options);
    options.flags = DDNS_OPTION_ON_CHANGE | DDNS_OPTION_BACKOFF;
    if (ca_file != NULL) {
        options.flags |= DDNS_OPTION_TLS;
        if (!copy_field(options.ca_file, sizeof(options.ca_file), ca_file)) {
            fprintf(stderr, "ddns_example_c: the CA file's name is too long\n");
            wipe(&record, sizeof(record));
            ddns_deinit();
            return 2;
        }
    }
    rc = ddns_set_options(&options);
    if (rc != 1) {
        /* 0: refused, the library's log says why (TLS in a build without it, for one). */
        fprintf(stderr, "ddns_example_c: ddns_set_options refused the options (%d)\n", rc);
        wipe(&record, sizeof(record));
        ddns_deinit();
        return 1;
    }

    rc = ddns_start(&record);
    /* The library keeps its own copy: the caller's password goes at once. */
    wipe(&record, sizeof(record));
    if (rc != 1) {
        fprintf(stderr, "ddns_example_c: ddns_start refused the account (%d)\n", rc);
        ddns_stop(); /* a refused account may leave a client behind */
        ddns_deinit();
        return 1;
    }
    printf("started: type %ld, host %s, every %ld s%s\n", type, host, interval,
           ca_file != NULL ? ", HTTPS" : "");

    started_at = monotonic_ms();
    memset(&report, 0, sizeof(report));
    while (!g_stop) {
        struct timespec pause;
        int status = ddns_status();
        if (status != last_status) {
            /* ddns_satatus_e: 2 started, 3 the last cycle failed, 4 the update confirmed. */
            printf("status %d\n", status);
            last_status = status;
        }

        /* size tells the library which version of the record this program knows. */
        report.size = sizeof(report);
        rc = ddns_report(&report);
        if (rc != 1) {
            fprintf(stderr, "ddns_example_c: ddns_report answered %d\n", rc);
            exit_code = 1;
            break;
        }
        if (report.cycles != seen_cycles) {
            /* One line per finished cycle. The reply's first line has its credentials masked
               by the library; address is what the last update request carried; result is the
               name of a ddns_result_e value, which ddns_types.h explains. */
            seen_cycles = report.cycles;
            printf("cycle %" PRIu32
                   ": result %s"
                   ", address \"%s\", reply \"%s\", "
                   "%" PRIu32 " failed, %" PRIu32 " skipped\n",
                   report.cycles, ddns_result_name(report.result), report.address, report.reply,
                   report.failures, report.skipped);
            if (!asked) {
                /* One cycle at once, as after the user pressed "update now": it sends even an
                   unchanged address. */
                rc = ddns_update_now();
                if (rc != 1) {
                    fprintf(stderr, "ddns_example_c: ddns_update_now answered %d\n", rc);
                    exit_code = 1;
                    break;
                }
                printf("update-now asked\n");
                asked = 1;
            }
        }
        fflush(stdout);
        if (max_cycles > 0 && report.cycles >= (uint32_t)max_cycles) break;
        if (max_seconds > 0 && monotonic_ms() - started_at >= (int64_t)max_seconds * 1000) break;

        /* A signal may cut the pause short (EINTR); the loop then looks at the flag. */
        pause.tv_sec = 0;
        pause.tv_nsec = POLL_MS * 1000000L;
        nanosleep(&pause, NULL);
    }

    /* ddns_stop returns once the client's worker thread has ended. */
    printf("stopping%s\n", g_stop ? " on a signal" : "");
    fflush(stdout);
    ddns_stop();
    ddns_deinit();
    printf("stopped after %" PRIu32 " cycles, last result %s\n", report.cycles,
           ddns_result_name(report.result));
    return exit_code;
}
