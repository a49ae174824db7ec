// SPDX-License-Identifier: Apache-2.0
#ifndef DDNS_EXPORT_H
#define DDNS_EXPORT_H

// Everything in libddns.so is hidden unless marked; only the public API carries this.
#define DDNS_API __attribute__((visibility("default")))
// Members of an exported class that only the library itself calls: kept out of the export
// table, so the interface of the first version stays what applications can bind to.
#define DDNS_INTERNAL __attribute__((visibility("hidden")))

#endif
