// SPDX-License-Identifier: Apache-2.0
#include "provider_table.h"

#include <strings.h>

#include <new>

#include "change_ip_ddns.h"
#include "custom_ddns.h"
#include "dyn_ddns.h"
#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "kelmar_ddns.h"
#include "lumavo_ddns.h"
#include "noip_ddns.h"
#include "oray_ddns.h"
#include "pindro_ddns.h"
#include "tirvo_ddns.h"
#include "varnix_ddns.h"
#include "velko_ddns.h"

namespace {

// The library is built without exceptions: null when the client cannot be allocated. The
// manager's CreateDdns, through which every client of the rows is made, also refuses one whose
// record or parts could not be (client_state.h).
template <class Client>
BaseDdns* Create() {
    return new (std::nothrow) Client();
}

}  // namespace

// The log file names, thread names and failure texts are those the clients have always used;
// Varnix's thread has always been named as No-IP's.
constexpr ProviderRow kProviderRows[kProviderCount] = {
    {DDNS_TYPE_ORAY,
     "oray",
     ORAY_HOST,
     ORAY_HOST,
     0,
     ProviderAuth::kBasic,
     true,
     {"oray_ddns", "Oray DDNS", "create oray ddns thread fail", true, false},
     &Create<OrayDdns>},
    {DDNS_TYPE_NOIP,
     "noip",
     NOIP_HOST,
     NOIP_HOST,
     0,
     ProviderAuth::kBasic,
     true,
     {"noip_ddns", "Noip DDNS", "create noip ddns thread fail", true, false},
     &Create<NoipDdns>},
    {DDNS_TYPE_DYN,
     "dyn",
     DYN_HOST,
     DYN_HOST,
     0,
     ProviderAuth::kBasic,
     true,
     {"dyn_ddns", "Dyn DDNS", "create dyn ddns thread fail", true, false},
     &Create<DynDdns>},
    {DDNS_TYPE_CHANGEIP,
     "changeip",
     CHANGEIP_SERVER_HOST,
     CHANGEIP_HEADER_HOST,
     0,
     ProviderAuth::kBasic,
     true,
     {"change_ip_ddns", "Change Ip DDNS", "create change ip ddns thread fail", true, false},
     &Create<ChangeIpDdns>},
    {DDNS_TYPE_TIRVO,
     "tirvo",
     TIRVO_SERVER_HOST,
     TIRVO_HEADER_HOST,
     0,
     ProviderAuth::kQuery,
     false,
     {"tirvo_ddns", "Tirvo DDNS", "create tirvo ddns thread fail", false, false},
     &Create<TirvoDdns>},
    {DDNS_TYPE_VARNIX,
     "varnix",
     VARNIX_HOST,
     VARNIX_HOST,
     0,
     ProviderAuth::kBasic,
     true,
     {"varnix_ddns", "Noip DDNS", "create noip ddns thread fail", true, false},
     &Create<VarnixDdns>},
    {DDNS_TYPE_VELKO,
     "velko",
     VELKO_HOST,
     VELKO_FALLBACK_HEADER_HOST,
     5309,
     ProviderAuth::kKey,
     false,
     {"velko_ddns", "Velko DDNS", "create velko ddns thread fail", false, false},
     &Create<VelkoDdns>},
    {DDNS_TYPE_LUMAVO,
     "lumavo",
     LUMAVO_HOST,
     LUMAVO_HOST,
     0,
     ProviderAuth::kQuery,
     false,
     {"lumavo_ddns", "Lumavo DDNS", "create lumavo ddns thread fail", false, false},
     &Create<LumavoDdns>},
    {DDNS_TYPE_PINDRO,
     "pindro",
     PINDRO_HOST,
     PINDRO_HOST,
     0,
     ProviderAuth::kQueryDigest,
     true,
     {"pindro_ddns", "Pindro DDNS", "create pindro ddns thread fail", true, false},
     &Create<PindroDdns>},
    {DDNS_TYPE_KELMAR,
     "kelmar",
     KELMAR_SERVER_HOST,
     KELMAR_HEADER_HOST,
     0,
     ProviderAuth::kBasic,
     true,
     {"kelmar_ddns", "Kelmar DDNS", "create kelmar ddns thread fail", true, true},
     &Create<KelmarDdns>},
    {DDNS_TYPE_DYNAMIC_GRAVON,
     "dynamic-gravon",
     GRAVON_SERVER_HOST,
     GRAVON_HEADER_HOST,
     0,
     ProviderAuth::kScrambled,
     false,
     {"dynamic_gravon_ddns", "Dynamic Gravon DDNS", "create dynamic gravon ddns thread fail", false,
      false},
     &Create<DynamicGravonDdns>},
    {DDNS_TYPE_EASY_GRAVON,
     "easy-gravon",
     GRAVON_SERVER_HOST,
     GRAVON_HEADER_HOST,
     0,
     ProviderAuth::kDevice,
     false,
     {"easy_gravon_ddns", "EasyGravon DDNS", "create easy gravon ddns thread fail", false, false},
     &Create<EasyGravonDdns>},
    {DDNS_TYPE_CUSTOM,
     "custom",
     nullptr,
     nullptr,
     0,
     ProviderAuth::kTemplate,
     true,
     {"custom_ddns", "Custom DDNS", "create custom ddns thread fail", true, false},
     &Create<CustomDdns>},
};

namespace {

// A row left out would be a zero row; two rows of one type code would leave another code out.
// (Its factory is checked by the table's test: under the sanitizers a function's address is no
// constant expression.)
constexpr bool OneRowPerTypeCode() {
    for (int i = 0; i < kProviderCount; ++i) {
        if (kProviderRows[i].type != i || kProviderRows[i].name == nullptr) return false;
    }
    return true;
}
static_assert(OneRowPerTypeCode(), "one row per type code, in type-code order");

}  // namespace

const ProviderRow* ProviderRowOf(int type) {
    return type >= 0 && type < kProviderCount ? &kProviderRows[type] : nullptr;
}

const ProviderRow* ProviderRowNamed(const char* name) {
    if (name == nullptr) return nullptr;
    for (const ProviderRow& row : kProviderRows) {
        if (strcasecmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

bool NeedsUserName(const ProviderRow& row) {
    return row.auth != ProviderAuth::kKey && row.auth != ProviderAuth::kDevice &&
           row.auth != ProviderAuth::kTemplate;
}

bool NeedsHostName(const ProviderRow& row) { return row.auth != ProviderAuth::kDevice; }

bool SendsDeviceText(const ProviderRow& row) {
    return row.auth == ProviderAuth::kScrambled || row.auth == ProviderAuth::kDevice ||
           row.auth == ProviderAuth::kTemplate;
}
