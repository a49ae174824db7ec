// A program built against the installed library only: flat includes, public calls.
#include <stdio.h>
#include <string.h>

#include "PFHelper.h"
#include "base64.h"
#include "base_ddns.h"
#include "ddns.h"
#include "utillib.h"

int main() {
    int status = DDNS_GetConnectStatus();
    if (status != DDNS_STATUS_INIT) {
        fprintf(stderr, "status without a client: %d, want 1\n", status);
        return 1;
    }
    char text[16] = {0};
    const unsigned char in[] = {'d', 'd', 'n', 's'};
    unsigned int n = LS_BASE64_Encode(in, sizeof(in), text, sizeof(text));
    if (n != 8 || strcmp(text, "ZGRucw==") != 0) {
        fprintf(stderr, "LS_BASE64_Encode gave %u \"%s\", want 8 \"ZGRucw==\"\n", n, text);
        return 1;
    }
    UTILLIB_SetLogSink(nullptr, nullptr);
    printf("consumer ok\n");
    return 0;
}
