// SPDX-License-Identifier: Apache-2.0
// Several application threads driving the manager at once, in random order: starts of
// working, refused and unknown clients, stops, and the two queries. Run under
// ThreadSanitizer too (label concurrency), where any race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "pindro_ddns.h"
#include "test_text.h"
#include "wait_for.h"

namespace {

class ConcurrencyTest : public ClientTest {};

TEST_F(ConcurrencyTest, RandomCallsFromSeveralThreadsStayConsistent) {
    // Clients that cycle at once after each start (interval 0, waited as a minute), and
    // whose cycles make no provider connection: where the PPPoE status command exists, binding
    // one runs it in a child process, which would make up nearly all of the run under
    // ThreadSanitizer. The
    // No-IP client finds no address; the Velko client gets its reply by datagram at once.
    m_server.ClearRoutes();
    m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "no label")));
    m_server.Route("api.ipify.org", Script::Reply(HttpReply("503 Service Unavailable", "")));
    m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("503 Service Unavailable", "")));
    FakeUdpServer velko(5309);
    std::string why;
    ASSERT_TRUE(velko.Start(&why)) << why;
    velko.SetAnswers({{VelkoReply(0)}});
    const CONFIG_PACK_DEFINE::ddns_info_t infos[] = {
        MakeInfo(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 0),
        MakeInfo(DDNS_TYPE_VELKO, "alice", "s3cret", "cam.example.org", 0),
        MakeInfo(DDNS_TYPE_NOIP, "", "", "cam.example.org", 0),  // refused by the client
        MakeInfo(12, "alice", "s3cret", "cam.example.org", 0),   // no such provider
    };
    const int kThreads = 4;
    const int kOpsPerThread = 150;
    std::atomic<int> bad{0};
    std::atomic<int> starts{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(1234 + t);
            for (int i = 0; i < kOpsPerThread; ++i) {
                switch (rng() % 4) {
                    case 0: {
                        int r =
                            DDNS_MANAGER_Start(infos[rng() % (sizeof(infos) / sizeof(infos[0]))]);
                        if (r != 0 && r != 1) ++bad;
                        if (r == 1) ++starts;
                        break;
                    }
                    case 1:
                        DDNS_MANAGER_Stop();
                        break;
                    case 2: {
                        int r = DDNS_MANAGER_IsRun();
                        if (r != 0 && r != 1) ++bad;
                        break;
                    }
                    default: {
                        int s = DDNS_GetConnectStatus();
                        if (s < DDNS_STATUS_INIT || s > DDNS_STATUS_SUCCESS) ++bad;
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_GT(starts.load(), 0);
    DDNS_MANAGER_Stop();
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    EXPECT_EQ(DDNS_STATUS_INIT, DDNS_GetConnectStatus());
    // The manager is still fit for use.
    m_server.Route("checkip.dyndns.org",
                   Script::Reply(HttpReply("200 OK", "Current IP Address: 203.0.113.7")));
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP));
    EXPECT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS, 30000)) << m_log.Dump();
}

// The application sets Pindro's digest and port while the worker builds its requests from
// them: every request carries one whole digest and one of the ports set.
TEST_F(ConcurrencyTest, PindroSettingsChangedWhileTheWorkerRuns) {
    PindroDdns client;
    ASSERT_EQ(1, client.Start(1, "alice", "alphaPass1", "cam.example.org"));
    char alpha[] = "alphaPass1";
    char beta[] = "beta";
    PindroDdns probe;
    probe.update_pindro_pwd(alpha, 0);
    const std::string alphaDigest = probe.m_szPwdDigest;
    probe.update_pindro_pwd(beta, 0);
    const std::string betaDigest = probe.m_szPwdDigest;
    ASSERT_NE(alphaDigest, betaDigest);

    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done; ++i) {
            client.update_pindro_pwd(i % 2 == 0 ? beta : alpha, 0);
            client.SetHttpPort(i % 2 == 0 ? 8081 : 8080);
        }
    });
    bool enough = WaitFor([&] { return ProviderRequests().size() >= 5; }, 20000);
    done = true;
    setter.join();
    client.Stop();
    ASSERT_TRUE(enough) << m_log.Dump();
    for (const std::string& r : ProviderRequests()) {
        size_t at = r.find("&password=");
        size_t end = r.find("&ip=");
        ASSERT_NE(std::string::npos, at) << r;
        ASSERT_NE(std::string::npos, end) << r;
        const std::string digest = r.substr(at + 10, end - at - 10);
        EXPECT_TRUE(digest == alphaDigest || digest == betaDigest) << r;
        EXPECT_TRUE(r.find("&port=80 ") != std::string::npos ||
                    r.find("&port=8080 ") != std::string::npos ||
                    r.find("&port=8081 ") != std::string::npos)
            << r;
    }
}

}  // namespace
