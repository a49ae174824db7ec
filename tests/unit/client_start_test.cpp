// SPDX-License-Identifier: Apache-2.0
// Starting clients without any network: the utility library's thread calls are replaced in
// this program, so a worker either cannot be created or is only pretended, and nothing runs.
// Also the manager's reading of a record and its lock on a failed allocation.
#include <gtest/gtest.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "change_ip_ddns.h"
#include "custom_ddns.h"
#include "ddns_manager.h"
#include "dyn_ddns.h"
#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "failing_new.h"
#include "kelmar_ddns.h"
#include "log_capture.h"
#include "lumavo_ddns.h"
#include "noip_ddns.h"
#include "oray_ddns.h"
#include "pindro_ddns.h"
#include "test_custom.h"
#include "tirvo_ddns.h"
#include "utillib.h"
#include "varnix_ddns.h"
#include "velko_ddns.h"

namespace {

// Thread calls of this program: none can be created, or each "created" one is a handle only.
std::atomic<bool> g_pretendThreads{false};
std::atomic<int> g_created{0};
std::atomic<int> g_destroyed{0};

}  // namespace

extern "C" uint64_t UTILLIB_CreateRunOnceThread(UTILLIB_ThreadEntry, void*, int, const char*, int,
                                                const char*, const char*) {
    if (!g_pretendThreads) return 0;
    return 0x1000u + static_cast<uint64_t>(++g_created);
}

extern "C" int UTILLIB_DestroyThread(uint64_t, const char*, int, const char*) {
    ++g_destroyed;
    return 0;
}

namespace {

struct ClientClass {
    int type;
    const char* name;
    const char* file;
    const char* failText;
    uint64_t (*handle)(BaseDdns*);
};

template <class T>
uint64_t HandleOf(BaseDdns* c) {
    return static_cast<T*>(c)->m_hThread;
}

void PrintTo(const ClientClass& c, std::ostream* os) { *os << c.name; }

const ClientClass kClasses[] = {
    {DDNS_TYPE_ORAY, "Oray", "oray_ddns", "create oray ddns thread fail", HandleOf<OrayDdns>},
    {DDNS_TYPE_NOIP, "Noip", "noip_ddns", "create noip ddns thread fail", HandleOf<NoipDdns>},
    {DDNS_TYPE_DYN, "Dyn", "dyn_ddns", "create dyn ddns thread fail", HandleOf<DynDdns>},
    {DDNS_TYPE_CHANGEIP, "ChangeIp", "change_ip_ddns", "create change ip ddns thread fail",
     HandleOf<ChangeIpDdns>},
    {DDNS_TYPE_TIRVO, "Tirvo", "tirvo_ddns", "create tirvo ddns thread fail", HandleOf<TirvoDdns>},
    {DDNS_TYPE_VARNIX, "Varnix", "varnix_ddns", "create noip ddns thread fail",
     HandleOf<VarnixDdns>},
    {DDNS_TYPE_VELKO, "Velko", "velko_ddns", "create velko ddns thread fail", HandleOf<VelkoDdns>},
    {DDNS_TYPE_LUMAVO, "Lumavo", "lumavo_ddns", "create lumavo ddns thread fail",
     HandleOf<LumavoDdns>},
    {DDNS_TYPE_PINDRO, "Pindro", "pindro_ddns", "create pindro ddns thread fail",
     HandleOf<PindroDdns>},
    {DDNS_TYPE_KELMAR, "Kelmar", "kelmar_ddns", "create kelmar ddns thread fail",
     HandleOf<KelmarDdns>},
    {DDNS_TYPE_DYNAMIC_GRAVON, "DynamicGravon", "dynamic_gravon_ddns",
     "create dynamic gravon ddns thread fail", HandleOf<DynamicGravonDdns>},
    {DDNS_TYPE_EASY_GRAVON, "EasyGravon", "easy_gravon_ddns", "create easy gravon ddns thread fail",
     HandleOf<EasyGravonDdns>},
    {DDNS_TYPE_CUSTOM, "Custom", "custom_ddns", "create custom ddns thread fail",
     HandleOf<CustomDdns>},
};

class ClientStartTest : public ::testing::TestWithParam<ClientClass> {
protected:
    void SetUp() override {
        g_pretendThreads = false;
        g_created = 0;
        g_destroyed = 0;
        m_client.reset(m_factory.CreateDdns(GetParam().type));
        ASSERT_NE(nullptr, m_client);
        GiveCustomProvider(*m_client);
        m_client->Init("V1", "P1");
    }
    void TearDown() override {
        if (m_client != nullptr) m_client->Stop();
        g_pretendThreads = false;
    }

    DdnsManager m_factory;
    std::unique_ptr<BaseDdns> m_client;
    LogCapture m_log;
};

TEST_P(ClientStartTest, ThreadThatCannotBeCreatedIsReportedAndLeavesNothingRunning) {
    EXPECT_EQ(0, m_client->Start(60, "alice", "s3cret", "cam.example.org"));
    EXPECT_FALSE(m_client->m_bRun.load());
    EXPECT_EQ(0u, GetParam().handle(m_client.get()));
    EXPECT_EQ(DDNS_STATUS_STARTED, m_client->GetConnectStatus());
    int reported = 0;
    for (const LogEntry& e : m_log.Entries()) {
        if (e.level == UTILLIB_LOG_ERROR && e.text == GetParam().failText &&
            e.file == GetParam().file && e.func == "Start") {
            ++reported;
        }
    }
    EXPECT_EQ(1, reported) << m_log.Dump();
    // Nothing to join: Stop only clears the flag.
    m_client->Stop();
    EXPECT_EQ(0, g_destroyed.load());
}

TEST_P(ClientStartTest, SecondStartOfARunningClientIsRefused) {
    g_pretendThreads = true;
    ASSERT_EQ(1, m_client->Start(60, "alice", "s3cret", "cam.example.org"));
    const uint64_t handle = GetParam().handle(m_client.get());
    const std::string user = m_client->m_szUser;
    ASSERT_NE(0u, handle);
    m_log.Clear();

    EXPECT_EQ(0, m_client->Start(30, "mallory", "other", "evil.example.org"));
    EXPECT_EQ(1, m_log.Count("ASSERT", UTILLIB_LOG_ASSERT)) << m_log.Dump();
    // The worker would go on with what it was started with, and Stop joins that worker.
    EXPECT_EQ(1, g_created.load());
    EXPECT_EQ(handle, GetParam().handle(m_client.get()));
    EXPECT_TRUE(m_client->m_bRun.load());
    EXPECT_EQ(60, m_client->m_nInterval);
    EXPECT_EQ(user, m_client->m_szUser);
    EXPECT_STREQ("cam.example.org", m_client->m_szHost);

    m_client->Stop();
    EXPECT_EQ(1, g_destroyed.load());
    EXPECT_EQ(0u, GetParam().handle(m_client.get()));
}

// The library is built without exceptions; the factory's allocations report their failure
// instead. Whichever of them fails (the object, its record, its success tokens), the factory
// gives no client; once none fails, the client is whole.
TEST_P(ClientStartTest, EachFailedAllocationOfTheFactoryGivesNoClient) {
    const size_t tokens = m_client->m_vecSuccess.size();
    const int kMaxAllocations = 32;
    int failed = 0;
    for (int n = 1; n <= kMaxAllocations; ++n) {
        g_failNewAt = n;
        std::unique_ptr<BaseDdns> client(m_factory.CreateDdns(GetParam().type));
        const bool reached = g_failNewAt.exchange(0) == 0;
        if (!reached) {
            ASSERT_NE(nullptr, client) << "allocation " << n << " was not needed";
            EXPECT_EQ(tokens, client->m_vecSuccess.size());
            break;
        }
        ++failed;
        EXPECT_EQ(nullptr, client) << "allocation " << n << " failed";
    }
    // The object, its record and its tokens at least.
    EXPECT_GE(failed, 3);
    EXPECT_LT(failed, kMaxAllocations);
    // A client the factory refused left nothing behind that a later one would take for its own.
    g_pretendThreads = true;
    std::unique_ptr<BaseDdns> client(m_factory.CreateDdns(GetParam().type));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(tokens, client->m_vecSuccess.size());
    GiveCustomProvider(*client);
    ASSERT_EQ(1, client->Start(60, "alice", "s3cret", "cam.example.org"));
    client->Stop();
}

INSTANTIATE_TEST_SUITE_P(EveryClientClass, ClientStartTest, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClientClass>& info) {
                             return std::string(info.param.name);
                         });

// A record on the heap of exactly its own size, so that reading past it is caught by
// AddressSanitizer.
std::unique_ptr<CONFIG_PACK_DEFINE::ddns_info_t> FullWidthRecord(int type) {
    std::unique_ptr<CONFIG_PACK_DEFINE::ddns_info_t> info(new CONFIG_PACK_DEFINE::ddns_info_t);
    memset(info.get(), 0, sizeof(*info));
    info->type = static_cast<uint8_t>(type);
    info->interval = 60;
    memset(info->username, 'u', sizeof(info->username));
    memset(info->password, 'p', sizeof(info->password));
    memset(info->hostname, 'h', sizeof(info->hostname));
    return info;
}

TEST(ManagerRecordTest, FieldsWithoutTerminatingZeroEndAtTheirLastByte) {
    g_pretendThreads = true;
    DdnsManager manager;
    auto info = FullWidthRecord(DDNS_TYPE_TIRVO);
    ASSERT_EQ(1, manager.Start(*info));
    ASSERT_NE(nullptr, manager.m_pDdns);
    EXPECT_EQ(std::string(32, 'u'), manager.m_pDdns->m_szUser);
    EXPECT_EQ(std::string(32, 'p'), manager.m_pDdns->m_szPassword);
    // The client keeps 255 characters of a host name.
    EXPECT_EQ(std::string(255, 'h'), manager.m_pDdns->m_szHost);
    std::string request = manager.m_pDdns->GetCmd("");
    EXPECT_NE(std::string::npos, request.find("&username=" + std::string(32, 'u') + "&password=" +
                                              std::string(32, 'p') + " HTTP/1.1\r\n"))
        << request;
    manager.Stop();
    g_pretendThreads = false;
}

TEST(ManagerRecordTest, FullFieldIsNotJoinedToTheNextOne) {
    // A user name that fills its field, and a short password right after it: read beyond its
    // width, the name would take in the password.
    g_pretendThreads = true;
    DdnsManager manager;
    auto info = FullWidthRecord(DDNS_TYPE_TIRVO);
    memset(info->password, 0, sizeof(info->password));
    memcpy(info->password, "pw", 2);
    memset(info->hostname, 0, sizeof(info->hostname));
    memcpy(info->hostname, "cam.example.org", 15);
    ASSERT_EQ(1, manager.Start(*info));
    ASSERT_NE(nullptr, manager.m_pDdns);
    EXPECT_EQ(std::string(32, 'u'), manager.m_pDdns->m_szUser);
    EXPECT_STREQ("pw", manager.m_pDdns->m_szPassword);
    manager.Stop();
    g_pretendThreads = false;
}

// Nothing in this program sets a custom provider.
TEST(ManagerRecordTest, ACustomStartWithoutACustomProviderIsRefusedWithAWarning) {
    g_pretendThreads = true;
    DdnsManager manager;
    LogCapture log;
    auto info = FullWidthRecord(DDNS_TYPE_CUSTOM);
    EXPECT_EQ(0, manager.Start(*info));
    EXPECT_EQ(0, g_created.load());
    EXPECT_EQ(1, log.Count("no custom provider set (DDNS_SetCustomProvider): start refused",
                           UTILLIB_LOG_WARN))
        << log.Dump();
    ASSERT_NE(nullptr, manager.m_pDdns);
    EXPECT_FALSE(manager.m_pDdns->m_bRun.load());
    EXPECT_EQ(DDNS_STATUS_INIT, manager.m_pDdns->GetConnectStatus());
    // Nothing of the account was taken.
    EXPECT_STREQ("", manager.m_pDdns->m_szPassword);
    manager.Stop();
    g_pretendThreads = false;
}

TEST(ManagerRecordTest, LockIsReleasedWhenTheClientCannotBeAllocated) {
    DdnsManager manager;
    LogCapture log;
    auto info = FullWidthRecord(DDNS_TYPE_NOIP);
    g_failNewAt = 1;
    EXPECT_EQ(0, manager.Start(*info));
    g_failNewAt = 0;
    EXPECT_EQ(nullptr, manager.m_pDdns);
    EXPECT_EQ(1, log.Count("ddns fail to create, type = 1,", UTILLIB_LOG_WARN)) << log.Dump();
    // Another thread gets the lock: a lock left taken would keep it waiting for ever.
    auto other = std::make_shared<std::promise<int>>();
    std::future<int> isRun = other->get_future();
    std::thread([&manager, other] { other->set_value(manager.IsRun()); }).detach();
    ASSERT_EQ(std::future_status::ready, isRun.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(0, isRun.get());
}

TEST(GuardedAllocationTest, LookupWhoseRecordCannotBeAllocatedFailsAsOutOfMemory) {
    BaseDdns client;
    LogCapture log;
    // The lookup's record, then its copy of the host name.
    for (int n = 1; n <= 2; ++n) {
        std::string ip = "unchanged";
        g_failNewAt = n;
        EXPECT_EQ(0, client.GetIpAddr("127.0.0.1", ip)) << "allocation " << n;
        EXPECT_EQ(0, g_failNewAt.exchange(0)) << "allocation " << n << " was not made";
        EXPECT_EQ("unchanged", ip);
    }
    EXPECT_EQ(2, log.CountContaining(std::string("getaddrinfo: ") + gai_strerror(EAI_MEMORY)))
        << log.Dump();
    std::string ip;
    EXPECT_EQ(1, client.GetIpAddr("127.0.0.1", ip));
    EXPECT_EQ("127.0.0.1", ip);
}

TEST(GuardedAllocationTest, ManagerWhoseViewCannotBeAllocatedStillRunsItsClient) {
    // At an address no other manager of this program had: a view, once made, is kept for the
    // address, and this manager's must be made now.
    alignas(DdnsManager) static unsigned char storage[sizeof(DdnsManager)];
    g_pretendThreads = true;
    g_failNewAt = 1;
    DdnsManager* manager = new (storage) DdnsManager;
    EXPECT_EQ(0, g_failNewAt.exchange(0));
    auto info = FullWidthRecord(DDNS_TYPE_NOIP);
    EXPECT_EQ(1, manager->Start(*info));
    EXPECT_EQ(1, manager->IsRun());
    manager->Stop();
    EXPECT_EQ(0, manager->IsRun());
    manager->~DdnsManager();
    g_pretendThreads = false;
}

// Outside the guarded places a failed allocation ends the process: an application's own
// client whose record cannot be allocated is not left running on a record it lacks.
TEST(GuardedAllocationTest, ClientConstructedOutsideTheFactoryEndsTheProcessWithoutItsRecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            // The object itself, then its record.
            g_failNewAt = 2;
            delete new NoipDdns;
        },
        "");
}

}  // namespace
