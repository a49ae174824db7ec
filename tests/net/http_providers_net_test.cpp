// SPDX-License-Identifier: Apache-2.0
// Tirvo, Lumavo, Pindro and the two Gravon clients end to end through the manager against the
// fake servers, and the default Gravon host name.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "easy_gravon_ddns.h"
#include "log_capture.h"
#include "provider_table.h"
#include "reply_cases.h"
#include "test_hosts.h"
#include "test_text.h"
#include "wait_for.h"

namespace {

// Digests of the account password "s3cret" as the providers want them.
const char kPindroDigest[] = "2864aeab87ff9c2e26717683c80073ca6cb1a148";
// Upper-case hex, unlike the Pindro digest. The requests are compared as exact text, so the case
// of the digits counts.
const char kGravonDigest[] = "3B82CE45098DEA6BC281D961EDDADFFC";
// MD5 of the Gravon salt alone: what an empty password gives, and what the easy client sends.
const char kGravonSaltDigest[] = "83FC7097E47D583FE18BFC00262BE1F2";
// "mac=00:1A:2B:3C:4D:5E&firmware=V1&product=P1" in Base64, scrambled by the shift of
// "cam.example.org" (5) and of the generated name (30).
const char kOptionCam[] = "gbKoUYF1ToKGToOHToSIToWJToaKOreuhr68dcOqUad2OsG3g7W6d8VBZIJE";
// The shift comes from the first two characters of the host name sent: 'g' + 'v' is 221, the low
// six bits give 29, plus 1 is 30.
const char kOptionEasy[] = "50jAtxeNsAjfsAngsArhsAvisAzjnD3G6DSU21nCtz2OnEfP5TvS2Uuayhid";
// The generated name of the test eth0 (00:1A:2B:3C:4D:5E), and of an unreadable address.
const char kEasyHost[] = "gv3C4D5E.gravon.com";
// The six digits after "gv" are the last three bytes of the address, so 3C:4D:5E gives gv3C4D5E
// and an address that cannot be read gives six zeros.
const char kEasyHostNoMac[] = "gv000000.gravon.com";

const std::vector<std::string> kEchoHosts = EchoHostNames();

// The doubled blanks are part of the expected text, and DecodedOption takes the two before
// HTTP/1.0 as the end of the option.
std::string GravonTail() {
    return "  HTTP/1.0\r\nHost:  ddns.gravon.com\r\nConnection: close\r\n"
           "User-Agent:  gravonddns\r\n\r\n";
}

class HttpProvidersNetTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        DDNS_MANAGER_Init("V1", "P1");
    }

    // Starts a client, waits for its first provider request and stops it; the request.
    std::string OneRequest(int type, const std::string& user, const std::string& password,
                           const std::string& host = "cam.example.org") {
        // Tests call this several times. A request left from the previous run would end the wait
        // below at once and spoil the count.
        m_server.ClearRequests();
        m_log.Clear();
        EXPECT_EQ(1, StartClient(type, user, password, host));
        // The checks here are EXPECTs because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(WaitFor([&] { return !ProviderRequests().empty(); }, 10000)) << m_log.Dump();
        // Stopped before the list is read, so that no further request can arrive between the count
        // and the return. The log is left as it is for the caller to inspect.
        DDNS_MANAGER_Stop();
        std::vector<std::string> requests = ProviderRequests();
        EXPECT_EQ(1u, requests.size());
        return requests.empty() ? std::string() : requests[0];
    }

    // Looks at what the log holds since it was last cleared, which after OneRequest is that one
    // run. A secret must not be empty: an empty string is found in any text and would fail on the
    // first entry.
    void ExpectNoSecretLogged(const std::vector<std::string>& secrets) {
        for (const LogEntry& e : m_log.Entries()) {
            for (const std::string& s : secrets) {
                EXPECT_EQ(std::string::npos, e.text.find(s)) << "logged: " << e.text;
            }
        }
    }

    void MakeEchoServicesFail() {
        for (const std::string& host : kEchoHosts) m_server.Route(host, Script::Reset());
    }
};

// The comparison is byte for byte, so it also pins oddities such as the missing blank after
// "Host:" for Lumavo and the two blanks after GET for Gravon.
TEST_F(HttpProvidersNetTest, ServerReceivesTheExactRequest) {
    const std::string longHost(255, 'h');
    const std::string longUser(31, 'u');  // the record's fields hold 31 characters
    const std::string longPassword(31, 'p');
    struct Case {
        const char* name;
        int type;
        std::string user, password, host;
        std::string request;
    };
    // An empty value is not treated alike: Tirvo sends an empty password as it is, Gravon sends
    // the digest of its salt. For Pindro a password that starts with '#' goes out as an empty
    // field.
    const Case cases[] = {
        {"Tirvo", DDNS_TYPE_TIRVO, "alice", "s3cret", "cam.example.org",
         "GET /dns?hostname=cam.example.org&username=alice&password=s3cret HTTP/1.1\r\n"
         "Host: www.tirvo.com\r\n\r\n"},
        {"Tirvo, empty user", DDNS_TYPE_TIRVO, "", "s3cret", "cam.example.org",
         "GET /dns?hostname=cam.example.org&username=&password=s3cret HTTP/1.1\r\n"
         "Host: www.tirvo.com\r\n\r\n"},
        {"Tirvo, empty password", DDNS_TYPE_TIRVO, "alice", "", "cam.example.org",
         "GET /dns?hostname=cam.example.org&username=alice&password= HTTP/1.1\r\n"
         "Host: www.tirvo.com\r\n\r\n"},
        {"Tirvo, longest record fields", DDNS_TYPE_TIRVO, longUser, longPassword, longHost,
         "GET /dns?hostname=" + longHost + "&username=" + longUser + "&password=" + longPassword +
             " HTTP/1.1\r\nHost: www.tirvo.com\r\n\r\n"},
        {"Lumavo", DDNS_TYPE_LUMAVO, "alice", "s3cret", "cam.example.org",
         "GET /dns?hostname=cam.example.org&username=alice&password=s3cret HTTP/1.1\r\n"
         "Host:www.lumavo.com\r\n\r\n"},
        {"Lumavo, empty user", DDNS_TYPE_LUMAVO, "", "s3cret", "cam.example.org",
         "GET /dns?hostname=cam.example.org&username=&password=s3cret HTTP/1.1\r\n"
         "Host:www.lumavo.com\r\n\r\n"},
        {"Lumavo, longest record fields", DDNS_TYPE_LUMAVO, longUser, longPassword, longHost,
         "GET /dns?hostname=" + longHost + "&username=" + longUser + "&password=" + longPassword +
             " HTTP/1.1\r\nHost:www.lumavo.com\r\n\r\n"},
        // The digest of the configured password from the first request on; port 80, no serial.
        {"Pindro", DDNS_TYPE_PINDRO, "alice", "s3cret", "cam.example.org",
         std::string("GET /update-dns?hostname=cam.example.org&username=alice&password=") +
             kPindroDigest + "&ip=" + kEchoAddress +
             "&serialno=&port=80 HTTP/1.1\r\nHost:update.pindro.com\r\n\r\n"},
        {"Pindro, password starting with punctuation", DDNS_TYPE_PINDRO, "alice", "#s3cret",
         "cam.example.org",
         std::string("GET /update-dns?hostname=cam.example.org&username=alice&password=&ip=") +
             kEchoAddress + "&serialno=&port=80 HTTP/1.1\r\nHost:update.pindro.com\r\n\r\n"},
        {"Dynamic Gravon", DDNS_TYPE_DYNAMIC_GRAVON, "alice", "s3cret", "cam.example.org",
         std::string("GET  /ddns/update.php?&host=cam.example.org&username=alice&pass=") +
             kGravonDigest + "&option=" + kOptionCam + GravonTail()},
        {"Dynamic Gravon, empty password", DDNS_TYPE_DYNAMIC_GRAVON, "alice", "", "cam.example.org",
         std::string("GET  /ddns/update.php?&host=cam.example.org&username=alice&pass=") +
             kGravonSaltDigest + "&option=" + kOptionCam + GravonTail()},
        {"Dynamic Gravon, empty user", DDNS_TYPE_DYNAMIC_GRAVON, "", "s3cret", "cam.example.org",
         std::string("GET  /ddns/update.php?&host=cam.example.org&username=&pass=") +
             kGravonDigest + "&option=" + kOptionCam + GravonTail()},
        // The account is dropped and the host name generated from eth0.
        {"Easy Gravon", DDNS_TYPE_EASY_GRAVON, "alice", "s3cret", "cam.example.org",
         std::string("GET  /ddns/update.php?&host=") + kEasyHost + "&username=&pass=" +
             kGravonSaltDigest + "&mode=easy&option=" + kOptionEasy + GravonTail()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request, OneRequest(c.type, c.user, c.password, c.host));
        // The digests are what goes over the wire in place of the password, so they must stay out
        // of the log just as the password must.
        std::vector<std::string> secrets = {kPindroDigest, kGravonDigest};
        // Of the passwords in the table only the empty one is shorter than 4, and it would match
        // any log entry.
        if (c.password.size() >= 4) secrets.push_back(c.password);
        // Only the part before the '?' is looked for, such as "ddns cmd GET /dns" for Tirvo,
        // because the masked query differs from the one sent.
        ExpectNoSecretLogged(secrets);
        // The request is logged, masked, so the check above has something to look at.
        EXPECT_EQ(1, m_log.CountContaining("ddns cmd " + c.request.substr(0, c.request.find('?')),
                                           UTILLIB_LOG_DEBUG))
            << m_log.Dump();
    }
}

TEST_F(HttpProvidersNetTest, GravonOptionNamesTheDevice) {
    std::string request = OneRequest(DDNS_TYPE_DYNAMIC_GRAVON, "alice", "s3cret");
    // Shift 5 belongs to the configured host: 'c' + 'a' is 196, the low six bits give 4, plus 1 is
    // 5.
    EXPECT_EQ("mac=00:1A:2B:3C:4D:5E&firmware=V1&product=P1", DecodedOption(request, 5));
    // Must be checked before the next OneRequest, which clears the log.
    EXPECT_EQ(1, m_log.Count(" mac_string 00:1A:2B:3C:4D:5E", UTILLIB_LOG_DEBUG)) << m_log.Dump();

    request = OneRequest(DDNS_TYPE_EASY_GRAVON, "alice", "s3cret");
    EXPECT_EQ(kEasyHost, Between(request, "?&host=", "&"));
    EXPECT_NE(std::string::npos, request.find("&username=&pass="));
    // The shift follows the generated name that is sent, not the configured cam.example.org; with
    // shift 5 the text would not decode.
    EXPECT_EQ("mac=00:1A:2B:3C:4D:5E&firmware=V1&product=P1",
              DecodedOption(request, (('g' + 'v') & 63) + 1));
}

// A missing address shows in two ways: the mac field of the option stays but is empty, while the
// generated host name has zeros for its digits.
TEST_F(HttpProvidersNetTest, GravonWithoutEth0SendsAnEmptyAddress) {
    std::string why;
    ASSERT_TRUE(RunIp({"link", "del", "eth0"}, &why)) << why;

    std::string request = OneRequest(DDNS_TYPE_DYNAMIC_GRAVON, "alice", "s3cret");
    EXPECT_EQ("mac=&firmware=V1&product=P1", DecodedOption(request, 5));
    EXPECT_EQ(1, m_log.Count(" mac_string ", UTILLIB_LOG_DEBUG)) << m_log.Dump();

    request = OneRequest(DDNS_TYPE_EASY_GRAVON, "alice", "s3cret");
    EXPECT_EQ(kEasyHostNoMac, Between(request, "?&host=", "&"));
    EXPECT_EQ("mac=&firmware=V1&product=P1", DecodedOption(request, (('g' + 'v') & 63) + 1));
}

TEST_F(HttpProvidersNetTest, ClientsWithoutDiscoveryUpdateWhenEchoServicesFail) {
    MakeEchoServicesFail();
    // Every HTTP client that does not look the address up: Tirvo, Lumavo, the Gravons.
    for (const ProviderRow& row : kProviderRows) {
        if (row.port != 0 || row.worker.discoverAddress) continue;
        SCOPED_TRACE(row.name);
        m_server.ClearRequests();
        m_log.Clear();
        ASSERT_EQ(1, StartClient(row.type));
        EXPECT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_EQ(1u, ProviderRequests().size());
        for (const std::string& host : kEchoHosts) {
            EXPECT_TRUE(m_server.RequestsForHost(host).empty());
        }
        EXPECT_EQ(0, m_log.CountContaining("client ip")) << m_log.Dump();
        EXPECT_EQ(0, m_log.CountContaining("external ip")) << m_log.Dump();
        EXPECT_EQ(0, m_log.CountContaining("extern ip")) << m_log.Dump();
    }
}

TEST_F(HttpProvidersNetTest, PindroSendsNothingWhenDiscoveryFails) {
    MakeEchoServicesFail();
    ASSERT_EQ(1, StartClient(DDNS_TYPE_PINDRO));
    ASSERT_TRUE(WaitFor(
        [&] { return m_log.Count("fail to get client ip update.pindro.com.", UTILLIB_LOG_INFO); },
        30000))
        << m_log.Dump();
    EXPECT_EQ(DDNS_STATUS_FAIL, DDNS_GetConnectStatus());
    DDNS_MANAGER_Stop();
    EXPECT_TRUE(ProviderRequests().empty());
    EXPECT_FALSE(m_server.RequestsForHost("checkip.dyndns.org").empty());
    // Both ways of discovery were tried.
    EXPECT_EQ(1, m_log.Count("fail to get external ip", UTILLIB_LOG_INFO)) << m_log.Dump();
    EXPECT_EQ(1, m_log.Count("fail to get backup external ip", UTILLIB_LOG_INFO)) << m_log.Dump();
}

class HttpProvidersReplyTest : public ClientTest, public testing::WithParamInterface<ClientKind> {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        DDNS_MANAGER_Init("V1", "P1");
    }
};

TEST_P(HttpProvidersReplyTest, EveryReplyGivesItsStatusAndResult) {
    ExpectEveryReplyCase(GetParam().type, GetParam().carriesAddress);
}

// The HTTP providers whose account travels in the query: Tirvo, Lumavo, Pindro, the Gravons.
std::vector<ClientKind> QueryPindroGravonKinds() {
    std::vector<ClientKind> kinds;
    for (const ClientKind& k : ClientKinds()) {
        if (k.row->port == 0 && k.row->auth != ProviderAuth::kBasic &&
            k.row->auth != ProviderAuth::kTemplate) {
            kinds.push_back(k);
        }
    }
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(HttpClients, HttpProvidersReplyTest,
                         testing::ValuesIn(QueryPindroGravonKinds()),
                         [](const testing::TestParamInfo<ClientKind>& info) {
                             return info.param.name;
                         });

class PrefixInfoNetTest : public NetTest {
protected:
    // A record whose every byte is 0xA5, of the given type.
    static CONFIG_PACK_DEFINE::ddns_info_t Filled(int type) {
        CONFIG_PACK_DEFINE::ddns_info_t info;
        // Filling the whole object covers any padding as well, which lets memcmp compare complete
        // records. It also leaves no NUL in the host name, so the terminator has to come from the
        // call under test.
        memset(&info, 0xA5, sizeof(info));
        info.type = static_cast<uint8_t>(type);
        return info;
    }

    // Only the host name and its NUL may differ from the filled record.
    static void ExpectHostNameWritten(const CONFIG_PACK_DEFINE::ddns_info_t& info,
                                      const std::string& name) {
        CONFIG_PACK_DEFINE::ddns_info_t expected = Filled(info.type);
        // The bytes behind the NUL stay 0xA5 in the expected record, so a call that cleared the
        // rest of the field would fail too.
        memcpy(expected.hostname, name.c_str(), name.size() + 1);
        // Comes before the memcmp because it shows the wrong name, where the memcmp only says that
        // something differs.
        EXPECT_EQ(name, std::string(info.hostname));
        EXPECT_EQ(0, memcmp(&expected, &info, sizeof(info)));
    }
};

TEST_F(PrefixInfoNetTest, EasyGravonGetsTheNameOfItsHardwareAddress) {
    CONFIG_PACK_DEFINE::ddns_info_t info = Filled(DDNS_TYPE_EASY_GRAVON);
    DDNS_GetPrefixInfo(info);
    ExpectHostNameWritten(info, kEasyHost);

    std::string why;
    ASSERT_TRUE(RunIp({"link", "del", "eth0"}, &why)) << why;
    // Filled anew, so the name written by the first call cannot be mistaken for the answer to the
    // second.
    info = Filled(DDNS_TYPE_EASY_GRAVON);
    DDNS_GetPrefixInfo(info);
    ExpectHostNameWritten(info, kEasyHostNoMac);
}

// The name of a device whose first interface is not eth0, in the manager's answer and in the
// Easy client's request, step by step: eth0 renamed (the default route's interface names the
// device), then no usable address at all (the all-zero name, said by one warning).
TEST_F(PrefixInfoNetTest, EasyGravonNameFallsBackToTheDefaultInterface) {
    // One capture for all the steps, never cleared, so the warning counts below are running
    // totals.
    LogCapture log;
    const std::string warning = "the default host name is gv000000.gravon.com";
    struct Step {
        const char* name;
        std::vector<std::vector<std::string>> ip;  // run before the step
        const char* host;
        int warnings;  // in the log after the step
    };
    // The steps build on one another and must keep this order: the second needs eth0 to be there,
    // the third deletes the end0 that the second made. The last repeats the third without a
    // change, and its total stays at 1 because the warning is given once.
    const std::vector<Step> steps = {
        {"eth0 readable", {}, kEasyHost, 0},
        {"eth0 renamed end0, the default route on it",
         {{"link", "set", "eth0", "name", "end0"},
          {"link", "set", "end0", "up"},
          {"route", "replace", "default", "dev", "end0"}},
         kEasyHost,
         0},
        {"no eth0, the default route on lo", {{"link", "del", "end0"}}, kEasyHostNoMac, 1},
        {"asked again", {}, kEasyHostNoMac, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (const auto& args : step.ip) {
            std::string why;
            ASSERT_TRUE(RunIp(args, &why)) << why;
        }
        CONFIG_PACK_DEFINE::ddns_info_t info = Filled(DDNS_TYPE_EASY_GRAVON);
        DDNS_GetPrefixInfo(info);
        ExpectHostNameWritten(info, step.host);
        // A new client in each step, so no name can be carried over from the step before. Its
        // request is built directly, without a manager or a server.
        EasyGravonDdns client;
        std::string request = client.GetCmd("");
        EXPECT_NE(std::string::npos, request.find(std::string("?&host=") + step.host + "&"))
            << request;
        // Both the manager's answer and the client's request have asked for the name by now, yet
        // together they may add only one warning.
        EXPECT_EQ(step.warnings, log.CountContaining(warning, UTILLIB_LOG_WARN)) << log.Dump();
    }
}

TEST_F(PrefixInfoNetTest, OtherTypesLeaveTheRecordUntouched) {
    // 255 is the largest value the one-byte type field can hold.
    const int types[] = {DDNS_TYPE_ORAY, DDNS_TYPE_DYNAMIC_GRAVON, DDNS_TYPE_VELKO, 12, 255};
    for (int type : types) {
        SCOPED_TRACE("type " + std::to_string(type));
        CONFIG_PACK_DEFINE::ddns_info_t info = Filled(type);
        DDNS_GetPrefixInfo(info);
        CONFIG_PACK_DEFINE::ddns_info_t expected = Filled(type);
        EXPECT_EQ(0, memcmp(&expected, &info, sizeof(info)));
    }
}

}  // namespace
