// SPDX-License-Identifier: Apache-2.0
// Signals reaching the worker thread, as in an application with a timer, SIGCHLD or a
// profiler whose handler is installed without SA_RESTART: every wait resumes with the time it
// has left, so a signal costs no update.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "client_fixture.h"
#include "interrupting_timer.h"
#include "test_text.h"
#include "wait_for.h"

namespace {

void OnSignal(int) {}

class SignalNetTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = OnSignal;
        sa.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &m_saved);
    }
    void TearDown() override {
        ClientTest::TearDown();
        m_udp.Stop();
        sigaction(SIGALRM, &m_saved, nullptr);
    }

    struct sigaction m_saved;
    FakeUdpServer m_udp{5309};
};

TEST_F(SignalNetTest, LateAnswerUnderATimerSignalStillCounts) {
    struct Case {
        const char* name;
        int type;
        const char* thread;
    };
    const Case cases[] = {
        // Within the 3 s of one receive wait, past the 1 s after which a failed pass gives up.
        {"provider answers after 1.5 s", DDNS_TYPE_NOIP, "Noip DDNS"},
        // Within the 10 s reply wait, which a failed wait would end with the fall-back.
        {"Velko server answers after 0.5 s", DDNS_TYPE_VELKO, "Velko DDNS"},
    };
    const std::string velkoSuccess = VelkoReply(0);
    std::string why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        m_server.SetDefault(
            Script::Steps({{1500, HttpReply("200 OK", std::string("good ") + kEchoAddress)}}));
        if (c.type == DDNS_TYPE_VELKO) {
            ASSERT_TRUE(m_udp.Start(&why)) << why;
            m_udp.SetAnswers({{velkoSuccess, 500}});
        }
        SignalPump pump(c.thread);
        ASSERT_EQ(1, StartClient(c.type));
        bool ended = WaitFor(
            [] {
                int s = DDNS_GetConnectStatus();
                return s == DDNS_STATUS_SUCCESS || s == DDNS_STATUS_FAIL;
            },
            20000);
        int sent = pump.Sent();
        int status = DDNS_GetConnectStatus();
        DDNS_MANAGER_Stop();
        m_udp.Stop();
        ASSERT_TRUE(ended) << m_log.Dump();
        EXPECT_EQ(DDNS_STATUS_SUCCESS, status) << m_log.Dump();
        EXPECT_GT(sent, 20);
        EXPECT_EQ(1, m_log.Count("sucessful update ddns") + m_log.Count("Success")) << m_log.Dump();
        EXPECT_EQ(0, m_log.Count("select time out")) << m_log.Dump();
        EXPECT_EQ(0, m_log.CountContaining("Cannot receive reply")) << m_log.Dump();
    }
}

}  // namespace
