// SPDX-License-Identifier: Apache-2.0
// The relay's names are fixed system-wide (/tmp and /dev/shm): each case runs in a mount
// namespace of its own, so that neither two cases nor two suites on one machine meet there.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PFHelper.h"
#include "gtest/gtest.h"
#include "interrupting_timer.h"
#include "log_capture.h"
#include "netns.h"
#include "system_call_server.h"
#include "wait_for.h"

namespace {

class RelayTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        SystemCallServer::RemoveAll();
    }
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

TEST_F(RelayTest, SemaphoreIsHeldWhileTheRequestArrives) {
    SystemCallServer server;
    EXPECT_EQ(0, RunExchange(server, "date", false, SystemCallServer::Reply(0, 0)));
    EXPECT_EQ(0, server.LockValueAtRequest());
    EXPECT_EQ(1, server.LockValue());
}

TEST_F(RelayTest, ExchangeResumesAfterSignals) {
    SystemCallServer server;
    ASSERT_TRUE(server.Create()) << server.Error();
    // The client waits about 150 ms in the reply pipe's open and as long in its read.
    server.Serve(SystemCallServer::Reply(0, 0), 150);
    LogCapture cap;
    int ret = -2;
    int signals = 0;
    {
        InterruptingTimer timer(InterruptingTimer::CurrentTid(), 3);
        ASSERT_TRUE(timer.Ok());
        ret = CPFHelper::SystemRunCall("sync", true);
        signals = timer.Count();
    }
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(0, ret) << cap.Dump();
    EXPECT_GT(signals, 20);
    EXPECT_EQ(SystemCallServer::kRequestSize, server.Request().size());
    EXPECT_TRUE(cap.Entries().empty()) << cap.Dump();
    EXPECT_EQ(1, server.LockValue());
}

// Counts what a child process saw over many calls against a dropping server.
struct DropReport {
    int calls = 0;
    int failed = 0;       // returned -1
    int lockBack = 0;     // the semaphore had its unit back afterwards
    int writeFailed = 0;  // logged the write failure with EPIPE and ret -1
    int readFailed = 0;   // got its request in, then logged the failed read
    int otherLogs = 0;
    int signalSetUpKept = 0;
};

TEST_F(RelayTest, DroppingServerNeverEndsTheCaller) {
    SystemCallServer server;
    ASSERT_TRUE(server.Create()) << server.Error();
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    // At least kCalls calls, and on until one has failed in its write (which the server's
    // timing decides; a busy machine may let many requests in first), at most kMaxCalls.
    const int kCalls = 30;
    const int kMaxCalls = 1000;
    // The calls run in a child with SIGPIPE at its default action, as in the application: a
    // signal raised by the relay's write would end that child, not the test.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The server's reader came along with the fork; held here, no write would ever fail.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != fds[1]) close(fd);
        }
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        sem_t* sem = sem_open(SystemCallServer::kLockName, 0);
        DropReport r;
        const std::string writeFail =
            "write cmd:true fail, errno=" + std::to_string(EPIPE) + ", ret=-1\n";
        for (int i = 0; i < kMaxCalls && (i < kCalls || r.writeFailed == 0); ++i) {
            LogCapture cap;
            ++r.calls;
            if (CPFHelper::SystemRunCall("true", false) == -1) ++r.failed;
            int value = -1;
            if (sem != SEM_FAILED && sem_getvalue(sem, &value) == 0 && value == 1) ++r.lockBack;
            for (const LogEntry& e : cap.Entries()) {
                if (e.text == writeFail) {
                    ++r.writeFailed;
                } else if (e.text.compare(0, 21, "read cmd result:true ") == 0) {
                    ++r.readFailed;
                } else {
                    ++r.otherLogs;
                }
            }
        }
        struct sigaction act;
        sigset_t mask;
        if (sigaction(SIGPIPE, nullptr, &act) == 0 && act.sa_handler == SIG_DFL &&
            pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 && !sigismember(&mask, SIGPIPE)) {
            r.signalSetUpKept = 1;
        }
        ssize_t n = write(fds[1], &r, sizeof(r));
        _exit(n == static_cast<ssize_t>(sizeof(r)) ? 0 : 3);
    }
    close(fds[1]);
    server.ServeDropping();

    int status = 0;
    bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(server.Join());
    ASSERT_TRUE(ended) << "the calls did not end";
    ASSERT_FALSE(WIFSIGNALED(status)) << "the caller died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    DropReport r;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(r)), read(fds[0], &r, sizeof(r)));
    close(fds[0]);

    EXPECT_GE(r.calls, kCalls);
    EXPECT_EQ(r.calls, r.failed);
    EXPECT_EQ(r.calls, r.lockBack);
    // Each call fails once, in its write or, when its request got in first, in its read.
    EXPECT_EQ(r.calls, r.writeFailed + r.readFailed);
    EXPECT_GT(r.writeFailed, 0) << "no write failed in " << r.calls << " calls";
    EXPECT_EQ(0, r.otherLogs);
    EXPECT_EQ(1, r.signalSetUpKept);
}

TEST_F(RelayTest, ApplicationsOwnPendingSigpipeStays) {
    // An application that blocks SIGPIPE and has one pending keeps both.
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &pipeOnly, &old));
    ASSERT_EQ(0, pthread_kill(pthread_self(), SIGPIPE));

    SystemCallServer server;
    ASSERT_TRUE(server.Create()) << server.Error();
    server.ServeDropping();
    LogCapture cap;
    const std::string writeFail =
        "write cmd:true fail, errno=" + std::to_string(EPIPE) + ", ret=-1\n";
    // Until one call has met the dropped pipe in its write; bounded.
    for (int i = 0; i < 50 && cap.Count(writeFail) == 0; ++i) {
        EXPECT_EQ(-1, CPFHelper::SystemRunCall("true", false));
    }
    EXPECT_TRUE(server.Join());
    EXPECT_GT(cap.Count(writeFail), 0) << cap.Dump();

    sigset_t pending, mask;
    sigemptyset(&pending);
    ASSERT_EQ(0, sigpending(&pending));
    EXPECT_EQ(1, sigismember(&pending, SIGPIPE));
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &mask));
    EXPECT_EQ(1, sigismember(&mask, SIGPIPE));
    const struct timespec now = {0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
