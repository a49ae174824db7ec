// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_TYPES_H
#define DDNS_TYPES_H

/* The interface's enumerations and records, shared by ddns.h and ddns_c.h; see docs/api.md. */

#include <stdint.h>

#include "ddns_version.h"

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
    DDNS_TYPE_CUSTOM = 12 /* any DynDNS-compatible server: DDNS_SetCustomProvider */
};

typedef enum ddns_satatus_e {
    DDNS_STATUS_INIT = 1,
    DDNS_STATUS_STARTED = 2,
    DDNS_STATUS_FAIL = 3,
    DDNS_STATUS_SUCCESS = 4
} ddns_satatus_e;

typedef enum ddns_result_e {
    DDNS_RESULT_NONE = 0,        /* no cycle has finished yet */
    DDNS_RESULT_UPDATED = 1,     /* the provider confirmed the update (status 4) */
    DDNS_RESULT_NO_ADDRESS = 2,  /* no echo service gave a usable public address */
    DDNS_RESULT_RESOLVE = 3,     /* the provider's host name did not resolve */
    DDNS_RESULT_CONNECT = 4,     /* no connection (bind, refusal, time-out) */
    DDNS_RESULT_SEND = 5,        /* the request could not be sent */
    DDNS_RESULT_NO_REPLY = 6,    /* no reply bytes within the time-outs */
    DDNS_RESULT_AUTH = 7,        /* the provider refused the account */
    DDNS_RESULT_HOST = 8,        /* the provider refused the host name */
    DDNS_RESULT_ABUSE = 9,       /* the provider blocked the client for abuse */
    DDNS_RESULT_SERVER = 10,     /* a failure on the provider's side */
    DDNS_RESULT_REFUSED = 11,    /* any other reply without a success token */
    DDNS_RESULT_UNCHANGED = 12,  /* ON_CHANGE: the address is unchanged; nothing was sent */
    DDNS_RESULT_TLS = 13         /* TLS failed or is not available; nothing was sent */
} ddns_result_e;

typedef struct ddns_report_t {
    uint32_t size;         /* set by the caller to sizeof(ddns_report_t) */
    int32_t status;        /* as DDNS_GetConnectStatus() at the same moment */
    int32_t result;        /* ddns_result_e of the last finished cycle */
    char address[16];      /* public address the last update request carried; "" when none */
    char reply[128];       /* first line of the last reply body, credentials masked; "" none */
    int64_t last_attempt;  /* UNIX time at the end of the last finished cycle; 0 when none */
    int64_t last_success;  /* UNIX time of the last confirmed update; 0 when none */
    uint32_t cycles;       /* cycles finished since this client started */
    uint32_t failures;     /* of them, how many failed */
    uint32_t skipped;      /* cycles that sent nothing because the address was unchanged */
    int64_t next_attempt;  /* UNIX time the next cycle is due; 0 when none is planned */
    char ipv6[46];         /* IPV6: address of the last confirmed update; "" when none */
} ddns_report_t;

typedef enum ddns_option_e {
    DDNS_OPTION_ON_CHANGE = 1,   /* send only when an address changed or the refresh is due */
    DDNS_OPTION_BACKOFF = 2,     /* retry failures sooner; never a strongly refused account */
    DDNS_OPTION_LINK_WATCH = 4,  /* a cycle when the link's address changes (trigger budget) */
    DDNS_OPTION_TLS = 8,         /* HTTPS for the provider and the echo services */
    DDNS_OPTION_IPV6 = 16        /* find the public IPv6 address too; reach IPv6-only servers */
} ddns_option_e;

typedef struct ddns_options_t {
    uint32_t size;      /* set by the caller to sizeof(ddns_options_t) */
    uint32_t flags;     /* ddns_option_e bits; 0: the first version's behaviour */
    int32_t refresh;    /* ON_CHANGE: seconds until an unchanged address is sent; 0: 28 days */
    int32_t retry;      /* BACKOFF: seconds before the first retry after a failure; 0: 30 */
    char ca_file[256];  /* TLS: PEM file of the trusted certificates; "": the system's bundle */
} ddns_options_t;

typedef enum ddns_custom_flag_e {
    DDNS_CUSTOM_BASIC_AUTH = 1 /* an "Authorization: Basic" header of user name and password */
} ddns_custom_flag_e;

/* DDNS_TYPE_CUSTOM's server and request; path placeholders %h %u %p %4 %6 %%. */
typedef struct ddns_custom {
    uint32_t size;          /* sizeof(ddns_custom_t) */
    uint32_t flags;         /* DDNS_CUSTOM_BASIC_AUTH = 1 */
    uint16_t port;          /* 0: 80, or 443 with DDNS_OPTION_TLS */
    char     server[128];   /* update server host name */
    char     path[384];     /* request target, starting with '/', with placeholders */
} ddns_custom_t;

#endif
