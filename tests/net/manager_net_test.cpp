// SPDX-License-Identifier: Apache-2.0
// The manager's rules for creating, refusing and stopping clients.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client_fixture.h"
#include "ddns_manager.h"
#include "provider_table.h"
#include "wait_for.h"

namespace {

// Checks which starts the manager takes and what a refused one leaves behind, through the
// process-wide DDNS_MANAGER calls, the fake provider's requests and the exact entries in the log.
// A start returns 1 also when a client is already running, so the tests tell a new client from a
// kept one by the log and the status. Where entries are counted in a loop, the log is cleared at
// the start of each round.
class ManagerNetTest : public ClientTest {};

TEST_F(ManagerNetTest, UnknownTypesCreateNothing) {
    for (int type : {kProviderCount, 255}) {
        SCOPED_TRACE(type);
        m_log.Clear();
        EXPECT_EQ(0, StartClient(type));
        EXPECT_EQ(0, DDNS_MANAGER_IsRun());
        EXPECT_EQ(1, m_log.Count("type = " + std::to_string(type) + ".", UTILLIB_LOG_ERROR));
        EXPECT_EQ(1, m_log.Count("ddns fail to create, type = " + std::to_string(type) + ",",
                                 UTILLIB_LOG_WARN));
    }
}

TEST_F(ManagerNetTest, SecondStartIsRefusedAndChangesNothing) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP));
    ASSERT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS));
    // This record could not run by itself, so the 1 can only come from the check for a running
    // client, which is made before the type is looked at.
    EXPECT_EQ(1, StartClient(255, "", "", ""));
    EXPECT_EQ(1, m_log.Count("ddns running, please stop it first", UTILLIB_LOG_WARN));
    EXPECT_EQ(0, m_log.CountContaining("type = 255"));
    EXPECT_EQ(DDNS_STATUS_SUCCESS, DDNS_GetConnectStatus());
}

TEST_F(ManagerNetTest, RefusedStartIsReplacedByTheNextStart) {
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        const char* warning;
    };
    const Case cases[] = {
        {"empty account", "", "", "user name and password both empty, start refused"},
        {"control character in the password", "alice", "s3\x01cret",
         "control character in the password, start refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        m_server.ClearRequests();
        EXPECT_EQ(0, StartClient(DDNS_TYPE_DYN, c.user, c.password));
        EXPECT_EQ(1, m_log.Count(c.warning, UTILLIB_LOG_WARN)) << m_log.Dump();
        EXPECT_EQ(1, DDNS_MANAGER_IsRun());
        EXPECT_EQ(DDNS_STATUS_INIT, DDNS_GetConnectStatus());
        // The corrected record runs; the refused client is gone.
        EXPECT_EQ(1, StartClient(DDNS_TYPE_DYN));
        EXPECT_EQ(0, m_log.Count("ddns running, please stop it first"));
        EXPECT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS)) << m_log.Dump();
        EXPECT_EQ(1u, ProviderRequests().size());
        // A running client is still not replaced.
        EXPECT_EQ(1, StartClient(DDNS_TYPE_DYN, c.user, c.password));
        EXPECT_EQ(1, m_log.Count("ddns running, please stop it first", UTILLIB_LOG_WARN));
        EXPECT_EQ(DDNS_STATUS_SUCCESS, DDNS_GetConnectStatus());
        DDNS_MANAGER_Stop();
        EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    }
}

TEST_F(ManagerNetTest, StatusWithoutClientIsInit) {
    EXPECT_EQ(DDNS_STATUS_INIT, DDNS_GetConnectStatus());
    DDNS_MANAGER_Stop();  // without a client: nothing happens
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP));
    ASSERT_TRUE(WaitForStatus(DDNS_STATUS_SUCCESS));
    DDNS_MANAGER_Stop();
    EXPECT_EQ(DDNS_STATUS_INIT, DDNS_GetConnectStatus());
}

TEST_F(ManagerNetTest, InitKeepsTheFirst127Characters) {
    DdnsManager manager;
    std::string firmware(200, 'f'), product(200, 'p');
    manager.Init(firmware.c_str(), product.c_str());
    EXPECT_EQ(std::string(127, 'f'), manager.m_szFirmware);
    EXPECT_EQ(std::string(127, 'p'), manager.m_szProduct);
    // A null firmware is stored as an empty string with one ASSERT entry, and the product is still
    // taken. "P1" over 127 old characters also shows that the shorter text is terminated.
    manager.Init(nullptr, "P1");
    EXPECT_STREQ("", manager.m_szFirmware);
    EXPECT_STREQ("P1", manager.m_szProduct);
    EXPECT_EQ(1, m_log.Count("ASSERT", UTILLIB_LOG_ASSERT));
}

TEST_F(ManagerNetTest, RecordAtAnOddAddressIsReadCorrectly) {
    CONFIG_PACK_DEFINE::ddns_info_t info =
        MakeInfo(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1);
    // The array starts at an aligned address, so one byte further is odd; the 8 spare bytes make
    // room for that shift.
    std::unique_ptr<char[]> raw(new char[sizeof(info) + 8]);
    char* odd = raw.get() + 1;
    memcpy(odd, &info, sizeof(info));
    ASSERT_EQ(1, DDNS_MANAGER_Start(*reinterpret_cast<CONFIG_PACK_DEFINE::ddns_info_t*>(odd)));
    // Interval 1 read right: the next cycle follows a second later.
    EXPECT_TRUE(WaitFor([&] { return ProviderRequests().size() >= 2; }, 10000)) << m_log.Dump();
}

TEST_F(ManagerNetTest, DeinitLeavesTheClientRunning) {
    ASSERT_EQ(1, StartClient(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 1));
    DDNS_MANAGER_Deinit();
    EXPECT_EQ(1, DDNS_MANAGER_IsRun());
    size_t seen = ProviderRequests().size();
    // One request may already be under way when Deinit returns, so two more are awaited: with seen
    // at 1, the third proves a later cycle.
    EXPECT_TRUE(WaitFor([&] { return ProviderRequests().size() > seen + 1; }, 10000));
}

}  // namespace
