// SPDX-License-Identifier: Apache-2.0
#include "dyndns_cases.h"

#include "base64.h"
#include "change_ip_ddns.h"
#include "dyn_ddns.h"
#include "kelmar_ddns.h"
#include "noip_ddns.h"
#include "oray_ddns.h"
#include "varnix_ddns.h"

// Builds the request bytes expected from DynDNS clients: the table pairs a factory for each client
// with a request template, FillRequest puts an account's values into a template, and
// BasicCredential makes the text for {AUTH}. The templates keep each client's own HTTP version,
// header order and spacing, doubled and trailing blanks included, so tidying one changes the
// expected request. The table is built on the first call and shared by later ones, while an object
// made by a factory belongs to whoever called it.
const std::vector<DynDnsCase>& DynDnsCases() {
    static const std::vector<DynDnsCase> cases = {
        {"Oray", DDNS_TYPE_ORAY, [] { return new OrayDdns(); }, "ddns.oray.com",
         "GET /ph/update?hostname={HOST}&myip={IP} HTTP/1.1\r\n"
         "Host: ddns.oray.com\r\n"
         "Authorization: Basic {AUTH}\r\n"
         "Accept: text/html,application/xhtml+xml,*/*\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "Accept-Language: zh-CN,zh;q=0.9\r\n"
         "User-Agent: Oray\r\n"
         "\r\n"},
        {"Noip", DDNS_TYPE_NOIP, [] { return new NoipDdns(); }, "dynupdate.no-ip.com",
         "GET /nic/update?hostname={HOST}&myip={IP} HTTP/1.0\r\n"
         "Host: dynupdate.no-ip.com\r\n"
         "Authorization: Basic {AUTH}\r\n"
         "User-Agent: NetVideoDdns/1.0 ddns-maintainer@example.com\r\n"
         "\r\n"},
        {"Dyn", DDNS_TYPE_DYN, [] { return new DynDdns(); }, "members.dyndns.org",
         "GET /nic/update?hostname={HOST}&myip={IP}&wildcard=NO&mx=NOCHG&backmx=NOCHG&offline=NO "
         "HTTP/1.0\r\n"
         "Host: members.dyndns.org\r\n"
         "Authorization: Basic {AUTH}\r\n"
         "User-Agent: futura - arduinodydns - 1.1 \r\n"
         "\r\n"},
        {"ChangeIp", DDNS_TYPE_CHANGEIP, [] { return new ChangeIpDdns(); }, "changeip.com",
         "GET /nic/update?hostname={HOST}&myip={IP} HTTP/1.0\r\n"
         "Host: nic.changeip.com\r\n"
         "Authorization: Basic {AUTH}\r\n"
         "User-Agent: ChangeIP \r\n"
         "\r\n"},
        {"Varnix", DDNS_TYPE_VARNIX, [] { return new VarnixDdns(); }, "www.varnix.com",
         "GET /nic/update?hostname={HOST}&myip={IP} HTTP/1.0\r\n"
         "Host: www.varnix.com\r\n"
         "Authorization: Basic {AUTH}\r\n"
         "User-Agent: Paxwin Inc. - Router 25001 - 1.1\r\n"
         "\r\n"},
        {"Kelmar", DDNS_TYPE_KELMAR, [] { return new KelmarDdns(); }, "www.kelmar.com",
         "GET  /nic/update?hostname={HOST}&myip={IP}  HTTP/1.0\r\n"
         "Host:  kelmar.com\r\n"
         "Authorization:  Basic  {AUTH}\r\n"
         "User-Agent:  Fenwix\r\n"
         "\r\n"},
    };
    return cases;
}

std::string FillRequest(std::string text, const std::string& host, const std::string& ip,
                        const std::string& auth) {
    // The keys are replaced one after another over the whole text, so a host value holding "{IP}"
    // would itself be filled in by the second round.
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{HOST}", host}, {"{IP}", ip}, {"{AUTH}", auth}}) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            text.replace(at, key.size(), value);
            // Searching on behind the inserted value keeps a value that contains its own key, such
            // as "a{HOST}", from being expanded without end.
            at += value.size();
        }
    }
    return text;
}

std::string BasicCredential(const std::string& user, const std::string& password) {
    std::string text = user + ":" + password;
    // Base64 makes four characters of three bytes, so 381 bytes of user, colon and password become
    // 508 and still leave room for the terminator.
    char out[512] = {0};
    LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(text.data()),
                     static_cast<unsigned int>(text.size()), out, sizeof(out));
    return out;
}
