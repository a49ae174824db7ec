// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_EXPORT_H
#define DDNS_EXPORT_H

// Everything in libddns.so is hidden unless marked; only the public API carries this.
#define DDNS_API __attribute__((visibility("default")))

#endif
