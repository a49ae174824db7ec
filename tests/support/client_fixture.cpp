// SPDX-License-Identifier: Apache-2.0
#include "client_fixture.h"

#include <string.h>

#include "reply_cases.h"
#include "test_custom.h"
#include "wait_for.h"

namespace {

// Runs the client against a scripted server: SetUp gives the address-echo hosts fixed answers and
// the rest a default reply, and the helpers start the client and then poll its status, its report
// or the recorded requests until a condition holds. Requests to the echo hosts are left out of the
// provider's requests, so the list here has to match the hosts routed in SetUp.
bool IsEchoHost(const std::string& host) {
    return host == "checkip.dyndns.org" || host == "api.ipify.org" || host == "ipv4.icanhazip.com";
}

}  // namespace

CONFIG_PACK_DEFINE::ddns_info_t MakeInfo(int type, const std::string& user,
                                         const std::string& password, const std::string& host,
                                         int interval) {
    CONFIG_PACK_DEFINE::ddns_info_t info;
    memset(&info, 0, sizeof(info));
    info.type = static_cast<uint8_t>(type);
    info.interval = interval;
    snprintf(info.username, sizeof(info.username), "%s", user.c_str());
    snprintf(info.password, sizeof(info.password), "%s", password.c_str());
    snprintf(info.hostname, sizeof(info.hostname), "%s", host.c_str());
    return info;
}

// Whole division: 29999 ms gives 4, and 60000 ms gives 3 + 1 + 2 = 6.
size_t TriggeredCycleBound(long ms) { return 3 + 1 + static_cast<size_t>(ms / 30000); }

void ClientTest::SetUp() {
    NetTest::SetUp();
    // The base SetUp may have skipped or failed the test, which does not by itself end this
    // function.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    ASSERT_TRUE(m_server.Start(&why)) << why;
    m_server.Route(
        "checkip.dyndns.org",
        Script::Reply(HttpReply("200 OK", std::string("<html><body>Current IP Address: ") +
                                              kEchoAddress + "</body></html>")));
    m_server.Route("api.ipify.org", Script::Reply(HttpReply("200 OK", kEchoAddress)));
    m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("200 OK", kEchoAddress)));
    m_server.SetDefault(Script::Reply(HttpReply("200 OK", std::string("good ") + kEchoAddress)));
    ASSERT_EQ(1, SetTestCustomProvider()) << m_log.Dump();
}

void ClientTest::TearDown() {
    // The client is stopped first, while the server can still answer it.
    DDNS_MANAGER_Stop();
    m_server.Stop();
}

int ClientTest::StartClient(int type, const std::string& user, const std::string& password,
                            const std::string& host, int interval) {
    CONFIG_PACK_DEFINE::ddns_info_t info = MakeInfo(type, user, password, host, interval);
    return DDNS_MANAGER_Start(info);
}

bool ClientTest::WaitForStatus(int status, int timeout_ms) {
    return WaitFor([&] { return DDNS_GetConnectStatus() == status; }, timeout_ms);
}

std::vector<std::string> ClientTest::ProviderRequests() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : m_server.Records()) {
        if (!IsEchoHost(r.host)) out.push_back(r.bytes);
    }
    return out;
}

// False when the client does not start or no finished cycle is reported in time; in the second
// case the report holds what the last poll got.
bool ClientTest::FirstCycleReport(int type, ddns_report_t& report, int timeout_ms,
                                  const std::string& user, const std::string& host) {
    memset(&report, 0, sizeof(report));
    report.size = sizeof(report);
    if (StartClient(type, user, kCasePassword, host) != 1) return false;
    return WaitFor([&] { return DDNS_GetReport(report) == 1 && report.cycles >= 1; }, timeout_ms);
}

void ClientTest::ExpectEveryReplyCase(int type, bool carries) {
    for (const ReplyCase& c : ReplyCases()) {
        if (!ReplyCaseAppliesTo(c, type)) continue;
        SCOPED_TRACE(c.name);
        // The requests and log of the previous case are dropped, so the single request expected
        // below is this case's own.
        m_server.ClearRequests();
        m_log.Clear();
        m_server.SetDefault(Script::Reply(c.reply));
        ddns_report_t report;
        bool finished = FirstCycleReport(type, report, 15000, c.user, c.host);
        // Stopped ahead of the checks, so a failed assertion, which returns at once, does not
        // leave the client running, and the next case starts it anew.
        DDNS_MANAGER_Stop();
        ASSERT_TRUE(finished) << m_log.Dump();
        ExpectFirstCycleReport(c, report, carries ? kEchoAddress : "");
        EXPECT_EQ(1u, ProviderRequests().size());
    }
}

bool ClientTest::WaitForProviderRequests(size_t n, int timeout_ms) {
    return WaitFor([&] { return ProviderRequests().size() >= n; }, timeout_ms);
}

int ClientTest::Options(uint32_t flags, int32_t refresh, int32_t retry) {
    ddns_options_t options;
    memset(&options, 0, sizeof(options));
    // Set after the zeroing, which would clear it; fields not assigned here stay zero.
    options.size = sizeof(options);
    options.flags = flags;
    options.refresh = refresh;
    options.retry = retry;
    return DDNS_SetOptions(options);
}

ddns_report_t ClientTest::Report() {
    ddns_report_t report;
    memset(&report, 0, sizeof(report));
    report.size = sizeof(report);
    DDNS_GetReport(report);
    return report;
}

// Each poll overwrites the report, so after a timeout it still shows how far the client got.
bool ClientTest::WaitForCycles(uint32_t cycles, ddns_report_t& report, int timeout_ms) {
    return WaitFor(
        [&] {
            report = Report();
            return report.cycles >= cycles;
        },
        timeout_ms);
}
