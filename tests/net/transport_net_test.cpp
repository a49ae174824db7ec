// SPDX-License-Identifier: Apache-2.0
// The socket helpers against scripted servers on loopback.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <vector>

#include "base_ddns.h"
#include "bound_device.h"
#include "client_fixture.h"
#include "interrupting_timer.h"
#include "wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared set-up for the socket tests: a scripted server on port 80, a client with its run flag
// set, and a capture of what the client logs. A test picks the server's script, talks through
// Connect or Exchange, then checks the result together with the log entries. The connection under
// test is kept in m_fd, so TearDown closes it even when an ASSERT ends the test early.
class TransportNetTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // The base SetUp returns here even after it has skipped or failed the test, so the server
        // must not be started in that case.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(m_server.Start(&why)) << why;
        // With the flag cleared SendData returns 0 and sends nothing, so the exchanges below
        // depend on it.
        m_client.m_bRun = true;
    }
    void TearDown() override {
        if (m_fd >= 0) close(m_fd);
        m_server.Stop();
    }

    // A socket connected to the fake server through the client's helpers.
    int Connect() {
        // Overwrites m_fd without closing an earlier socket. A test that connects in a loop has to
        // close m_fd and reset it to -1 before the next round.
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(1, m_client.ConnectSocket(m_fd, "members.dyndns.org", 80));
        return m_fd;
    }
    // Sends one fixed request and hands back RecvData's result: the number of bytes stored in buf,
    // or -1. Callers that compare buf as a string zero it first.
    int Exchange(char* buf, int size) {
        int fd = Connect();
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        // strlen leaves out the terminating zero: 18 bytes go out, where sizeof(request) would
        // give 19.
        EXPECT_EQ(static_cast<int>(strlen(request)),
                  m_client.SendData(fd, request, static_cast<int>(strlen(request)), 1000));
        return m_client.RecvData(fd, buf, size);
    }

    FakeTcpServer m_server{80};
    BaseDdns m_client;
    LogCapture m_log;
    // -1 means that no socket is open, which TearDown relies on to avoid closing a stale number
    // that may since belong to another file.
    int m_fd = -1;
};

TEST_F(TransportNetTest, BindPicksPppWhenTheLinkRuns) {
    std::string why;
    ASSERT_TRUE(AddPppInterface(&why)) << why;
    // One state of the status command and the device the socket must end up bound to. When
    // installed is false, output is not used.
    struct Case {
        const char* name;
        bool installed;
        const char* output;
        const char* device;
    };
    const Case cases[] = {
        {"link running", true, "pppoe-status: Link is up and running on interface ppp0\n", "ppp0"},
        {"link down", true, "pppoe-status: Link is down\n", "lo"},
        {"empty output", true, "", "lo"},
        {"no status command", false, "", "lo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installed) {
            ASSERT_TRUE(InstallPppoeStatus(c.output, 0, &why)) << why;
        } else {
            ASSERT_TRUE(RemovePppoeStatus(&why)) << why;
        }
        // A new socket for each row, so that a binding made in an earlier row cannot pass for this
        // one's. BindSocket returns 1 in all rows; only the device tells them apart.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(1, m_client.BindSocket(fd));
        EXPECT_EQ(c.device, BoundDevice(fd));
        close(fd);
    }
}

// Returns the whole file as bytes. A file that cannot be opened also gives an empty string, so a
// caller that must tell a missing file from an empty one has to check for existence itself.
std::string ReadFileText(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

TEST_F(TransportNetTest, StatusFileAsTheShellLeavesItAndNothingOnStandardError) {
    const char kFile[] = "/tmp/pppoe-status.txt";
    const std::string running = "pppoe-status: Link is up and running on interface ppp0\n";
    struct Case {
        const char* name;
        bool installed;
        mode_t mode;
        int result;
        std::string file;
    };
    const Case cases[] = {
        // Off the device: no shell is spawned, and no "not found" reaches standard error.
        {"no status command", false, 0, 0, ""},
        {"status command not executable", true, 0644, 0, ""},
        // On the device the command runs and its output decides.
        {"status command runs", true, 0755, 1, running},
    };
    std::string why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installed) {
            ASSERT_TRUE(InstallPppoeStatus(running, 0, &why)) << why;
            // With mode 0644 the command exists but cannot be executed, which must count the same
            // as not being there at all.
            ASSERT_EQ(0, chmod("/usr/sbin/pppoe-status", c.mode));
        } else {
            ASSERT_TRUE(RemovePppoeStatus(&why)) << why;
        }
        // A file left by an earlier call, when the link still ran.
        std::ofstream(kFile, std::ios::trunc) << running;

        // Close-on-exec applies to this descriptor only. The copy that dup2 puts on 2 does not
        // carry the flag, so a spawned command would inherit it and its complaints would land in
        // the file too.
        int err = open("/tmp/stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        // Flushed before each switch of descriptor 2, so that buffered text goes to the side it
        // was written for.
        fflush(stderr);
        int saved = dup(2);
        dup2(err, 2);
        // The result is only stored here and checked after descriptor 2 is restored. An ASSERT
        // that returned in between would leave standard error redirected for the rest of the
        // process.
        int result = m_client.IsPPPoEEnable();
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(err);

        EXPECT_EQ(c.result, result);
        struct stat st;
        // The file must exist even when no command ran: the old text is emptied out, not removed
        // with its file. ReadFileText alone could not show the difference.
        EXPECT_EQ(0, stat(kFile, &st));
        EXPECT_EQ(c.file, ReadFileText(kFile));
        EXPECT_EQ("", ReadFileText("/tmp/stderr.txt"));
    }
}

// Pins the edge of the part that is searched. After 1023 filler bytes the word starts at offset
// 1023, just outside, and the result is 0. After 1016 it fills offsets 1016 to 1022, the last ones
// inside, and the result is 1.
TEST_F(TransportNetTest, PppoeStatusReadOnlyInItsFirst1023Bytes) {
    std::string why;
    ASSERT_TRUE(InstallPppoeStatus(std::string(1023, 'x') + "running", 0, &why)) << why;
    EXPECT_EQ(0, m_client.IsPPPoEEnable());
    ASSERT_TRUE(InstallPppoeStatus(std::string(1016, 'x') + "running", 0, &why)) << why;
    EXPECT_EQ(1, m_client.IsPPPoEEnable());
}

TEST_F(TransportNetTest, AnythingPlantedAtTheStatusPathIsLeftAlone) {
    const char kFile[] = "/tmp/pppoe-status.txt";
    const char kVictim[] = "/tmp/victim.txt";
    const std::string victimText = "precious bytes\n";
    const std::string running = "pppoe-status: Link is up and running on interface ppp0\n";
    std::string why;
    ASSERT_TRUE(InstallPppoeStatus(running, 0, &why)) << why;
    struct Case {
        const char* name;
        // An ASSERT inside one of these lambdas returns from the lambda only. The failure is
        // recorded, but the row carries on.
        std::function<void()> plant;
        mode_t type;  // what must still stand at the path afterwards
    };
    const Case cases[] = {
        {"link to a file", [&] { ASSERT_EQ(0, symlink(kVictim, kFile)); }, S_IFLNK},
        {"link to nowhere", [&] { ASSERT_EQ(0, symlink("/tmp/absent.txt", kFile)); }, S_IFLNK},
        {"second name of a file", [&] { ASSERT_EQ(0, link(kVictim, kFile)); }, S_IFREG},
        // Opened for writing, a pipe without a reader would hold the bind for ever.
        {"named pipe", [&] { ASSERT_EQ(0, mkfifo(kFile, 0600)); }, S_IFIFO},
        {"directory", [&] { ASSERT_EQ(0, mkdir(kFile, 0700)); }, S_IFDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        // Clears whatever the previous row planted. unlink handles links, pipes and files, rmdir
        // the directory; the one that does not fit fails, and its result is ignored on purpose.
        unlink(kFile);
        rmdir(kFile);
        unlink("/tmp/absent.txt");
        // A plain file first, so that the planting is news.
        EXPECT_EQ(1, m_client.IsPPPoEEnable());
        // The plain file has to go first, because symlink, link, mkfifo and mkdir all fail on a
        // name that is already taken.
        unlink(kFile);
        std::ofstream(kVictim, std::ios::trunc) << victimText;
        c.plant();
        Clock::time_point start = Clock::now();
        // The installed command would report a running link, so 0 can only come from refusing the
        // planted object. The second call shows that the refusal lasts and gives the log check
        // below a repeat to catch.
        EXPECT_EQ(0, m_client.IsPPPoEEnable());
        EXPECT_EQ(0, m_client.IsPPPoEEnable());
        EXPECT_LT(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            2000);
        EXPECT_EQ(victimText, ReadFileText(kVictim));
        // Opening the dangling link with creation allowed would have made its target, so the
        // target must still be missing.
        EXPECT_NE(0, access("/tmp/absent.txt", F_OK));
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report the type of the target.
        ASSERT_EQ(0, lstat(kFile, &st));
        EXPECT_EQ(c.type, st.st_mode & S_IFMT);
        // Logged once, not at every bind.
        EXPECT_EQ(1,
                  m_log.CountContaining("pppoe-status.txt is not a plain file", UTILLIB_LOG_WARN))
            << m_log.Dump();
    }
    unlink(kFile);
    rmdir(kFile);
    // A plain file again: the command's output decides, and a later planting is logged anew.
    m_log.Clear();
    EXPECT_EQ(1, m_client.IsPPPoEEnable());
    // Made under another name and then renamed, because rename replaces the plain file in one
    // step, while symlink refuses a name that exists.
    ASSERT_EQ(0, symlink(kVictim, "/tmp/pppoe-status.txt.tmp"));
    ASSERT_EQ(0, rename("/tmp/pppoe-status.txt.tmp", kFile));
    EXPECT_EQ(0, m_client.IsPPPoEEnable());
    EXPECT_EQ(1, m_log.CountContaining("pppoe-status.txt is not a plain file", UTILLIB_LOG_WARN));
}

TEST_F(TransportNetTest, StatusFileIsMadePrivateAndGivenToTheCommandAsItsOutputOnly) {
    const char kFile[] = "/tmp/pppoe-status.txt";
    const char kListing[] = "/tmp/status-fds.txt";
    // Every descriptor of this process is kept from the command, so that the library's own
    // descriptors are all it could be given.
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (struct dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            int fd = atoi(e->d_name);
            // The standard descriptors 0, 1 and 2 are included, so the command gets one of them
            // only if the library sets it up for the child.
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
        closedir(dir);
    }
    // Listed from a subshell, so that no redirection of the script's own shows in the list.
    std::string why;
    // Inside $(...), $$ is still the process ID of the script's own shell, so ls lists that
    // shell's descriptors and not the pipe of the subshell. The listing goes to its own file; only
    // the last line reaches standard output, where its word "running" makes the result 1.
    const std::string script = std::string("fds=$(ls -l /proc/$$/fd)\necho \"$fds\" > ") +
                               kListing + "\necho 'Link is up and running'\n";
    ASSERT_TRUE(InstallPppoeStatusScript(script, &why)) << why;
    // Removed so that the mode checked below is the one the library creates the file with, not one
    // left from before.
    unlink(kFile);
    EXPECT_EQ(1, m_client.IsPPPoEEnable());
    struct stat st;
    ASSERT_EQ(0, stat(kFile, &st));
    // The mask 07777 also covers the set-ID and sticky bits, so none of those may be set either.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("Link is up and running\n", ReadFileText(kFile));
    // The file reaches the command once, as its standard output, and no other descriptor does.
    std::string listing = ReadFileText(kListing);
    size_t count = 0;
    for (size_t at = listing.find(kFile); at != std::string::npos;
         at = listing.find(kFile, at + 1)) {
        ++count;
    }
    EXPECT_EQ(1u, count) << listing;
    // The leading space matters: without it, a line for descriptor 11 would match as well.
    EXPECT_NE(std::string::npos, listing.find(std::string(" 1 -> ") + kFile)) << listing;
}

TEST_F(TransportNetTest, HangingStatusCommandIsKilled) {
    std::string why;
    // The word that means a running link is printed before the hang, so a result of 0 shows that a
    // killed command's output does not count. exec turns the shell itself into the sleeper,
    // leaving no separate child behind when it is killed.
    ASSERT_TRUE(InstallPppoeStatusScript("echo running\nexec sleep 60\n", &why)) << why;
    struct Case {
        const char* name;
        int stopAfterMs;  // the run flag is cleared then; -1: never
        // Bounds on the whole call. The second row must end before 1500 ms, well short of the 2900
        // ms the first row needs at least, so it is the cleared flag that ends it and not the time
        // limit.
        long minMs, maxMs;
    };
    const Case cases[] = {
        {"bounded wait", -1, 2900, 6000},
        {"client stopping", 300, 250, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        m_client.m_bRun = true;
        Clock::time_point start = Clock::now();
        // Runs on another thread so that this one can clear the run flag while the call is still
        // waiting.
        std::future<int> result =
            std::async(std::launch::async, [&] { return m_client.IsPPPoEEnable(); });
        if (c.stopAfterMs >= 0) {
            result.wait_for(std::chrono::milliseconds(c.stopAfterMs));
            m_client.m_bRun = false;
        }
        // The limit only detects a hang. If it fails, the future's destructor still waits for the
        // call to finish before the test returns.
        ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(10)));
        long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(0, result.get());
        EXPECT_GE(ms, c.minMs);
        EXPECT_LT(ms, c.maxMs);
        EXPECT_EQ(1, m_log.CountContaining("pppoe-status killed", UTILLIB_LOG_INFO));
        // Reaped: no child of this process is left, not even a zombie.
        EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
        EXPECT_EQ(ECHILD, errno);
    }
}

TEST_F(TransportNetTest, ReplyInOnePieceAndInSeveral) {
    struct Case {
        const char* name;
        Script script;
        const char* expect;
        // Number of parse-failure entries the exchange must log: 1 in the rows whose first piece
        // lacks the complete header of the final response, 0 in the others.
        int praseEntries;
    };
    const std::string whole = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ngood";
    // The interim response stays in the buffer ahead of the final one. The table keeps c_str()
    // pointers into this string and whole, so both must outlive it.
    const std::string afterInterim = "HTTP/1.1 100 Continue\r\n\r\n" + whole;
    const Case cases[] = {
        {"one piece", Script::Reply(whole), whole.c_str(), 0},
        {"header in two pieces",
         Script::Split({"HTTP/1.0 200 OK\r\nContent-", "Length: 4\r\n\r\ngood"}, 200),
         whole.c_str(), 1},
        // Real servers write the header and the body separately.
        {"body after the header",
         Script::Split({"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n", "good"}, 300),
         whole.c_str(), 0},
        {"body until close", Script::Split({"HTTP/1.0 200 OK\r\n\r\n", "go", "od"}, 200),
         "HTTP/1.0 200 OK\r\n\r\ngood", 0},
        // The chunks are joined and their framing line goes.
        {"chunked body",
         Script::Split(
             {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\ngood\r\n0\r\n\r\n"},
             200),
         "HTTP/1.1 200 OK\r\n\r\ngood", 0},
        {"header lines ending in LF alone",
         Script::Split({"HTTP/1.0 200 OK\nContent-Length: 4\n\n", "good"}, 200),
         "HTTP/1.0 200 OK\nContent-Length: 4\n\ngood", 0},
        // The interim response ends no exchange: the final one is awaited.
        {"interim response first", Script::Split({"HTTP/1.1 100 Continue\r\n\r\n", whole}, 200),
         afterInterim.c_str(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        m_server.SetDefault(c.script);
        char buf[4096] = {0};
        EXPECT_EQ(static_cast<int>(strlen(c.expect)), Exchange(buf, sizeof(buf)));
        EXPECT_STREQ(c.expect, buf);
        EXPECT_EQ(c.praseEntries, m_log.CountContaining("prase http content failed, p_buf "));
        close(m_fd);
        // Marks the socket as closed, so that TearDown does not close the same number a second
        // time after the last row.
        m_fd = -1;
    }
}

TEST_F(TransportNetTest, PeerDrippingItsHeaderIsLoggedOncePerExchange) {
    // A byte every 2 ms for longer than the receive lasts, the header never ended.
    const std::string header = "HTTP/1.0 200 OK\r\nX-Padding: ";
    std::vector<ReplyPiece> drip;
    // Repeats the 28 bytes of header, which never form an empty line. The 800 bytes fit easily
    // into the 4096-byte buffer, so a full buffer cannot be what ends the receive.
    for (int i = 0; i < 800; ++i) drip.push_back({2, std::string(1, header[i % header.size()])});
    m_server.SetDefault(Script::Steps(drip));
    // The second round shows that the limit of one entry starts afresh with each exchange: the log
    // is cleared, and exactly one entry must appear again.
    for (int exchange = 1; exchange <= 2; ++exchange) {
        SCOPED_TRACE(exchange);
        m_log.Clear();
        char buf[4096] = {0};
        EXPECT_EQ(-1, Exchange(buf, sizeof(buf)));
        EXPECT_EQ(1, m_log.CountContaining("prase http content failed, p_buf ")) << m_log.Dump();
        close(m_fd);
        m_fd = -1;
    }
}

// A close inside the header is a failure and the partial text is not returned as a reply. Once the
// header is complete, a close may end the body normally, as in the "body until close" row above.
TEST_F(TransportNetTest, ServerClosingBeforeTheHeaderEndFails) {
    m_server.SetDefault(Script::PartialThenClose("HTTP/1.0 200 OK\r\nX: "));
    char buf[4096] = {0};
    EXPECT_EQ(-1, Exchange(buf, sizeof(buf)));
    EXPECT_EQ(1, m_log.CountContaining("recv errror:", UTILLIB_LOG_INFO));
}

TEST_F(TransportNetTest, SilentServerTimesOutAfterOneWait) {
    m_server.SetDefault(Script::NeverAnswer());
    char buf[4096] = {0};
    Clock::time_point start = Clock::now();
    EXPECT_EQ(-1, Exchange(buf, sizeof(buf)));
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(ms, 2900);
    // The wait lasts about three seconds, so less than 6000 ms leaves no room for a second one.
    EXPECT_LT(ms, 6000);
    EXPECT_EQ(1, m_log.Count("select time out", UTILLIB_LOG_INFO));
}

TEST_F(TransportNetTest, ReceiveNeverWritesPastItsBuffer) {
    m_server.SetDefault(Script::Reply(std::string(500, 'A')).ThenHold());
    char guarded[128];
    memset(guarded, 0x5A, sizeof(guarded));
    // The first 64 bytes are the buffer handed over; the 0x5A bytes behind it are the guard that
    // must stay untouched.
    memset(guarded, 0, 64);
    // The 500 bytes hold no end of a header, so filling the buffer without finding one is an
    // error. At most 63 bytes are stored, and the last stays zero as the terminator.
    EXPECT_EQ(-1, Exchange(guarded, 64));
    EXPECT_EQ('\0', guarded[63]);
    for (size_t i = 64; i < sizeof(guarded); ++i) ASSERT_EQ(0x5A, guarded[i]) << i;
}

TEST_F(TransportNetTest, FullBufferAfterTheHeaderEndsTheReply) {
    m_server.SetDefault(
        Script::Reply("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'b')).ThenHold());
    char buf[4096] = {0};
    // One byte of the 4096 is kept for the terminator. The 19 header bytes leave room for 4076 of
    // the 5000 body bytes, and this cut-off reply counts as a success because its header is
    // complete.
    EXPECT_EQ(4095, Exchange(buf, sizeof(buf)));
}

TEST_F(TransportNetTest, RefusedConnectionSurfacesAsSendError) {
    // With nothing listening on the port, loopback refuses the connection at once.
    m_server.Stop();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    m_fd = fd;
    // Readiness counts as connected; the refusal shows at the first send.
    ASSERT_EQ(1, m_client.ConnectSocket(fd, "members.dyndns.org", 80));
    EXPECT_EQ(-1, m_client.SendData(fd, "x", 1, 1000));
    EXPECT_EQ(1, m_log.Count("send error", UTILLIB_LOG_INFO));
}

TEST_F(TransportNetTest, ConnectGivesUpAfterThreeSeconds) {
    // A listener whose backlog is full leaves further connection requests unanswered.
    const int port = 8081;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listener, 0));
    std::vector<int> fillers;
    // With a backlog of 0 Linux queues a single connection, so three attempts more than fill it.
    // They are non-blocking so that the unanswered ones do not hold up the test.
    for (int i = 0; i < 3; ++i) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
        fillers.push_back(f);
    }
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    Clock::time_point start = Clock::now();
    // Connects on another thread, so that a connect without a time limit becomes a reported
    // failure and not a hanging test.
    std::future<int> connected = std::async(std::launch::async, [&] {
        return m_client.ConnectSocket(m_fd, "members.dyndns.org", port);
    });
    if (connected.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "connect still waiting after 10 s";
        // Refused from now on, so the waiting connect ends.
        close(listener);
        // Keeps the clean-up below from closing the listener twice.
        listener = -1;
    }
    int result = connected.get();
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    for (int f : fillers) close(f);
    if (listener >= 0) close(listener);
    EXPECT_EQ(0, result);
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 6000);
    EXPECT_EQ(1, m_log.CountContaining("fail to connect socket:", UTILLIB_LOG_INFO))
        << m_log.Dump();
}

TEST_F(TransportNetTest, SendGoesOnUnderSignalsWhileThePeerDoesNotRead) {
    // A listener that never accepts: the connection completes in its backlog and nothing is
    // read, so the send blocks once the buffers are full and every signal interrupts it.
    const int port = 8082;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listener, 1));
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(1, m_client.ConnectSocket(m_fd, "members.dyndns.org", port));
    // 16 MiB, meant to exceed what the socket buffers take, so that the send has to block.
    std::vector<char> data(16 << 20, 'x');
    int sent = -2;
    int signals = 0;
    {
        // Aimed at this thread because it is the one that blocks in the send. The block limits the
        // timer's life to that call.
        InterruptingTimer timer(InterruptingTimer::CurrentTid(), 5);
        ASSERT_TRUE(timer.Ok());
        sent = m_client.SendData(m_fd, data.data(), static_cast<int>(data.size()), 1000);
        signals = timer.Count();
    }
    close(listener);
    // Proves that the send really was interrupted many times; without that the checks below would
    // show nothing.
    EXPECT_GT(signals, 10);
    // The time limit ends it with what went out; an interruption is no failure.
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(data.size()));
    EXPECT_EQ(0, m_log.Count("send error")) << m_log.Dump();
}

TEST_F(TransportNetTest, PeerGoneFailsTheSendWithoutSigpipe) {
    // As in an application that leaves SIGPIPE at its default action, which ends the process.
    struct sigaction dflt, saved;
    memset(&dflt, 0, sizeof(dflt));
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    // A write that raised SIGPIPE would now end the whole test process, so reaching the checks at
    // the end is part of the proof.
    ASSERT_EQ(0, sigaction(SIGPIPE, &dflt, &saved));
    m_server.SetDefault(Script::ResetAtOnce());
    int fd = Connect();
    // Waits until the reset has arrived, since a send before that could still succeed. poll
    // reports POLLERR and POLLHUP although only POLLIN is asked for.
    ASSERT_TRUE(WaitFor(
        [&] {
            struct pollfd pfd = {fd, POLLIN, 0};
            return poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLERR | POLLHUP)) != 0;
        },
        5000));
    // The first send reports the reset; the next ones write to a connection that is gone.
    int first = m_client.SendData(fd, "G", 1, 1000);
    // Reporting the reset clears the socket's pending error, so from here on a send fails with
    // EPIPE, the case that raises SIGPIPE unless it is suppressed.
    int second = m_client.SendData(fd, "ET", 2, 1000);
    int third = m_client.SendData(fd, "ET", 2, 1000);
    sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_EQ(-1, first);
    EXPECT_EQ(-1, second);
    EXPECT_EQ(-1, third);
}

TEST_F(TransportNetTest, ConnectLeavesTheSocketBlockingAndSetsStarted) {
    // A different status is set first, so that STARTED below can only come from the connect.
    m_client.UpdateDdnsStatus(DDNS_STATUS_FAIL);
    int fd = Connect();
    EXPECT_EQ(DDNS_STATUS_STARTED, m_client.GetConnectStatus());
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
}

TEST_F(TransportNetTest, UnresolvableNameFailsAtConnect) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    m_fd = fd;
    // The .invalid domain is reserved and never resolves. The result is 0, as for a connect that
    // times out, whereas a refused connection gives 1.
    EXPECT_EQ(0, m_client.ConnectSocket(fd, "no-such-host.invalid", 80));
    // The status is STARTED although the connect failed, so it does not tell whether a connection
    // exists.
    EXPECT_EQ(DDNS_STATUS_STARTED, m_client.GetConnectStatus());
    EXPECT_EQ(1, m_log.Count("GetIpAddr no-such-host.invalid failed", UTILLIB_LOG_INFO));
}

TEST_F(TransportNetTest, SendHonoursTheRunFlagAndTheDescriptor) {
    int fd = Connect();
    // Cleared only after Connect. The socket is good, so the 0 that follows comes from the flag
    // alone.
    m_client.m_bRun = false;
    EXPECT_EQ(0, m_client.SendData(fd, "GET", 3, 1000));
    // The flag is still cleared, yet the result is -1 and not 0: a bad descriptor takes precedence
    // over a stopped client.
    EXPECT_EQ(-1, m_client.SendData(-1, "GET", 3, 1000));
    EXPECT_EQ(-1, m_client.RecvData(-1, nullptr, 0));
    // The two calls with -1 together leave a single entry of this text.
    EXPECT_EQ(1, m_log.Count("socket_id error -1", UTILLIB_LOG_ERROR));
}

}  // namespace
