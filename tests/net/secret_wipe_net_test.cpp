// SPDX-License-Identifier: Apache-2.0
// Every provider's whole cycle, from the manager's Start to its Stop, against the fake servers:
// no block the library gives back, on the worker or on the calling thread, holds the password,
// the account, the Basic credential or a digest (freed_scan.h). The request the worker builds,
// sends and logs is among those blocks. The stack side is secret_wipe_test's.
#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "account_secrets.h"
#include "client_fixture.h"
#include "ddns_worker.h"
#include "freed_scan.h"
#include "reply_cases.h"
#include "test_text.h"

namespace {

const char kUser[] = "alice";
const char kPassword[] = "Wq8zLm3Rt6Vb";

pthread_t g_testThread;

// The fake servers' threads keep what they received, the account among it: they do not count.
bool OnLibraryThread() { return OnWorkerThread() || pthread_equal(pthread_self(), g_testThread); }

class SecretWipeNetTest : public ClientTest, public ::testing::WithParamInterface<ClientKind> {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (GetParam().type != DDNS_TYPE_VELKO) return;
        // The datagram is answered "busy", so the HTTP fall-back sends the credential too.
        std::string why;
        ASSERT_TRUE(m_udp.Start(&why)) << why;
        m_udp.SetAnswers({UdpAnswer{VelkoReply(2)}});
        ASSERT_TRUE(m_velkoTcp.Start(&why)) << why;
        m_velkoTcp.SetDefault(Script::Reply(HttpReply("200 OK", "good")));
    }
    void TearDown() override {
        ClientTest::TearDown();
        m_udp.Stop();
        m_velkoTcp.Stop();
    }

    FakeUdpServer m_udp{5309};
    FakeTcpServer m_velkoTcp{5309};
};

TEST_P(SecretWipeNetTest, NoBlockGivenBackDuringACycleHoldsTheAccount) {
    const std::vector<std::string> secrets = SecretsOf(kUser, kPassword).All();
    const CONFIG_PACK_DEFINE::ddns_info_t info =
        MakeInfo(GetParam().type, kUser, kPassword, "cam.example.org", 60);
    g_testThread = pthread_self();
    ddns_report_t report;

    ArmFreedScan(secrets, &OnLibraryThread);
    const int started = DDNS_MANAGER_Start(info);
    const bool finished = started == 1 && WaitForCycles(1, report, 20000);
    DDNS_MANAGER_Stop();
    const std::vector<std::string> freed = DisarmFreedScan();

    ASSERT_EQ(1, started) << m_log.Dump();
    ASSERT_TRUE(finished) << m_log.Dump();
    // The cycle sent its request: the provider's server, or Velko's fall-back, received it.
    EXPECT_GE(ProviderRequests().size() + m_velkoTcp.RequestCount(), 1u) << m_log.Dump();
    for (size_t i = 0; i < secrets.size(); ++i) {
        EXPECT_EQ("", freed[i]) << secrets[i] << " in a block given back";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProvider, SecretWipeNetTest, ::testing::ValuesIn(ClientKinds()),
                         [](const ::testing::TestParamInfo<ClientKind>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
