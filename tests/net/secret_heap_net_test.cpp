// SPDX-License-Identifier: Apache-2.0
// No heap copy of the password, the credential or a digest is given back unwiped: every block
// the library frees while a text is masked, or while a client runs a cycle and stops, is
// searched for them (tests/support/alloc/freed_scan.h).
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "account_secrets.h"
#include "client_fixture.h"
#include "ddns_worker.h"
#include "freed_scan.h"
#include "pindro_ddns.h"
#include "reply_cases.h"
#include "test_text.h"

namespace {

// Longer than a string keeps within itself, so that every copy of it is on the heap.
const char kPassword[] = "Wq8zLm3Rt6Vb-Hx2Jp5Nc7Kd4Fs9";
const char kUser[] = "alice";

pthread_t g_testThread;

// The fake servers' threads keep what they received, the password among it: they do not count.
bool OnLibraryThread() { return OnWorkerThread() || pthread_equal(pthread_self(), g_testThread); }

// "" when no freed block held any of the armed secrets, else each one found.
std::string Held(const std::vector<std::string>& freed) {
    std::string held;
    for (size_t i = 0; i < freed.size(); ++i) {
        if (!freed[i].empty()) held += "secret " + std::to_string(i) + ": " + freed[i] + "\n";
    }
    return held;
}

class SecretHeapNetTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(m_udp.Start(&why)) << why;
        m_udp.SetAnswers({UdpAnswer{VelkoReply(0)}});
        ASSERT_FALSE(m_secrets.pindro.empty());
    }
    void TearDown() override {
        DisarmFreedScan();
        m_udp.Stop();
        ClientTest::TearDown();
    }

    // The secrets a client of `type` holds: a digest only where that client sends one.
    // The list is kept past the disarming: its own copies are given back only then.
    void Arm(int type) {
        m_held = {kPassword, m_secrets.credential};
        if (type == DDNS_TYPE_PINDRO) m_held.push_back(m_secrets.pindro);
        if (type == DDNS_TYPE_DYNAMIC_GRAVON || type == DDNS_TYPE_EASY_GRAVON) {
            m_held.push_back(m_secrets.gravon);
        }
        g_testThread = pthread_self();
        ArmFreedScan(m_held, &OnLibraryThread);
    }

    // The password, the Basic credential and both digests, each as the library may hold it.
    const AccountSecrets m_secrets = SecretsOf(kUser, kPassword);
    std::vector<std::string> m_held;
    FakeUdpServer m_udp{5309};
};

TEST_F(SecretHeapNetTest, MaskingATextFreesNoCopyUnwiped) {
    // Made before the watch is armed: the test's own copies are given back only after it.
    const std::vector<std::string> texts = {
        std::string("badauth for ") + kUser + ":" + kPassword,
        std::string("GET /update?user=alice&password=") + kPassword + " HTTP/1.0",
        std::string("Authorization: Basic ") + m_secrets.credential,
        std::string("nohost ") + m_secrets.pindro,
        std::string("nohost ") + m_secrets.gravon,
        "good 203.0.113.7",
    };
    for (const ClientKind& kind : ClientKinds()) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<BaseDdns> client(kind.make());
        ASSERT_EQ(1, client->BaseDdns::Start(60, kUser, kPassword, "cam.example.org"));
        if (PindroDdns* pindro = dynamic_cast<PindroDdns*>(client.get())) {
            pindro->update_pindro_pwd(pindro->m_szPassword,
                                      static_cast<int>(strlen(pindro->m_szPassword)));
        }
        Arm(kind.type);
        size_t shown = 0;
        for (const std::string& text : texts) shown += client->MaskForLog(text).size();
        EXPECT_EQ("", Held(DisarmFreedScan()));
        EXPECT_GT(shown, 0u);
    }
}

TEST_F(SecretHeapNetTest, ACycleAndAStopFreeNoCopyUnwiped) {
    for (const ClientKind& kind : ClientKinds()) {
        SCOPED_TRACE(kind.name);
        const CONFIG_PACK_DEFINE::ddns_info_t info =
            MakeInfo(kind.type, kUser, kPassword, "cam.example.org", 60);
        ddns_report_t report;
        Arm(kind.type);
        const int started = DDNS_MANAGER_Start(info);
        const bool finished = WaitForCycles(1, report, 30000);
        DDNS_MANAGER_Stop();
        const std::string held = Held(DisarmFreedScan());
        ASSERT_EQ(1, started);
        ASSERT_TRUE(finished) << m_log.Dump();
        EXPECT_EQ("", held);
    }
}

}  // namespace
