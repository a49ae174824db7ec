// SPDX-License-Identifier: Apache-2.0
// The name of each ddns_result_e value: the one table the log lines, ddns-client and the tests
// read.
#include "ddns.h"

const char* DDNS_ResultName(int result) {
    // Over the int, not a converted enum: a value outside the enumeration is no ddns_result_e.
    switch (result) {
        case DDNS_RESULT_NONE:
            return "NONE";
        case DDNS_RESULT_UPDATED:
            return "UPDATED";
        case DDNS_RESULT_NO_ADDRESS:
            return "NO_ADDRESS";
        case DDNS_RESULT_RESOLVE:
            return "RESOLVE";
        case DDNS_RESULT_CONNECT:
            return "CONNECT";
        case DDNS_RESULT_SEND:
            return "SEND";
        case DDNS_RESULT_NO_REPLY:
            return "NO_REPLY";
        case DDNS_RESULT_AUTH:
            return "AUTH";
        case DDNS_RESULT_HOST:
            return "HOST";
        case DDNS_RESULT_ABUSE:
            return "ABUSE";
        case DDNS_RESULT_SERVER:
            return "SERVER";
        case DDNS_RESULT_REFUSED:
            return "REFUSED";
        case DDNS_RESULT_UNCHANGED:
            return "UNCHANGED";
        case DDNS_RESULT_TLS:
            return "TLS";
        default:
            return "UNKNOWN";
    }
}
