// SPDX-License-Identifier: Apache-2.0
// A library of the same SONAME with only the nodes DDNS_1.0 and DDNS_1.1, as an older
// libddns.so.1 on a device would be.
#include "ddns.h"

void DDNS_MANAGER_Init(const char*, const char*) {}
const char* DDNS_GetVersion() { return "1.1.0"; }
int DDNS_UpdateNow() { return 0; }
