#include "reply_cases.h"

#include <gtest/gtest.h>

#include "change_ip_ddns.h"
#include "ddns.h"
#include "dyn_ddns.h"
#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "fake_server.h"
#include "kelmar_ddns.h"
#include "lumavo_ddns.h"
#include "noip_ddns.h"
#include "oray_ddns.h"
#include "pindro_ddns.h"
#include "tirvo_ddns.h"
#include "varnix_ddns.h"
#include "velko_ddns.h"

namespace {

std::string Ok(const std::string& body) { return HttpReply("200 OK", body); }

}  // namespace

const std::vector<ReplyCase>& ReplyCases() {
    static const std::vector<ReplyCase> cases = {
        // Success: a token where a word begins, in a 2xx reply or one without a status line.
        {"good and an address", Ok("good 203.0.113.7"), 1, DDNS_RESULT_UPDATED, "good 203.0.113.7"},
        {"nochg and an address at the end", Ok("nochg 203.0.113.7"), 1, DDNS_RESULT_UPDATED,
         "nochg 203.0.113.7"},
        {"success", Ok("success"), 1, DDNS_RESULT_UPDATED, "success"},
        {"token beginning a longer word", Ok("successful update"), 1, DDNS_RESULT_UPDATED,
         "successful update"},
        {"status=0", Ok("status=0"), 1, DDNS_RESULT_UPDATED, "status=0"},
        {"status=1 in markup", Ok("<r>status=1</r>"), 1, DDNS_RESULT_UPDATED, "<r>status=1</r>"},
        {"easystatus=0", Ok("easystatus=0"), 1, DDNS_RESULT_UPDATED, "easystatus=0"},
        {"easystatus=1 on the second line", Ok("result\neasystatus=1"), 1, DDNS_RESULT_UPDATED,
         "result"},
        {"token only in a header line",
         "HTTP/1.1 200 OK\r\nX-Result: success\r\nContent-Length: 2\r\n\r\nok", 1,
         DDNS_RESULT_UPDATED, "ok"},
        {"other 2xx status", HttpReply("201 Created", "good 203.0.113.7"), 1, DDNS_RESULT_UPDATED,
         "good 203.0.113.7"},
        {"no status line", "X-Server: tiny\r\n\r\ngood 203.0.113.7", 1, DDNS_RESULT_UPDATED,
         "good 203.0.113.7"},
        // No success: case, word boundaries, trailing digits.
        {"capital Good", Ok("Good 203.0.113.7"), 0, DDNS_RESULT_REFUSED, "Good 203.0.113.7"},
        {"NOCHG in capitals", Ok("NOCHG 203.0.113.7"), 0, DDNS_RESULT_REFUSED, "NOCHG 203.0.113.7"},
        {"token inside a word", Ok("Update unsuccessful"), 0, DDNS_RESULT_REFUSED,
         "Update unsuccessful"},
        {"status=13", Ok("status=13"), 0, DDNS_RESULT_REFUSED, "status=13"},
        {"easystatus=10", Ok("easystatus=10"), 0, DDNS_RESULT_REFUSED, "easystatus=10"},
        {"other status", Ok("status=2"), 0, DDNS_RESULT_REFUSED, "status=2"},
        {"spaced status", Ok("status = 0"), 0, DDNS_RESULT_REFUSED, "status = 0"},
        {"empty body", Ok(""), 0, DDNS_RESULT_REFUSED, ""},
        {"no reply bytes", "", 0, DDNS_RESULT_NO_REPLY, ""},
        // A status line that is not 2xx fails whatever the text says.
        {"503 page holding success", HttpReply("503 Service Unavailable", "success soon"), 0,
         DDNS_RESULT_SERVER, "success soon"},
        {"500 page holding good", HttpReply("500 Internal Server Error", "good"), 0,
         DDNS_RESULT_SERVER, "good"},
        {"401 with badauth", HttpReply("401 Unauthorized", "badauth"), 0, DDNS_RESULT_AUTH,
         "badauth"},
        {"403 holding good", HttpReply("403 Forbidden", "good"), 0, DDNS_RESULT_AUTH, "good"},
        {"404 holding good", HttpReply("404 Not Found", "good"), 0, DDNS_RESULT_REFUSED, "good"},
        {"status line without a code", "HTTP/1.1 OK\r\nContent-Length: 4\r\n\r\ngood", 0,
         DDNS_RESULT_REFUSED, "good"},
        // The DynDNS-protocol return codes.
        {"badauth", Ok("badauth"), 0, DDNS_RESULT_AUTH, "badauth"},
        {"nohost", Ok("nohost"), 0, DDNS_RESULT_HOST, "nohost"},
        {"notfqdn", Ok("notfqdn"), 0, DDNS_RESULT_HOST, "notfqdn"},
        {"numhost", Ok("numhost"), 0, DDNS_RESULT_HOST, "numhost"},
        {"!yours", Ok("!yours"), 0, DDNS_RESULT_HOST, "!yours"},
        {"abuse", Ok("abuse"), 0, DDNS_RESULT_ABUSE, "abuse"},
        {"911", Ok("911"), 0, DDNS_RESULT_SERVER, "911"},
        {"dnserr", Ok("dnserr"), 0, DDNS_RESULT_SERVER, "dnserr"},
        {"return code inside a word", Ok("nohosts here"), 0, DDNS_RESULT_REFUSED, "nohosts here"},
    };
    return cases;
}

const std::vector<ClientKind>& ClientKinds() {
    static const std::vector<ClientKind> kinds = {
        {"Oray", DDNS_TYPE_ORAY, [] { return new OrayDdns(); }, true},
        {"Noip", DDNS_TYPE_NOIP, [] { return new NoipDdns(); }, true},
        {"Dyn", DDNS_TYPE_DYN, [] { return new DynDdns(); }, true},
        {"ChangeIp", DDNS_TYPE_CHANGEIP, [] { return new ChangeIpDdns(); }, true},
        {"Tirvo", DDNS_TYPE_TIRVO, [] { return new TirvoDdns(); }, false},
        {"Varnix", DDNS_TYPE_VARNIX, [] { return new VarnixDdns(); }, true},
        {"Velko", DDNS_TYPE_VELKO, [] { return new VelkoDdns(); }, false},
        {"Lumavo", DDNS_TYPE_LUMAVO, [] { return new LumavoDdns(); }, false},
        {"Pindro", DDNS_TYPE_PINDRO, [] { return new PindroDdns(); }, true},
        {"Kelmar", DDNS_TYPE_KELMAR, [] { return new KelmarDdns(); }, true},
        {"DynamicGravon", DDNS_TYPE_DYNAMIC_GRAVON, [] { return new DynamicGravonDdns(); }, false},
        {"EasyGravon", DDNS_TYPE_EASY_GRAVON, [] { return new EasyGravonDdns(); }, false},
    };
    return kinds;
}

void PrintTo(const ClientKind& kind, std::ostream* os) { *os << kind.name; }

const char* ResultName(int result) {
    static const char* const kNames[] = {"NONE",    "UPDATED",  "NO_ADDRESS", "RESOLVE", "CONNECT",
                                         "SEND",    "NO_REPLY", "AUTH",       "HOST",    "ABUSE",
                                         "SERVER",  "REFUSED",  "UNCHANGED",  "TLS"};
    const int count = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));
    return result >= 0 && result < count ? kNames[result] : "?";
}

void ExpectFirstCycleReport(const ReplyCase& c, const ddns_report_t& report,
                            const std::string& address) {
    EXPECT_STREQ(ResultName(c.result), ResultName(report.result));
    EXPECT_EQ(c.judgement == 1 ? DDNS_STATUS_SUCCESS : DDNS_STATUS_FAIL, report.status);
    EXPECT_STREQ(c.line, report.reply);
    EXPECT_EQ(address, report.address);
    EXPECT_EQ(1u, report.cycles);
    EXPECT_EQ(c.judgement == 1 ? 0u : 1u, report.failures);
    EXPECT_GT(report.last_attempt, 0);
    EXPECT_EQ(c.judgement == 1 ? report.last_attempt : 0, report.last_success);
}
