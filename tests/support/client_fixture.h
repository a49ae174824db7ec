// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_CLIENT_FIXTURE_H
#define TEST_CLIENT_FIXTURE_H

#include <stddef.h>

#include <string>

#include "ddns.h"
#include "fake_server.h"
#include "log_capture.h"
#include "netns.h"

// A configuration record for DDNS_MANAGER_Start.
CONFIG_PACK_DEFINE::ddns_info_t MakeInfo(int type, const std::string& user,
                                         const std::string& password, const std::string& host,
                                         int interval);

// The address the fake echo services report.
constexpr char kEchoAddress[] = "203.0.113.7";

// The most cycles that triggers (address events, DDNS_UpdateNow, SIGUSR1) may begin within
// `ms`: three at once, one pending, one more per 30 s.
size_t TriggeredCycleBound(long ms);

// Network test with a fake HTTP server on port 80 whose echo services answer kEchoAddress,
// a log capture, and a manager client stopped at the end.
class ClientTest : public NetTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a client through the manager; the result of DDNS_MANAGER_Start.
    int StartClient(int type, const std::string& user = "alice",
                    const std::string& password = "s3cret",
                    const std::string& host = "cam.example.org", int interval = 60);
    // Waits until the status is `status`.
    bool WaitForStatus(int status, int timeout_ms = 10000);
    // Requests the provider's server received (echo requests left out).
    std::vector<std::string> ProviderRequests() const;
    // At least `n` requests at the provider's server within the time.
    bool WaitForProviderRequests(size_t n, int timeout_ms);
    // DDNS_SetOptions with these flags, refresh and retry, for the clients started after it.
    static int Options(uint32_t flags, int32_t refresh = 0, int32_t retry = 0);
    // The report of the running client, asked for with the whole record.
    static ddns_report_t Report();
    // The report once at least `cycles` cycles have finished; false when they did not in time.
    static bool WaitForCycles(uint32_t cycles, ddns_report_t& report, int timeout_ms = 15000);
    // The report of the first finished cycle of a client of `type` started anew with the
    // given user and host name; false when none finished in time.
    bool FirstCycleReport(int type, ddns_report_t& report, int timeout_ms = 15000,
                          const std::string& user = "alice",
                          const std::string& host = "cam.example.org");
    // Every reply of the shared table that applies to `type`, each answered to a client of
    // `type` started anew with the case's account: its status, result, reply line and address
    // as the table and `carries` say (the address when its request carries one).
    void ExpectEveryReplyCase(int type, bool carries);

    FakeTcpServer m_server{80};
    LogCapture m_log;
};

#endif
