// SPDX-License-Identifier: Apache-2.0
// The options of DDNS_SetOptions as the provider's server sees them: updates only on change,
// back-off after failures, the address watch of the bound link, DDNS_UpdateNow, the budget of
// the cycles those two begin, and the report's skipped and next_attempt.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "ddns_worker.h"
#include "netns.h"
#include "process_census.h"
#include "reply_cases.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs clients against the fake provider under different options and judges them by the requests
// that arrive and by the report. Options belong to the process and are taken up when a client
// starts, so they are normally set before StartClient. Cycles and provider requests are counted
// apart, because a cycle that finds nothing to send still counts as a cycle. Times are checked in
// two ways: next_attempt against last_attempt gives the planned wait exactly, while the steady
// clock gives the real one with some slack.
long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class OptionsNetTest : public ClientTest {
protected:
    void TearDown() override {
        ClientTest::TearDown();
        Options(0);
        SetTriggerRefillMs(0);
    }

    // One address event on "lo", the link the client binds to here (with PPPoE down): the
    // test address is added and removed in turn.
    void ChangeLoAddress() {
        std::string why;
        ASSERT_TRUE(RunIp({"addr", m_loAddressAdded ? "del" : "add", "127.0.0.9/32", "dev", "lo"},
                          &why))
            << why;
        m_loAddressAdded = !m_loAddressAdded;
    }

    // Address events on "lo" for about `ms`: runs of `ip -batch` adding and removing the test
    // address 25 times each, a few milliseconds apart, at most 400 runs. The number of events.
    static size_t FloodLoAddresses(int ms) {
        const char kBatch[] = "/tmp/address-flood";
        {
            std::ofstream out(kBatch);
            for (int i = 0; i < 25; ++i) {
                out << "address add 127.0.0.9/32 dev lo\naddress del 127.0.0.9/32 dev lo\n";
            }
        }
        size_t events = 0;
        const Clock::time_point start = Clock::now();
        for (int run = 0; run < 400 && MsSince(start) < ms; ++run) {
            std::string why;
            if (!RunIp({"-force", "-batch", kBatch}, &why)) {
                ADD_FAILURE() << why;
                break;
            }
            events += 50;
            // Spread over the time, so that events keep coming while cycles run and after.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return events;
    }

    // May be called while a client runs: its next lookup gets the new address. The label before
    // the address matters, since a reply without it yields no address.
    void EchoAnswers(const std::string& address) {
        m_server.Route("checkip.dyndns.org",
                       Script::Reply(HttpReply("200 OK", "Current IP Address: " + address)));
    }

    bool m_loAddressAdded = false;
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
        EXPECT_STREQ("UNCHANGED", DDNS_ResultName(report.result));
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
    // The closing & makes sure that the whole address is matched and not just its beginning.
    EXPECT_NE(std::string::npos, ProviderRequests().at(1).find("myip=198.51.100.23&"));
    // The new address is the confirmed one now.
    const uint32_t skipped = Report().skipped;
    // Two more skipped cycles after the second request show that the comparison is now made with
    // the new address; had the old one been kept, each of them would have sent again.
    ASSERT_TRUE(WaitFor([&] { return Report().skipped >= skipped + 2; }, 10000));
    EXPECT_EQ(2u, ProviderRequests().size());
}

TEST_F(OptionsNetTest, OnChangeConfirmsAnUnchangedAddressOnceTheRefreshIsDue) {
    // Refresh 3 with interval 1: the cycles at about 1 and 2 seconds are skipped and the one at
    // about 3 seconds sends, though the address is the same.
    ASSERT_EQ(1, Options(DDNS_OPTION_ON_CHANGE, 3));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ASSERT_TRUE(WaitForProviderRequests(1, 10000)) << m_log.Dump();
    Clock::time_point first = Clock::now();
    ASSERT_TRUE(WaitForProviderRequests(2, 15000)) << m_log.Dump();
    // The clock starts only when a poll has seen the first request, a little after it was sent, so
    // the measured time may fall short of 3 seconds; 100 ms are allowed for that.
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
    EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result));

    m_server.ClearRequests();
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
    EXPECT_STREQ("NO_ADDRESS", DDNS_ResultName(report.result));
    EXPECT_TRUE(ProviderRequests().empty());
}

TEST_F(OptionsNetTest, UpdateNowSendsWithinASecondAlsoForAnUnchangedAddress) {
    // No client has been started yet, so there is nothing to wake and the call returns 0.
    EXPECT_EQ(0, DDNS_UpdateNow());
    const uint32_t kFlags[] = {0, DDNS_OPTION_ON_CHANGE,
                               DDNS_OPTION_ON_CHANGE | DDNS_OPTION_LINK_WATCH};
    for (uint32_t flags : kFlags) {
        SCOPED_TRACE(flags);
        m_server.ClearRequests();
        ASSERT_EQ(1, Options(flags));
        // With an hour between cycles, a second or third request within seconds can only come from
        // DDNS_UpdateNow.
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 3600));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        EXPECT_EQ(report.last_attempt + 3600, report.next_attempt);
        // Asked for twice in a row, to show that the first call is used up and the next one wakes
        // the client again.
        for (size_t n = 2; n <= 3; ++n) {
            Clock::time_point asked = Clock::now();
            ASSERT_EQ(1, DDNS_UpdateNow());
            ASSERT_TRUE(WaitForProviderRequests(n, 5000)) << m_log.Dump();
            EXPECT_LT(MsSince(asked), 2500);
        }
        // The server sees a request before its cycle is finished, so the third cycle is awaited
        // before the report is checked.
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
            EXPECT_STREQ("REFUSED", DDNS_ResultName(report.result));
            EXPECT_EQ(report.last_attempt + c.waits[cycle - 1], report.next_attempt);
        }
        // A success ends the back-off.
        m_server.SetDefault(Script::Reply(HttpReply("200 OK", "good 203.0.113.7")));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(4, report, 15000)) << m_log.Dump();
        EXPECT_STREQ("UPDATED", DDNS_ResultName(report.result));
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
        EXPECT_STREQ("SERVER", DDNS_ResultName(report.result));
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
        EXPECT_STREQ(c.result, DDNS_ResultName(report.result));
        EXPECT_EQ(DDNS_STATUS_FAIL, report.status);
        EXPECT_EQ(0, report.next_attempt);
        EXPECT_EQ(1, DDNS_MANAGER_IsRun());

        ASSERT_EQ(1, DDNS_UpdateNow());
        ASSERT_TRUE(WaitForProviderRequests(2, 5000)) << m_log.Dump();
        EXPECT_TRUE(WaitFor([&] { return m_log.Count(warning, UTILLIB_LOG_WARN) == 2; }, 5000));
        DDNS_MANAGER_Stop();
    }
}

TEST_F(OptionsNetTest, OnlyARefusalOnStrongEvidenceStopsTheSending) {
    struct Case {
        const char* reply;
        bool stops;
    };
    // "abuse" as the reply's line is the provider's return code; amid prose it may be no more
    // than a page's footer, and is retried as a refusal without a code is.
    const Case cases[] = {{"abuse", true}, {"Please report abuse to the desk", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        m_server.ClearRequests();
        m_server.SetDefault(Script::Reply(HttpReply("200 OK", c.reply)));
        ASSERT_EQ(1, Options(DDNS_OPTION_BACKOFF, 0, 1));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 60));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        EXPECT_STREQ("ABUSE", DDNS_ResultName(report.result));
        if (c.stops) {
            EXPECT_EQ(0, report.next_attempt);
            // Without the stop the retry would have come after 1 s.
            EXPECT_FALSE(WaitForProviderRequests(2, 3000));
        } else {
            EXPECT_EQ(report.last_attempt + 1, report.next_attempt);
            ASSERT_TRUE(WaitForCycles(2, report, 10000)) << m_log.Dump();
            EXPECT_STREQ("ABUSE", DDNS_ResultName(report.result));
            EXPECT_EQ(report.last_attempt + 2, report.next_attempt);
            EXPECT_GE(ProviderRequests().size(), 2u);
        }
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
        EXPECT_STREQ("UNCHANGED", DDNS_ResultName(report.result));
    }
    EXPECT_EQ(2u, report.skipped);
    EXPECT_EQ(1u, ProviderRequests().size());
    EXPECT_EQ(2, m_log.CountContaining("address change on lo"));
}

TEST_F(OptionsNetTest, AddressEventsEndNeitherARefusalNorABackOffWait) {
    struct Case {
        const char* reply;
        const char* result;
        int warnings;  // of the refusal
    };
    // A refusal stops sending; "911" waits half an hour.
    const Case cases[] = {{"badauth", "AUTH", 1}, {"911", "SERVER", 0}};
    std::string why;
    ASSERT_TRUE(InstallPppoeStatus("Link is down\n", 1, &why)) << why;
    // ddns-client's defaults.
    ASSERT_EQ(1, Options(DDNS_OPTION_BACKOFF | DDNS_OPTION_ON_CHANGE | DDNS_OPTION_LINK_WATCH, 0,
                         1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        m_server.ClearRequests();
        m_log.Clear();
        m_server.SetDefault(Script::Reply(HttpReply("200 OK", c.reply)));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 3600));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        const int64_t next = report.next_attempt;
        for (int i = 0; i < 10; ++i) ChangeLoAddress();
        // Each would have begun a cycle within a second or so.
        EXPECT_FALSE(WaitForProviderRequests(2, 3000));
        report = Report();
        EXPECT_EQ(1u, report.cycles);
        EXPECT_STREQ(c.result, DDNS_ResultName(report.result));
        EXPECT_EQ(next, report.next_attempt);
        EXPECT_EQ(0, m_log.CountContaining("address change on"));
        EXPECT_EQ(c.warnings, m_log.CountContaining("the provider refused the update"));
        // DDNS_UpdateNow still ends the wait.
        ASSERT_EQ(1, DDNS_UpdateNow());
        EXPECT_TRUE(WaitForProviderRequests(2, 5000)) << m_log.Dump();
        DDNS_MANAGER_Stop();
    }
}

TEST_F(OptionsNetTest, AnAddressEventFloodBeginsNoMoreCyclesThanTheBudget) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool countEcho;  // count the echo lookups (one a cycle) instead of the updates
    };
    const Case cases[] = {
        {"the watch alone: every cycle sends", DDNS_OPTION_LINK_WATCH, false},
        {"ddns-client's defaults: every cycle asks the echo",
         DDNS_OPTION_BACKOFF | DDNS_OPTION_ON_CHANGE | DDNS_OPTION_LINK_WATCH, true},
    };
    const char kNoipThread[] = "Noip DDNS";
    std::string why;
    ASSERT_TRUE(InstallPppoeStatus("Link is down\n", 1, &why)) << why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, Options(c.flags));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 3600));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        m_server.ClearRequests();
        auto requests = [&] {
            return c.countEcho ? m_server.RequestsForHost("checkip.dyndns.org").size()
                               : ProviderRequests().size();
        };
        const Clock::time_point begun = Clock::now();
        ASSERT_EQ(1, ThreadsNamed(kNoipThread));
        const long cpuBefore = ThreadCpuMs(kNoipThread);
        // Each run of the batch is a burst of 50 events. More bursts than the budget allows
        // cycles would begin too many without it; a slow (emulated) machine manages a few
        // hundred events in the time.
        EXPECT_GE(FloodLoAddresses(3000), 50u * (TriggeredCycleBound(0) + 1));
        // The wait sleeps while the budget holds the flood back; one that spun on the queued
        // events would take the whole time on a core.
        EXPECT_LT(ThreadCpuMs(kNoipThread) - cpuBefore, MsSince(begun) / 2);
        // A cycle beyond the budget would show within this time.
        EXPECT_FALSE(WaitFor([&] { return requests() > TriggeredCycleBound(MsSince(begun)); }, 3000));
        const size_t seen = requests();
        EXPECT_LE(seen, TriggeredCycleBound(MsSince(begun)));
        EXPECT_GE(seen, 1u) << "the flood began no cycle";
        DDNS_MANAGER_Stop();
    }
}

TEST_F(OptionsNetTest, AnUpdateNowStormBeginsNoMoreCyclesThanTheBudget) {
    // Without the watch the wait sleeps on a condition, with it in poll().
    const uint32_t kFlags[] = {0,
                               DDNS_OPTION_BACKOFF | DDNS_OPTION_ON_CHANGE | DDNS_OPTION_LINK_WATCH};
    for (uint32_t flags : kFlags) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(1, Options(flags));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 3600));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        m_server.ClearRequests();
        const Clock::time_point begun = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(1, DDNS_UpdateNow());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(WaitFor(
            [&] { return ProviderRequests().size() > TriggeredCycleBound(MsSince(begun)); }, 3000));
        const size_t seen = ProviderRequests().size();
        EXPECT_LE(seen, TriggeredCycleBound(MsSince(begun)));
        EXPECT_GE(seen, 1u);
        DDNS_MANAGER_Stop();
    }
}

TEST_F(OptionsNetTest, ThreeTriggeredCyclesBeginAtOnceThenOnePendingOnePerRefill) {
    enum class Trigger { kUpdateNow, kAddressEvent };
    struct Case {
        const char* name;
        uint32_t flags;
        Trigger trigger;
    };
    const Case cases[] = {
        {"update now, waiting on a condition", 0, Trigger::kUpdateNow},
        {"update now, waiting in poll()", DDNS_OPTION_LINK_WATCH, Trigger::kUpdateNow},
        {"address event", DDNS_OPTION_LINK_WATCH, Trigger::kAddressEvent},
    };
    // Longer than the three triggered cycles take together, so that no token comes back before
    // the burst below; an emulated processor needs more.
    const int kRefillMs = getenv("DDNS_EMULATED") != nullptr ? 12000 : 3000;
    SetTriggerRefillMs(kRefillMs);
    std::string why;
    ASSERT_TRUE(InstallPppoeStatus("Link is down\n", 1, &why)) << why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRequests();
        m_log.Clear();
        ASSERT_EQ(1, Options(c.flags));
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 3600));
        ASSERT_TRUE(WaitForProviderRequests(1, 10000)) << m_log.Dump();
        auto trigger = [&] {
            if (c.trigger == Trigger::kUpdateNow) {
                EXPECT_EQ(1, DDNS_UpdateNow());
            } else {
                ChangeLoAddress();
            }
        };
        const Clock::time_point first = Clock::now();
        for (size_t n = 2; n <= 4; ++n) {
            const Clock::time_point asked = Clock::now();
            trigger();
            ASSERT_TRUE(WaitForProviderRequests(n, 5000)) << m_log.Dump();
            EXPECT_LT(MsSince(asked), 2500);
        }
        // The budget is spent: the triggers that follow are one pending cycle, which begins
        // once the first token is back.
        for (int i = 0; i < 10; ++i) trigger();
        ASSERT_TRUE(WaitForProviderRequests(5, kRefillMs + 5000)) << m_log.Dump();
        EXPECT_GE(MsSince(first), kRefillMs - 100);
        EXPECT_EQ(1, m_log.CountContaining("cycle begins in ")) << m_log.Dump();
        // Only one was kept: nothing more, although the budget refills meanwhile.
        EXPECT_FALSE(WaitForProviderRequests(6, kRefillMs + 2000));
        DDNS_MANAGER_Stop();
    }
}

TEST_F(OptionsNetTest, OptionsSetWhileAClientRunsAreForTheNextStart) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ASSERT_TRUE(WaitForProviderRequests(1, 10000)) << m_log.Dump();
    ASSERT_EQ(1, Options(DDNS_OPTION_ON_CHANGE | DDNS_OPTION_BACKOFF));
    // Under ON_CHANGE the second cycle would already have been skipped, so three requests show
    // that the running client keeps the options it started with.
    ASSERT_TRUE(WaitForProviderRequests(3, 10000)) << m_log.Dump();
    EXPECT_EQ(0u, Report().skipped);
    DDNS_MANAGER_Stop();

    m_server.ClearRequests();
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(3, report)) << m_log.Dump();
    // The same record started again now follows the new options: of three cycles one sends and two
    // are skipped.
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
    // In 32 bits, 4,294,968,000 ms would wrap to 704 ms. The report would show a wrong
    // next_attempt, or the second request would arrive within the 2.5 seconds watched below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        m_server.ClearRequests();
        m_log.Clear();
        ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", c.interval));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        EXPECT_EQ(report.last_attempt + c.wait, report.next_attempt);
        EXPECT_EQ(c.warnings, m_log.CountContaining("between cycles"));
        // At a wait of one second the next request is rightly due within that time, so only the
        // longer waits are checked for silence.
        if (c.wait > 1) {
            EXPECT_FALSE(WaitForProviderRequests(2, 2500));
        }
        DDNS_MANAGER_Stop();
    }
}

}  // namespace
