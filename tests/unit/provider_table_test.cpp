// SPDX-License-Identifier: Apache-2.0
// The provider table against the clients it creates: one row per type code, names ddns-client
// can take, and for every row a client whose hosts, thread, log texts, account and address
// handling are the row's. No worker runs: this program's thread creation records what it is
// asked for and fails, as a device without threads left would.
#include "provider_table.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "base_ddns.h"
#include "dyndns_cases.h"
#include "gravon_common.h"
#include "log_capture.h"
#include "reply_cases.h"
#include "test_custom.h"
#include "utillib.h"
#include "velko_ddns.h"

namespace {

// What the last attempt to start a worker asked for.
std::string g_threadName;
std::string g_threadFile;

}  // namespace

extern "C" uint64_t UTILLIB_CreateRunOnceThread(UTILLIB_ThreadEntry, void*, int, const char* file,
                                                int, const char*, const char* name) {
    g_threadName = name != nullptr ? name : "";
    g_threadFile = file != nullptr ? file : "";
    return 0;
}

namespace {

const char kUser[] = "alice";
const char kPassword[] = "s3cret";
const char kHost[] = "cam.example.org";
const char kAddress[] = "203.0.113.9";

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The datagram a Velko client sends.
std::string VelkoDatagram(BaseDdns& client) {
    VelkoDdns& velko = static_cast<VelkoDdns&>(client);
    const int len = velko.GetCmd();
    return std::string(reinterpret_cast<const char*>(velko.m_byMsg), static_cast<size_t>(len));
}

TEST(ProviderTable, OneRowPerTypeCodeUnderANameOfItsOwn) {
    std::set<std::string> names;
    for (int type = 0; type < kProviderCount; ++type) {
        SCOPED_TRACE(type);
        const ProviderRow* row = ProviderRowOf(type);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(type, row->type);
        ASSERT_NE(nullptr, row->name);
        const std::string name = row->name;
        EXPECT_TRUE(names.insert(name).second) << name << " names two rows";
        // A command-line word: lower case letters, digits and hyphens.
        EXPECT_FALSE(name.empty());
        for (char c : name) {
            EXPECT_TRUE(islower(static_cast<unsigned char>(c)) || isdigit(c) || c == '-') << name;
        }
        EXPECT_EQ(row, ProviderRowNamed(name.c_str()));
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(row, ProviderRowNamed(upper.c_str()));
    }
    // The last type code of the interface has the last row.
    EXPECT_EQ(DDNS_TYPE_CUSTOM + 1, kProviderCount);
    for (int type : {-1, kProviderCount, 255}) EXPECT_EQ(nullptr, ProviderRowOf(type)) << type;
    for (const char* name : {"", "unknown", "oray ", "12"}) {
        EXPECT_EQ(nullptr, ProviderRowNamed(name)) << name;
    }
    EXPECT_EQ(nullptr, ProviderRowNamed(nullptr));
}

TEST(ProviderTable, EveryRowCreatesAClassOfItsOwn) {
    std::set<std::type_index> classes;
    for (const ProviderRow& row : kProviderRows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<BaseDdns> client(row.create());
        ASSERT_NE(nullptr, client);
        const BaseDdns& made = *client;
        EXPECT_NE(typeid(BaseDdns), typeid(made));
        EXPECT_TRUE(classes.insert(typeid(made)).second) << typeid(made).name();
    }
}

class ProviderRowTest : public ::testing::TestWithParam<ProviderRow> {
protected:
    void SetUp() override {
        m_client.reset(CreateConfigured(GetParam()));
        ASSERT_NE(nullptr, m_client);
        m_client->Init("V1", "P1");
        g_threadName.clear();
        g_threadFile.clear();
        // The provider's own Start prepares the account as its requests need it (Pindro's
        // digest, Easy Gravon's cleared account); then its worker cannot be started.
        EXPECT_EQ(0, m_client->Start(60, kUser, kPassword, kHost));
        EXPECT_FALSE(m_client->m_bRun.load());
    }

    std::unique_ptr<BaseDdns> m_client;
    LogCapture m_log;
};

TEST_P(ProviderRowTest, ClientStartsItsWorkerWithTheRowsTraits) {
    const ProviderTraits& worker = GetParam().worker;
    EXPECT_EQ(worker.threadName, g_threadName);
    EXPECT_EQ(worker.file, g_threadFile);
    EXPECT_EQ(1, m_log.CountContaining(worker.failText)) << m_log.Dump();
}

TEST_P(ProviderRowTest, ClientSendsToTheRowsHosts) {
    const ProviderRow& row = GetParam();
    EXPECT_EQ(ServerHostOf(row), m_client->GetServerUrl());
    // Velko's HTTP request is its fall-back's.
    const std::string request = m_client->GetCmd(kAddress);
    EXPECT_EQ(0u, request.find("GET ")) << request;
    const std::regex header(std::string("\r\nHost: *") + HeaderHostOf(row) + "\r\n");
    EXPECT_TRUE(std::regex_search(request, header)) << request;
    EXPECT_EQ(NeedsHostName(row), Holds(request, kHost)) << request;
}

TEST_P(ProviderRowTest, ClientProvesTheAccountAsTheRowSays) {
    const ProviderRow& row = GetParam();
    const std::string request = m_client->GetCmd(kAddress);
    const std::string basic = BasicCredential(kUser, kPassword);
    char digest[64] = {0};
    GravonPassDigest(row.auth == ProviderAuth::kDevice ? "" : kPassword, digest);
    const bool basicSent =
        std::regex_search(request, std::regex("\r\nAuthorization: +Basic +" + basic + "\r\n"));
    // The tests' custom configuration asks for Basic too.
    EXPECT_EQ(row.auth == ProviderAuth::kBasic || row.auth == ProviderAuth::kKey ||
                  row.auth == ProviderAuth::kTemplate,
              basicSent)
        << request;
    EXPECT_EQ(row.auth == ProviderAuth::kQuery, Holds(request, "&password=s3cret")) << request;
    EXPECT_EQ(row.auth == ProviderAuth::kQuery || row.auth == ProviderAuth::kQueryDigest ||
                  row.auth == ProviderAuth::kScrambled,
              Holds(request, "&username=alice&"))
        << request;
    // A digest of the password in place of it.
    if (row.auth == ProviderAuth::kQueryDigest) {
        EXPECT_TRUE(std::regex_search(request, std::regex("&password=[0-9a-f]{40}&"))) << request;
    }
    const bool option = row.auth == ProviderAuth::kScrambled || row.auth == ProviderAuth::kDevice;
    EXPECT_EQ(option, Holds(request, std::string("&pass=") + digest + "&")) << request;
    EXPECT_EQ(option, Holds(request, "&option=")) << request;
    // The device's text: the Gravon clients' option, the custom provider's User-Agent.
    EXPECT_EQ(SendsDeviceText(row), option || Holds(request, "\r\nUser-Agent: P1/V1\r\n"))
        << request;
    if (!NeedsUserName(row)) {
        EXPECT_FALSE(Holds(request, kUser)) << request;
    }
    // The password as it is: in the query of an account in the query, and under the key of the
    // tests' custom path.
    EXPECT_EQ(row.auth == ProviderAuth::kQuery || row.auth == ProviderAuth::kTemplate,
              Holds(request, kPassword))
        << request;
    if (row.auth == ProviderAuth::kTemplate) {
        EXPECT_TRUE(Holds(request, std::string("&token=") + kPassword + " ")) << request;
    }
    if (row.auth == ProviderAuth::kKey) {
        const std::string datagram = VelkoDatagram(*m_client);
        EXPECT_TRUE(Holds(datagram, kPassword));
        EXPECT_TRUE(Holds(datagram, kHost));
        EXPECT_FALSE(Holds(datagram, kUser));
    }
}

TEST_P(ProviderRowTest, ClientCarriesTheAddressAsTheRowSays) {
    const ProviderRow& row = GetParam();
    EXPECT_EQ(row.carriesAddress, Holds(m_client->GetCmd(kAddress), kAddress));
    if (row.auth == ProviderAuth::kKey) {
        EXPECT_FALSE(Holds(VelkoDatagram(*m_client), kAddress));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, ProviderRowTest, ::testing::ValuesIn(kProviderRows),
                         [](const ::testing::TestParamInfo<ProviderRow>& info) {
                             return ProviderTestName(info.param);
                         });

}  // namespace
