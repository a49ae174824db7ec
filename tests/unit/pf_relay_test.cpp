// The relay's names are fixed system-wide, so these cases hold a CTest resource lock.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "PFHelper.h"
#include "gtest/gtest.h"
#include "log_capture.h"
#include "system_call_server.h"

namespace {

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override { SystemCallServer::RemoveAll(); }
    void TearDown() override { SystemCallServer::RemoveAll(); }

    // Starts a server answering `reply`, relays `cmd`, and returns the call's result.
    int RunExchange(SystemCallServer& server, const std::string& cmd, bool flag,
                    const std::vector<unsigned char>& reply) {
        EXPECT_TRUE(server.Create()) << server.Error();
        server.Serve(reply);
        int ret = CPFHelper::SystemRunCall(cmd.c_str(), flag);
        EXPECT_TRUE(server.Join()) << "stand-in server did not finish";
        EXPECT_EQ("", server.Error());
        return ret;
    }
};

struct ReplyCase {
    const char* name;
    uint32_t head;
    int32_t status;
    int expected;
};

TEST_F(RelayTest, StatusFieldAloneDecides) {
    const ReplyCase cases[] = {
        {"status 0, head 0", 0, 0, 0}, {"status 0, head all ones", 0xFFFFFFFFu, 0, 0},
        {"status 0, head 1", 1, 0, 0}, {"status 1", 0, 1, -1},
        {"status -1", 0, -1, -1},      {"status 0x100", 0, 0x100, -1},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        SystemCallServer server;
        LogCapture cap;
        EXPECT_EQ(c.expected,
                  RunExchange(server, "echo hi", false, SystemCallServer::Reply(c.head, c.status)));
        // A failing status from the server is no fault of the relay: nothing is logged.
        EXPECT_EQ(0u, cap.Entries().size()) << cap.Dump();
        EXPECT_EQ(1, server.LockValue());
        SystemCallServer::RemoveAll();
    }
}

TEST_F(RelayTest, RequestRecordLayout) {
    struct Case {
        const char* name;
        std::string cmd;
        bool flag;
    };
    const Case cases[] = {
        {"short command, flag 0", "ls -l /tmp", false},
        {"short command, flag 1", "reboot", true},
        {"empty command", "", true},
        {"4096 characters fill the field", std::string(4096, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemCallServer server;
        EXPECT_EQ(0, RunExchange(server, c.cmd, c.flag, SystemCallServer::Reply(0, 0)));
        const std::vector<unsigned char>& req = server.Request();
        ASSERT_EQ(SystemCallServer::kRequestSize, req.size());
        EXPECT_EQ(c.flag ? 1 : 0, req[0]);
        std::vector<unsigned char> field(4096, 0);
        std::copy(c.cmd.begin(), c.cmd.end(), field.begin());
        EXPECT_TRUE(std::equal(field.begin(), field.end(), req.begin() + 1));
        SystemCallServer::RemoveAll();
    }
}

TEST_F(RelayTest, ShortReplyFailsWithItsCount) {
    SystemCallServer server;
    LogCapture cap;
    std::vector<unsigned char> reply = SystemCallServer::Reply(0, 0);
    reply.resize(4);
    EXPECT_EQ(-1, RunExchange(server, "uptime", false, reply));
    int matching = 0;
    for (const LogEntry& e : cap.Entries()) {
        const std::string prefix = "read cmd result:uptime fail, errno=";
        const std::string suffix = ", ret=4\n";
        if (e.level == UTILLIB_LOG_ERROR && e.file == "PFHelper" && e.func == "SystemRunCall" &&
            e.text.compare(0, prefix.size(), prefix) == 0 && e.text.size() > suffix.size() &&
            e.text.compare(e.text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            ++matching;
        }
    }
    EXPECT_EQ(1, matching) << cap.Dump();
    EXPECT_EQ(1, server.LockValue());
}

TEST_F(RelayTest, TooLongCommandIsRefusedAndLockReleased) {
    SystemCallServer server;
    ASSERT_TRUE(server.Create()) << server.Error();
    LogCapture cap;
    std::string cmd(4097, 'y');
    EXPECT_EQ(-1, CPFHelper::SystemRunCall(cmd.c_str(), false));
    EXPECT_EQ(1, cap.Count("cmd too long\n", UTILLIB_LOG_ERROR)) << cap.Dump();
    EXPECT_EQ(1, server.LockValue());

    // Nothing reached the request pipe: no writer ever opened it.
    int fd = open(SystemCallServer::kRequestPipe, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0));
    close(fd);
}

TEST_F(RelayTest, MissingSemaphoreReturnsAtOnceWithoutPipes) {
    // A request pipe with a reader, so a client that went on would not block in open.
    ASSERT_EQ(0, mkfifo(SystemCallServer::kRequestPipe, 0666));
    int fd = open(SystemCallServer::kRequestPipe, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    LogCapture cap;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, CPFHelper::SystemRunCall("echo hi", false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(1, cap.Count("sem_open fail (nil) \n", UTILLIB_LOG_ERROR)) << cap.Dump();
    EXPECT_EQ(1u, cap.Entries().size()) << cap.Dump();
    // No writer came and went, nothing was written.
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0));
    close(fd);
    struct stat st;
    EXPECT_NE(0, stat(SystemCallServer::kReplyPipe, &st));
}

TEST_F(RelayTest, MissingRequestPipeIsReportedAndLockReleased) {
    SystemCallServer server;
    ASSERT_TRUE(server.Create()) << server.Error();
    unlink(SystemCallServer::kRequestPipe);
    LogCapture cap;
    EXPECT_EQ(-1, CPFHelper::SystemRunCall("echo hi", false));
    EXPECT_EQ(1,
              cap.Count("open /tmp/SystemCall_pipe_Server, errno=" + std::to_string(ENOENT) + "\n",
                        UTILLIB_LOG_ERROR))
        << cap.Dump();
    EXPECT_EQ(1, server.LockValue());
}

TEST_F(RelayTest, NullCommandIsRefused) {
    SystemCallServer server;
    ASSERT_TRUE(server.Create()) << server.Error();
    LogCapture cap;
    EXPECT_EQ(-1, CPFHelper::SystemRunCall(nullptr, false));
    EXPECT_EQ(1, cap.Count("ASSERT", UTILLIB_LOG_ASSERT)) << cap.Dump();
    EXPECT_EQ(1, server.LockValue());
}

}  // namespace
