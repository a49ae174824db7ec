// SPDX-License-Identifier: Apache-2.0
// Platform helpers that need the namespace's interfaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "PFHelper.h"
#include "log_capture.h"
#include "netns.h"

namespace {

class PfHelperNetTest : public NetTest {};

// One loopback connection opened by the test: a listener, a client and the accepted end.
class LoopbackConnection {
public:
    LoopbackConnection() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
        if (listen(m_listen, 1) != 0) return;
        socklen_t len = sizeof(addr);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_serverPort = ntohs(addr.sin_port);
        m_client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(m_client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
        len = sizeof(addr);
        getsockname(m_client, reinterpret_cast<sockaddr*>(&addr), &len);
        m_clientPort = ntohs(addr.sin_port);
        m_accepted = accept(m_listen, nullptr, nullptr);
    }
    ~LoopbackConnection() {
        if (m_accepted >= 0) close(m_accepted);
        if (m_client >= 0) close(m_client);
        if (m_listen >= 0) close(m_listen);
    }
    bool Ok() const { return m_accepted >= 0 && m_clientPort != 0; }
    int ServerPort() const { return m_serverPort; }
    int ClientPort() const { return m_clientPort; }

private:
    int m_listen = -1;
    int m_client = -1;
    int m_accepted = -1;
    int m_serverPort = 0;
    int m_clientPort = 0;
};

std::string NetStateLine(int remotePort, int localPort) {
    return "NetState IpAddr 127.0.0.1, RemPort " + std::to_string(remotePort) +
           ", Recv-Q 0, Send-Q 0, LocalPort " + std::to_string(localPort);
}

TEST_F(PfHelperNetTest, MacAddressOfEth0IsItsHardwareAddressInCapitals) {
    // The bytes 00 1A 2B 3C 4D 5E: capitals, two digits each, in the interface's order.
    unsigned char out[64];
    memset(out, 0xA5, sizeof(out));
    LogCapture cap;
    ASSERT_EQ(1, CPFHelper::GetMacAddressByEthName(kTestEthName, out)) << cap.Dump();
    EXPECT_STREQ(kTestEthMac, reinterpret_cast<char*>(out));
    EXPECT_EQ(0xA5, out[18]);
    EXPECT_TRUE(cap.Entries().empty()) << cap.Dump();
}

TEST_F(PfHelperNetTest, PrintNetStateInfoLogsLoopbackConnection) {
    // The namespace's own table holds this connection and nothing else, however busy the
    // machine's table is.
    LoopbackConnection conn;
    ASSERT_TRUE(conn.Ok());
    LogCapture cap;
    CPFHelper::PrintNetStateInfo("127.0.0.1");
    // Both ends of the connection have 127.0.0.1 as their peer; the listener has none.
    EXPECT_EQ(1, cap.Count(NetStateLine(conn.ServerPort(), conn.ClientPort()), UTILLIB_LOG_DEBUG))
        << cap.Dump();
    EXPECT_EQ(1, cap.Count(NetStateLine(conn.ClientPort(), conn.ServerPort()), UTILLIB_LOG_DEBUG))
        << cap.Dump();
    EXPECT_EQ(2u, cap.Entries().size()) << cap.Dump();
    for (const LogEntry& e : cap.Entries()) {
        EXPECT_EQ("PFHelper", e.file);
        EXPECT_EQ("PrintNetStateInfo", e.func);
    }

    cap.Clear();
    CPFHelper::PrintNetStateInfo("127.0.0.2");
    EXPECT_TRUE(cap.Entries().empty()) << cap.Dump();
    CPFHelper::PrintNetStateInfo(nullptr);
    EXPECT_TRUE(cap.Entries().empty()) << cap.Dump();
}

}  // namespace
