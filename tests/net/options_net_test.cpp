// The options of DDNS_SetOptions as the provider's server sees them: updates only on change,
// back-off after failures, the address watch of the bound link, DDNS_UpdateNow, and the
// report's skipped and next_attempt.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "netns.h"
#include "reply_cases.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class OptionsNetTest : public ClientTest {
protected:
    void TearDown() override {
        ClientTest::TearDown();
        Options(0);
    }

    static int Options(uint32_t flags, int32_t refresh = 0, int32_t retry = 0) {
        ddns_options_t options;
        memset(&options, 0, sizeof(options));
        options.size = sizeof(options);
        options.flags = flags;
        options.refresh = refresh;
        options.retry = retry;
        return DDNS_SetOptions(options);
    }

    static ddns_report_t Report() {
        ddns_report_t report;
        memset(&report, 0, sizeof(report));
        report.size = sizeof(report);
        DDNS_GetReport(report);
        return report;
    }

    // The report once at least `cycles` cycles have finished.
    static bool WaitForCycles(uint32_t cycles, ddns_report_t& report, int timeout_ms = 15000) {
        return WaitFor(
            [&] {
                report = Report();
                return report.cycles >= cycles;
            },
            timeout_ms);
    }

    bool WaitForProviderRequests(size_t n, int timeout_ms) {
        return WaitFor([&] { return ProviderRequests().size() >= n; }, timeout_ms);
    }

    void EchoAnswers(const std::string& address) {
        m_server.Route("checkip.dyndns.org",
                       Script::Reply(HttpReply("200 OK", "Current IP Address: " + address)));
    }
};

TEST_F(OptionsNetTest, OnChangeSendsOnceForAnUnchangedAddress) {
    // No-IP carries the address; Tirvo's request carries none, yet it looks the address up.
    const int kTypes[] = {DDNS_TYPE_NOIP, DDNS_TYPE_TIRVO};
    ASSERT_EQ(1, Options(DDNS_OPTION_ON_CHANGE));
    for (int type : kTypes) {
        SCOPED_TRACE(type);
        m_server.ClearRequests();
        ASSERT_EQ(1, StartClient(type, "alice", "s3cret", "cam.example.org", 1));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(4, report, 30000)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_EQ(1u, ProviderRequests().size());
        EXPECT_GE(m_server.RequestsForHost("checkip.dyndns.org").size(), 4u);
        EXPECT_STREQ("UNCHANGED", ResultName(report.result));
        EXPECT_EQ(report.cycles - 1, report.skipped);
        EXPECT_EQ(0u, report.failures);
        // Nothing was sent: the status and the last request's reply stay.
        EXPECT_EQ(DDNS_STATUS_SUCCESS, report.status);
        EXPECT_STREQ("good 203.0.113.7", report.reply);
        EXPECT_STREQ(type == DDNS_TYPE_NOIP ? kEchoAddress : "", report.address);
        EXPECT_EQ(report.last_attempt + 1, report.next_attempt);
    }
}

TEST_F(OptionsNetTest, OnChangeSendsAgainForANewAddress) {
    ASSERT_EQ(1, Options(DDNS_OPTION_ON_CHANGE));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_DYN, "alice", "s3cret", "cam.example.org", 1));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(2, report)) << m_log.Dump();
    EXPECT_EQ(1u, report.skipped);
    EchoAnswers("198.51.100.23");
    ASSERT_TRUE(WaitForProviderRequests(2, 10000)) << m_log.Dump();
    EXPECT_NE(std::string::npos, ProviderRequests().at(1).find("myip=198.51.100.23&"));
    // The new address is the confirmed one now.
    const uint32_t skipped = Report().skipped;
    ASSERT_TRUE(WaitFor([&] { return Report().skipped >= skipped + 2; }, 10000));
    EXPECT_EQ(2u, ProviderRequests().size());
}

TEST_F(OptionsNetTest, OnChangeConfirmsAnUnchangedAddressOnceTheRefreshIsDue) {
    ASSERT_EQ(1, Options(DDNS_OPTION_ON_CHANGE, 3));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ASSERT_TRUE(WaitForProviderRequests(1, 10000)) << m_log.Dump();
    Clock::time_point first = Clock::now();
    ASSERT_TRUE(WaitForProviderRequests(2, 15000)) << m_log.Dump();
    EXPECT_GE(MsSince(first), 2900);
    EXPECT_GE(Report().skipped, 1u);
}

TEST_F(OptionsNetTest, OnChangeWithoutAnEchoSendsAsWithoutTheOption) {
    // The providers whose request carries no address let the server see it; one that carries
    // it has nothing to send.
    m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "no label")));
    m_server.Route("api.ipify.org", Script::Reply(HttpReply("503 Service Unavailable", "")));
    m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("503 Service Unavailable", "")));
    ASSERT_EQ(1, Options(DDNS_OPTION_ON_CHANGE));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO, "alice", "s3cret", "cam.example.org", 1));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(3, report)) << m_log.Dump();
    DDNS_MANAGER_Stop();
    EXPECT_GE(ProviderRequests().size(), 3u);
    EXPECT_EQ(0u, report.skipped);
    EXPECT_STREQ("UPDATED", ResultName(report.result));

    m_server.ClearRequests();
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
    EXPECT_STREQ("NO_ADDRESS", ResultName(report.result));
    EXPECT_TRUE(ProviderRequests().empty());
}

TEST_F(OptionsNetTest, UpdateNowSendsWithinASecondAlsoForAnUnchangedAddress) {
    EXPECT_EQ(0, DDNS_UpdateNow());
    const uint32_t kFlags[] = {0, DDNS_OPTION_ON_CHANGE,
                               DDNS_OPTION_ON_CHANGE | DDNS_OPTION_LINK_WATCH};
    for (uint32_t flags : kFlags) {
        SCOPED_TRACE(flags);
        m_server.ClearRequests();
        ASSERT_EQ(1, Options(flags));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 3600));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        EXPECT_EQ(report.last_attempt + 3600, report.next_attempt);
        for (size_t n = 2; n <= 3; ++n) {
            Clock::time_point asked = Clock::now();
            ASSERT_EQ(1, DDNS_UpdateNow());
            ASSERT_TRUE(WaitForProviderRequests(n, 5000)) << m_log.Dump();
            EXPECT_LT(MsSince(asked), 2500);
        }
        ASSERT_TRUE(WaitForCycles(3, report));
        EXPECT_EQ(0u, report.skipped);
        DDNS_MANAGER_Stop();
    }
}

TEST_F(OptionsNetTest, BackOffRetriesAfterRetryDoublingUpToTheInterval) {
    struct Case {
        int retry, interval;
        int waits[3];  // seconds, after each of three failed cycles
    };
    const Case cases[] = {{1, 60, {1, 2, 4}}, {2, 3, {2, 3, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("retry " + std::to_string(c.retry));
        m_server.ClearRequests();
        m_server.SetDefault(Script::Reply(HttpReply("200 OK", "nothing to see")));
        ASSERT_EQ(1, Options(DDNS_OPTION_BACKOFF, 0, c.retry));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", c.interval));
        Clock::time_point previous = Clock::now();
        for (uint32_t cycle = 1; cycle <= 3; ++cycle) {
            ddns_report_t report;
            ASSERT_TRUE(WaitForCycles(cycle, report, 15000)) << m_log.Dump();
            if (cycle > 1) {
                EXPECT_GE(MsSince(previous), c.waits[cycle - 2] * 1000 - 100);
            }
            previous = Clock::now();
            EXPECT_STREQ("REFUSED", ResultName(report.result));
            EXPECT_EQ(report.last_attempt + c.waits[cycle - 1], report.next_attempt);
        }
        // A success ends the back-off.
        m_server.SetDefault(Script::Reply(HttpReply("200 OK", "good 203.0.113.7")));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(4, report, 15000)) << m_log.Dump();
        EXPECT_STREQ("UPDATED", ResultName(report.result));
        EXPECT_EQ(report.last_attempt + c.interval, report.next_attempt);
        DDNS_MANAGER_Stop();
    }
}

TEST_F(OptionsNetTest, ServerFailureWaitsHalfAnHourWithBackOff) {
    struct Case {
        uint32_t flags;
        int wait;
    };
    const Case cases[] = {{DDNS_OPTION_BACKOFF, 1800}, {0, 60}};
    m_server.SetDefault(Script::Reply(HttpReply("200 OK", "911")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(1, Options(c.flags, 0, 1));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_DYN, "alice", "s3cret", "cam.example.org", 60));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_STREQ("SERVER", ResultName(report.result));
        EXPECT_EQ(report.last_attempt + c.wait, report.next_attempt);
    }
}

TEST_F(OptionsNetTest, RefusedAccountSendsNothingMoreUntilUpdateNow) {
    struct Case {
        const char* reply;
        const char* result;
    };
    const Case cases[] = {{"badauth", "AUTH"}, {"nohost", "HOST"}, {"abuse", "ABUSE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        m_server.ClearRequests();
        m_log.Clear();
        m_server.SetDefault(Script::Reply(HttpReply("200 OK", c.reply)));
        ASSERT_EQ(1, Options(DDNS_OPTION_BACKOFF | DDNS_OPTION_ON_CHANGE, 0, 1));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        const std::string warning = std::string("the provider refused the update (") + c.result +
                                    "): nothing more is sent until an update is asked for or "
                                    "the client is started again";
        ASSERT_TRUE(WaitFor([&] { return m_log.Count(warning, UTILLIB_LOG_WARN) == 1; }, 5000))
            << m_log.Dump();
        // At interval 1 the design would have sent two or three more by now.
        EXPECT_FALSE(WaitForProviderRequests(2, 3000));
        report = Report();
        EXPECT_EQ(1u, report.cycles);
        EXPECT_STREQ(c.result, ResultName(report.result));
        EXPECT_EQ(DDNS_STATUS_FAIL, report.status);
        EXPECT_EQ(0, report.next_attempt);
        EXPECT_EQ(1, DDNS_MANAGER_IsRun());

        ASSERT_EQ(1, DDNS_UpdateNow());
        ASSERT_TRUE(WaitForProviderRequests(2, 5000)) << m_log.Dump();
        EXPECT_TRUE(WaitFor([&] { return m_log.Count(warning, UTILLIB_LOG_WARN) == 2; }, 5000));
        DDNS_MANAGER_Stop();
    }
}

TEST_F(OptionsNetTest, LinkWatchBeginsACycleWhenTheBoundLinkChangesItsAddress) {
    std::string why;
    // PPPoE down: the client binds to the default interface, which is "lo" here.
    ASSERT_TRUE(InstallPppoeStatus("Link is down\n", 1, &why)) << why;
    ASSERT_EQ(1, Options(DDNS_OPTION_LINK_WATCH | DDNS_OPTION_ON_CHANGE));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 3600));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();

    // Another link's address is not the client's business.
    ASSERT_TRUE(RunIp({"addr", "add", "10.9.8.7/32", "dev", kTestEthName}, &why)) << why;
    EXPECT_FALSE(WaitForCycles(2, report, 2500));

    // An address added and one removed on the bound link: a cycle each, within a second or so;
    // the address the echo gives is still the confirmed one, so ON_CHANGE sends nothing.
    const std::vector<std::vector<std::string>> changes = {
        {"addr", "add", "127.0.0.9/32", "dev", "lo"}, {"addr", "del", "127.0.0.9/32", "dev", "lo"}};
    uint32_t cycles = 1;
    for (const std::vector<std::string>& change : changes) {
        SCOPED_TRACE(change[1]);
        Clock::time_point changed = Clock::now();
        ASSERT_TRUE(RunIp(change, &why)) << why;
        ++cycles;
        ASSERT_TRUE(WaitForCycles(cycles, report, 5000)) << m_log.Dump();
        EXPECT_LT(MsSince(changed), 3000);
        EXPECT_STREQ("UNCHANGED", ResultName(report.result));
    }
    EXPECT_EQ(2u, report.skipped);
    EXPECT_EQ(1u, ProviderRequests().size());
    EXPECT_EQ(2, m_log.CountContaining("address change on lo"));
}

TEST_F(OptionsNetTest, OptionsSetWhileAClientRunsAreForTheNextStart) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ASSERT_TRUE(WaitForProviderRequests(1, 10000)) << m_log.Dump();
    ASSERT_EQ(1, Options(DDNS_OPTION_ON_CHANGE | DDNS_OPTION_BACKOFF));
    ASSERT_TRUE(WaitForProviderRequests(3, 10000)) << m_log.Dump();
    EXPECT_EQ(0u, Report().skipped);
    DDNS_MANAGER_Stop();

    m_server.ClearRequests();
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(3, report)) << m_log.Dump();
    EXPECT_EQ(1u, ProviderRequests().size());
    EXPECT_EQ(2u, report.skipped);
}

TEST_F(OptionsNetTest, IntervalOfZeroOrBelowIsAMinuteAndLongOnesDoNotWrap) {
    struct Case {
        int interval;
        int wait;
        int warnings;
    };
    // 4,294,968 s is the first interval whose milliseconds leave 32 bits.
    const Case cases[] = {{0, 60, 1}, {-5, 60, 1}, {4294968, 4294968, 0}, {1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        m_server.ClearRequests();
        m_log.Clear();
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", c.interval));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        EXPECT_EQ(report.last_attempt + c.wait, report.next_attempt);
        EXPECT_EQ(c.warnings, m_log.CountContaining("between cycles"));
        if (c.wait > 1) {
            EXPECT_FALSE(WaitForProviderRequests(2, 2500));
        }
        DDNS_MANAGER_Stop();
    }
}

}  // namespace
