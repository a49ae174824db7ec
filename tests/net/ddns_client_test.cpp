// SPDX-License-Identifier: Apache-2.0
// ddns-client as a program: run against the fake servers of the test namespace, checked by its
// exit code, its status lines, its log entries and what the servers received.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client_fixture.h"
#include "client_options.h"
#include "dyndns_cases.h"
#include "fake_server.h"
#include "gravon_common.h"
#include "library_copy.h"
#include "netns.h"
#include "pindro_ddns.h"
#include "provider_table.h"
#include "reply_cases.h"
#include "test_custom.h"
#include "test_text.h"
#include "wait_for.h"

namespace {

#ifndef DDNS_CLIENT_PATH
#error "DDNS_CLIENT_PATH names the ddns-client binary under test"
#endif

using Clock = std::chrono::steady_clock;

// Starts the client as a child process and compares what it prints and sends with what each test
// set up on the servers. Tests of a single run go through RunClient, which waits for the exit and
// hands back a RunResult; tests that send signals or change files or links keep a ClientProcess,
// wait for a complete cycle line and only then take the next step. That order matters, since a
// step taken in the middle of a cycle would blur which cycle it caused. The servers keep their
// recorded requests for a whole test, so loops over cases clear them before counting or indexing.
long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A newline ends a line here rather than separating two, so "a\nb\n" and "a\nb" both give two
// lines and empty text gives none. A blank line in between is kept as an empty string: "a\n\nb"
// gives three. The tests lean on this when they demand an exact number of lines, because a stray
// blank line then counts as output.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline, as when output is read while the client is still
        // writing. Its end is then the text's end, and the step past it puts `at` beyond the size,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// One run of the client with its standard output and error captured through pipes.
class ClientProcess : public ChildProcess {
public:
    // See ChildProcess::Start for `stop_signals_blocked`.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               int stdin_fd = -1, bool stop_signals_blocked = false) {
        return ChildProcess::Start(DDNS_CLIENT_PATH, args, env, stdin_fd, stop_signals_blocked);
    }

    // The whole line of a first cycle that updated. Its status line comes first, but a signal
    // sent on seeing that could still come before the cycle is counted.
    bool WaitForFirstUpdate(const std::string& provider, int timeout_ms) {
        // The blanks on both sides tie the provider's name to the result that follows it, so a
        // status line such as "noip SUCCESS" does not match. The mark fits the text form of a
        // cycle line; a client started with --json needs a condition of its own.
        const std::string mark = " " + provider + " UPDATED ";
        return WaitForOutput(
            [&] {
                // Output arrives in pieces, so the mark alone does not prove that the line is
                // complete. The newline is searched from the mark on, because those of the status
                // lines before it would satisfy a search from the start.
                const size_t at = out.find(mark);
                return at != std::string::npos && out.find('\n', at) != std::string::npos;
            },
            timeout_ms);
    }
};

// An exit code of -1 stands for a run that gave no exit code: no pipe, no start or no exit in
// time, with the reason in `err`. The tests expect 0, 1 or 2, so such a run fails their first
// check, and those that print `err` there show why.
struct RunResult {
    int exit_code;
    std::string out;
    std::string err;
};

// Runs the client to its end (at most `timeout_ms`), with `input` on its standard input.
RunResult RunClient(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                    const std::string* input = nullptr, int timeout_ms = 40000) {
    ClientProcess p;
    int in = -1;
    // A null `input` leaves the descriptor at -1, so that the start supplies standard input
    // itself.
    if (input != nullptr) {
        int fds[2];
        // Close-on-exec keeps the pipe's write end out of the child. A child that inherited it
        // would hold its own input open and could wait without end for more.
        if (pipe2(fds, O_CLOEXEC) != 0) return {-1, "", "pipe failed"};
        // Small enough for the pipe's buffer, so writing before the start cannot block.
        EXPECT_EQ(static_cast<ssize_t>(input->size()), write(fds[1], input->data(), input->size()));
        // With the write end closed before the start, the client reads exactly the given bytes and
        // then the end of its input.
        close(fds[1]);
        in = fds[0];
    }
    bool started = p.Start(args, env, in);
    // The test's copy of the read end is of no more use once the child has been started, and it is
    // closed on a failed start too, so that runs in a loop do not use up descriptors.
    if (in >= 0) close(in);
    if (!started) return {-1, "", "spawn failed"};
    // A run that outlasts its limit still returns what it printed so far, with a note added to the
    // error text, so the failure message shows how far the client came.
    if (!p.WaitExit(timeout_ms)) return {-1, p.out, p.err + "\n(no exit in time)"};
    return {p.ExitCode(), p.out, p.err};
}

// Replaces the whole content, which is how the reload tests change or empty a password file under
// a running client. Binary mode writes carriage returns, control characters and NUL bytes as they
// are given; the tests of unusual passwords depend on those exact bytes.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

// "2025-05-01T10:00:00Z noip SUCCESS"
testing::AssertionResult IsStatusLine(const std::string& line, const std::string& provider,
                                      const std::string& status) {
    // Static, so the expression is compiled once and not for each line. The status is letters
    // alone and has to end the line, so a cycle line, which goes on after its result, cannot pass
    // as a status line.
    static const std::regex kForm("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ([^ ]+) ([A-Z]+)");
    std::smatch m;
    // A line of the wrong form and a line with the wrong content fail with different messages,
    // which tells a changed format from a changed result.
    if (!std::regex_match(line, m, kForm)) {
        return testing::AssertionFailure() << "not a status line: '" << line << "'";
    }
    if (m[1] != provider || m[2] != status) {
        return testing::AssertionFailure()
               << "'" << line << "' is not " << provider << " " << status;
    }
    return testing::AssertionSuccess();
}

// "2025-05-01T10:00:00Z noip UPDATED 203.0.113.7 "good 203.0.113.7" next 2025-05-01T10:10:00Z"
// (or "next -" when no cycle is planned)
testing::AssertionResult IsCycleLine(const std::string& line, const std::string& provider,
                                     const std::string& result, const std::string& address,
                                     const std::string& quotedReply) {
    // The result may hold an underscore, as NO_ADDRESS does. The address is a single word followed
    // directly by the quoted reply, so the lines of --ipv6, which carry two addresses, do not fit
    // and their test compares text instead. The greedy match of the reply runs to the last quote
    // before "next", which lets a reply contain quotes itself.
    static const std::regex kForm(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ([^ ]+) ([A-Z_]+) ([^ ]+) (\".*\") next "
        "(-|\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)");
    std::smatch m;
    if (!std::regex_match(line, m, kForm)) {
        return testing::AssertionFailure() << "not a cycle line: '" << line << "'";
    }
    // `quotedReply` is compared with its quotes, so an empty reply is passed as two quote
    // characters. The time after "next" is checked for its form but not for its value, which
    // changes from run to run.
    if (m[1] != provider || m[2] != result || m[3] != address || m[4] != quotedReply) {
        return testing::AssertionFailure() << "'" << line << "' is not " << provider << " "
                                           << result << " " << address << " " << quotedReply;
    }
    return testing::AssertionSuccess();
}

// Level of a log entry line "TIMESTAMP LEVEL file:line func: text", or "" for other lines.
std::string LogLevelOf(const std::string& line) {
    // The level is captured only if the whole line has the form of an entry, down to the source
    // name, its line number and the function. The empty result for other lines is what lets a
    // caller prove that standard error holds nothing but log entries.
    static const std::regex kForm(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (ERROR|WARN|INFO|DEBUG|ASSERT) "
        "[a-z_0-9]+:\\d+ [A-Za-z_0-9]+: .*");
    std::smatch m;
    return std::regex_match(line, m, kForm) ? std::string(m[1]) : std::string();
}

// The secrets of an account, none of which may appear in any output.
std::vector<std::string> Secrets(const std::string& user, const std::string& password) {
    // Besides the password itself, its Basic credentials are searched for, with and without the
    // user name, since base64 is no disguise. The first 12 characters of a credential catch a
    // shortened one: they encode 9 bytes, so for "alice:" they already cover the first three
    // characters of the password.
    std::vector<std::string> out = {password, BasicCredential(user, password),
                                    BasicCredential("", password),
                                    BasicCredential(user, password).substr(0, 12)};
    // The password digests the Pindro and Gravon clients send.
    PindroDdns pindro;
    // The qualified call runs the base class's Start itself and not an override. It comes first
    // because the digest on the next line is made from the password member.
    pindro.BaseDdns::Start(60, user.c_str(), password.c_str(), "cam.example.org");
    pindro.update_pindro_pwd(pindro.m_szPassword, static_cast<int>(strlen(pindro.m_szPassword)));
    // An empty string must not enter the list: a search for it succeeds at position 0 of every
    // text, so ExpectNoSecret would fail on clean output.
    if (pindro.m_szPwdDigest[0] != '\0') out.push_back(pindro.m_szPwdDigest);
    char gravon[64] = {0};
    GravonPassDigest(password.c_str(), gravon);
    out.push_back(gravon);
    return out;
}

// Uses expectations that let the test go on, so one run reports every secret found and on which
// stream. Each secret passed in has to be non-empty, since the empty string is found in any text.
void ExpectNoSecret(const RunResult& r, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        EXPECT_EQ(std::string::npos, r.out.find(s)) << "'" << s << "' on stdout:\n" << r.out;
        EXPECT_EQ(std::string::npos, r.err.find(s)) << "'" << s << "' on stderr:\n" << r.err;
    }
}

// Adds to the common client fixture the UDP server that plays Velko and a PPPoE status command
// that reports a link that is down. Tests over all providers can therefore treat the HTTP and the
// UDP provider alike, through Answer and ProviderContacts.
class DdnsClientTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // A fatal failure or a skip in the base's SetUp returns from that function alone, and this
        // one would carry on. Without the check it would start a server in a setting that was not
        // made ready.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(m_udp.Start(&why)) << why;
        // A device whose PPPoE link is down: sockets bind to the default interface.
        ASSERT_TRUE(InstallPppoeStatus("pppoe-status: Link is down\n", 1, &why)) << why;
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the UDP server stops while what the base fixture
        // provides is still there.
        m_udp.Stop();
        ClientTest::TearDown();
    }

    // Every provider server answers `reply`; Velko answers with `rcode`.
    void Answer(const std::string& reply, int rcode) {
        // Both servers get their answer together, because a test that runs for each provider row
        // does not ask which of them the row will contact. For example Answer("badauth", 5) is a
        // refusal by text over HTTP and by code over UDP.
        m_server.SetDefault(Script::Reply(HttpReply("200 OK", reply)));
        m_udp.SetAnswers({UdpAnswer{VelkoReply(rcode)}});
    }

    // The sum counts a contact whichever protocol the provider uses, so a caller need not tell
    // Velko from the others.
    size_t ProviderContacts() { return ProviderRequests().size() + m_udp.DatagramCount(); }

    // Requests to the provider's server only; the echo services' do not count.
    bool WaitForProviderRequests(size_t n, int timeout_ms) {
        // Waits for at least `n`, so a request too many does not turn into a timeout. Callers for
        // whom a surplus matters check the exact number afterwards.
        return WaitFor([&] { return ProviderRequests().size() >= n; }, timeout_ms);
    }

    FakeUdpServer m_udp{5309};
};

// Joins the fixture with googletest's parameter interface, so that GetParam yields one row of the
// provider table per test.
class ClientProviderTest : public DdnsClientTest,
                           public testing::WithParamInterface<ProviderRow> {};

// The row decides which arguments are needed, while `provider` is how it is named on the command
// line: the caller passes the name once and the type code once. The password is left out because
// each caller supplies it from another source.
std::vector<std::string> AccountArgs(const ProviderRow& p, const std::string& provider) {
    std::vector<std::string> args = {"--provider", provider, "--user", "alice"};
    if (NeedsHostName(p)) {
        args.push_back("--host");
        args.push_back("cam.example.org");
    }
    // The custom provider has no built-in server and path, and the client refuses to start without
    // them, so its row gets them here.
    if (p.type == DDNS_TYPE_CUSTOM) {
        const std::vector<std::string> custom = TestCustomArgs();
        args.insert(args.end(), custom.begin(), custom.end());
    }
    return args;
}

// Two runs for each provider, one accepted and one refused. Between them they also cover both ways
// to name a provider and two password sources. Both log at debug level, the most talkative one, so
// the search for secrets has the most text to go through.
TEST_P(ClientProviderTest, OnceReportsTheFirstResultByExitCodeAndStatusLines) {
    const ProviderRow& p = GetParam();
    // The provider's name makes the password distinctive, for example "Pw-noip-x9Q", so a hit in
    // the output cannot be chance. The client takes at most 31 characters and 7 are used here,
    // which leaves 24 for the longest name in the table.
    const std::string password = std::string("Pw-") + p.name + "-x9Q";
    ASSERT_TRUE(WriteFile("/tmp/pass", password + "\n"));

    // Success, by name, password from a file.
    Answer("good 203.0.113.7", 0);
    std::vector<std::string> args = AccountArgs(p, p.name);
    args.insert(args.end(), {"--password-file", "/tmp/pass", "--once", "--log-level", "debug"});
    RunResult good = RunClient(args);
    EXPECT_EQ(0, good.exit_code) << good.err;
    std::vector<std::string> lines = SplitLines(good.out);
    // An assertion and not an expectation, since the lines below index the list and would read
    // past its end if fewer had come.
    ASSERT_EQ(3u, lines.size()) << good.out;
    EXPECT_TRUE(IsStatusLine(lines[0], p.name, "STARTED"));
    EXPECT_TRUE(IsStatusLine(lines[1], p.name, "SUCCESS"));
    // Velko's datagram carries no text; the others' reply is the HTTP body.
    const bool velko = p.type == DDNS_TYPE_VELKO;
    // Some providers send no address of their own accord; their cycle line has "-" in its place.
    // The others show the address that the echo service gave.
    const std::string address = p.carriesAddress ? kEchoAddress : "-";
    EXPECT_TRUE(
        IsCycleLine(lines[2], p.name, "UPDATED", address, velko ? "\"\"" : "\"good 203.0.113.7\""));
    // Shows that the reported result rests on an exchange with the provider. The exact number is
    // left open, as it is not the same question for each provider.
    EXPECT_GE(ProviderContacts(), 1u);
    ExpectNoSecret(good, Secrets("alice", password));

    // Refusal, by type code, password from the environment.
    m_server.ClearRequests();
    // Both records are emptied, so that the contact counted at the end belongs to the refused run
    // and not to the accepted one before it.
    m_udp.ClearDatagrams();
    Answer("badauth", 5);
    // Given by its type code, the provider still appears by name in the output, as the checks
    // below demand.
    args = AccountArgs(p, std::to_string(p.type));
    args.insert(args.end(), {"--password-env", "DDNS_TEST_PASS", "--once", "--log-level", "debug"});
    RunResult bad = RunClient(args, {"DDNS_TEST_PASS=" + password});
    EXPECT_EQ(1, bad.exit_code) << bad.err;
    lines = SplitLines(bad.out);
    ASSERT_EQ(3u, lines.size()) << bad.out;
    EXPECT_TRUE(IsStatusLine(lines[0], p.name, "STARTED"));
    EXPECT_TRUE(IsStatusLine(lines[1], p.name, "FAIL"));
    // A refusal does not hide what was sent: the address found before the update stands in the
    // line together with the result AUTH and the server's words.
    EXPECT_TRUE(IsCycleLine(lines[2], p.name, "AUTH", address, velko ? "\"\"" : "\"badauth\""));
    EXPECT_GE(ProviderContacts(), 1u);
    ExpectNoSecret(bad, Secrets("alice", password));
}

INSTANTIATE_TEST_SUITE_P(AllProviders, ClientProviderTest, testing::ValuesIn(kProviderRows),
                         [](const testing::TestParamInfo<ProviderRow>& info) {
                             // Googletest allows letters, digits and underscores in a parameter's
                             // test name, while provider names can hold a hyphen, as easy-gravon
                             // does. They therefore pass through a function that forms the name.
                             return ProviderTestName(info.param);
                         });

// SIGTERM and SIGINT have to end the client in the same way: quickly, with exit code 0 and without
// another cycle or line of output.
TEST_F(DdnsClientTest, StopSignalDuringTheWaitEndsCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        ClientProcess p;
        ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                             "--interval", "600", "--password-env", "DDNS_TEST_PASS"},
                            {"DDNS_TEST_PASS=s3cret"}));
        // The signal may follow only after the first cycle is complete. Sent earlier it would stop
        // the client inside the cycle, and the three lines and the one request checked below would
        // not be certain.
        ASSERT_TRUE(p.WaitForFirstUpdate("noip", 15000)) << p.out << p.err;
        // Now in the interval wait.
        Clock::time_point sent = Clock::now();
        p.Signal(sig);
        // Waits longer than the 3 seconds allowed below, so a stop that is merely slow is reported
        // with its duration instead of as a client that did not end.
        ASSERT_TRUE(p.WaitExit(10000)) << "still running after the signal";
        long ms = MsSince(sent);
        EXPECT_EQ(0, p.ExitCode()) << p.err;
        // Three seconds against an interval of 600 prove that the signal interrupted the wait and
        // that the client did not sleep to its end.
        EXPECT_LT(ms, 3000) << "stop took " << ms << " ms";
        std::vector<std::string> lines = SplitLines(p.out);
        ASSERT_EQ(3u, lines.size()) << p.out;
        EXPECT_TRUE(IsStatusLine(lines[1], "noip", "SUCCESS"));
        EXPECT_TRUE(IsCycleLine(lines[2], "noip", "UPDATED", kEchoAddress, "\"good 203.0.113.7\""));
        EXPECT_EQ(1u, ProviderRequests().size());
        // The next signal's turn starts a new client and again expects exactly one request.
        m_server.ClearRequests();
    }
}

// Each case must fail on its arguments alone, before a password is asked for and before any
// contact with a server. The output is the same for all: one line with the reason, one with the
// hint, and nothing on standard output.
TEST_F(DdnsClientTest, BadArgumentsExitTwoWithOneLineAndTheHint) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // A complete account. Appending one bad option to it makes that option the sole reason for the
    // refusal; without the user or host, the message could be about those instead.
    const std::string account[] = {"--provider", "noip", "--user", "alice", "--host", "h.example"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args(std::begin(account), std::end(account));
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Limits are tested at the first value beyond them: 59 seconds for a minimum of 60, ports 0
    // and 65536 around the range 1 to 65535, and texts of 32, 384 and 128 characters where 31, 383
    // and 127 fit. Whoever changes a limit has to change both the value and the message here.
    const Case cases[] = {
        {"no provider", {"--user", "alice", "--host", "h"}, "--provider is required"},
        {"unknown name", {"--provider", "bogus"}, "unknown provider 'bogus'"},
        {"unknown code", {"--provider", "13"}, "unknown provider '13'"},
        {"unknown option", with({"--frobnicate"}), "unknown option '--frobnicate'"},
        {"missing value", {"--provider", "noip", "--user"}, "option '--user' wants an argument"},
        {"interval not a number", with({"--interval", "10s"}), "--interval wants a whole number"},
        {"negative interval", with({"--interval", "-1"}), "--interval wants a whole number"},
        {"interval 0", with({"--interval", "0"}), "--interval must be at least 60 seconds"},
        {"interval 59", with({"--interval", "59"}), "--interval must be at least 60 seconds"},
        {"timeout without once", with({"--timeout", "5"}), "--timeout applies only with --once"},
        {"log level", with({"--log-level", "loud"}), "unknown log level 'loud'"},
        {"no host", {"--provider", "noip", "--user", "alice"}, "--host is required"},
        {"two password sources", with({"--password-file", "/tmp/p", "--password-env", "P"}),
         "not both"},
        {"stray argument", with({"stray"}), "unexpected argument 'stray'"},
        {"user too long",
         {"--provider", "noip", "--user", std::string(32, 'u'), "--host", "h"},
         "at most 31 fit"},
        {"no user", {"--provider", "noip", "--host", "h"}, "--user is required for provider noip"},
        {"control character in the host",
         {"--provider", "noip", "--user", "alice", "--host", "h\r\nX: y"},
         "the host name holds a control character"},
        {"control character in the user",
         {"--provider", "noip", "--user", "al\tice", "--host", "h"},
         "the user name holds a control character"},
        {"refresh without on-change", with({"--every-interval", "--refresh", "60"}),
         "--refresh applies only with --on-change"},
        {"retry without backoff", with({"--every-interval", "--on-change", "--retry", "5"}),
         "--retry applies only with --backoff"},
        {"ca-file without tls", with({"--ca-file", "/etc/ssl/x.pem"}),
         "--ca-file applies only with --tls"},
        {"negative retry", with({"--retry", "-1"}), "--retry wants a whole number"},
        {"server without custom", with({"--server", "a.example"}),
         "--server applies only with --provider custom"},
        {"path without custom", with({"--path", "/"}),
         "--path applies only with --provider custom"},
        {"port without custom", with({"--port", "8080"}),
         "--port applies only with --provider custom"},
        {"basic-auth without custom", with({"--basic-auth"}),
         "--basic-auth applies only with --provider custom"},
        {"custom without server",
         {"--provider", "custom", "--host", "h", "--path", "/"},
         "--server is required for provider custom"},
        {"custom without path",
         {"--provider", "custom", "--host", "h", "--server", "a.example"},
         "--path is required for provider custom"},
        {"custom without host",
         {"--provider", "custom", "--server", "a.example", "--path", "/u?h=%h"},
         "--host is required for provider custom"},
        {"basic-auth without user",
         {"--provider", "custom", "--host", "h", "--server", "a", "--path", "/", "--basic-auth"},
         "--basic-auth wants a --user"},
        {"port 0",
         {"--provider", "custom", "--host", "h", "--server", "a", "--path", "/", "--port", "0"},
         "--port wants a port number from 1 to 65535, not '0'"},
        {"port beyond 65535",
         {"--provider", "custom", "--host", "h", "--server", "a", "--path", "/", "--port", "65536"},
         "--port wants a port number from 1 to 65535, not '65536'"},
        {"control character in the path",
         {"--provider", "custom", "--host", "h", "--server", "a", "--path", "/u\r\nX: 1"},
         "the path holds a control character"},
        {"path too long",
         {"--provider", "custom", "--host", "h", "--server", "a", "--path", std::string(384, '/')},
         "the path has 384 characters; at most 383 fit"},
        {"server too long",
         {"--provider", "custom", "--host", "h", "--server", std::string(128, 's'), "--path", "/"},
         "the server has 128 characters; at most 127 fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No password is supplied in these runs. Were the arguments judged after reading it, the
        // message would be about an empty password and not the one expected.
        RunResult r = RunClient(c.args);
        EXPECT_EQ(2, r.exit_code);
        EXPECT_EQ("", r.out);
        std::vector<std::string> lines = SplitLines(r.err);
        ASSERT_EQ(2u, lines.size()) << r.err;
        // Position 0 means that the program's name begins the line; a missing prefix gives npos
        // and fails as well.
        EXPECT_EQ(0u, lines[0].find("ddns-client: ")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(c.message)) << lines[0];
        EXPECT_EQ("Try 'ddns-client --help' for more information.", lines[1]);
    }
    // Checked once after the loop, which is enough because nothing clears the record in between: a
    // single request from any case would show.
    EXPECT_EQ(0u, m_server.RequestCount());
}

// What only the library can judge (the server's name, the placeholders) it refuses with its
// reason in the log; the client then stops with exit code 2 before anything is sent.
TEST_F(DdnsClientTest, ACustomServerOrPathTheLibraryRefusesIsExitCodeTwoWithItsReason) {
    // A usable password rules out the other reason for exit code 2, so the refusal can only be
    // about the server or the path.
    ASSERT_TRUE(WriteFile("/tmp/pass", "t0ken\n"));
    struct Case {
        const char* name;
        const char* server;
        const char* path;
        const char* reason;
    };
    // The percent sign begins a placeholder in a path, so "%20" is refused just like "%x": a
    // caller cannot pass text that is already escaped. The IPv6 address is a valid address but not
    // a host name, and is refused for that.
    const Case cases[] = {
        {"not a host name", "my_server.example", "/u?h=%h", "the server is not a host name"},
        {"an IPv6 address", "2001:db8::1", "/u?h=%h", "the server is not a host name"},
        {"a relative path", "a.example", "u?h=%h", "the path does not begin with '/'"},
        {"a blank in the path", "a.example", "/u?h=%h HTTP/1.1", "only printable ASCII"},
        {"an unknown placeholder", "a.example", "/u?h=%x", "unknown placeholder"},
        {"an escape written as is", "a.example", "/u?h=%h&x=%20", "unknown placeholder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r =
            RunClient({"--provider", "custom", "--host", "cam.example.org", "--server", c.server,
                       "--path", c.path, "--password-file", "/tmp/pass", "--once"});
        EXPECT_EQ(2, r.exit_code) << r.err;
        // Not even a STARTED line appears, since the refusal comes before the client begins to
        // run.
        EXPECT_EQ("", r.out);
        // Two reports are expected on standard error: the library's own log entry, recognised by
        // its level and source name and holding the detailed reason, and below it the program's
        // line that points to the log.
        EXPECT_NE(std::string::npos, r.err.find(std::string("WARN ddns_manager:"))) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("ddns-client: the library refused the custom provider's --server "
                             "or --path (see the log)"))
            << r.err;
    }
    EXPECT_EQ(0u, m_server.RequestCount());
}

// Problems with the password have exit code 2 like bad arguments, but without the hint to --help,
// since the command line itself was in order. The message names the source, so a user knows which
// file or variable to look at.
TEST_F(DdnsClientTest, AccountProblemsAreToldInWords) {
    // Two different kinds of empty: a file without any bytes, and one whose first line is blank.
    // The second line of the latter holds a password that must not be used, because the first line
    // counts even when it is empty.
    ASSERT_TRUE(WriteFile("/tmp/pass-empty", ""));
    ASSERT_TRUE(WriteFile("/tmp/pass-blank-line", "\nPw-Second-Line\n"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* message;
        std::string input = {};  // standard input; /dev/null when empty
    };
    const Case cases[] = {
        {"unreadable password file",
         {"--password-file", "/tmp/no-such-file"},
         {},
         "cannot read the password file '/tmp/no-such-file': No such file or directory"},
        {"password directory", {"--password-file", "/tmp"}, {}, "cannot read the password file"},
        {"unset variable",
         {"--password-env", "DDNS_TEST_UNSET"},
         {},
         "the environment variable 'DDNS_TEST_UNSET' named by --password-env is not set"},
        {"empty password file",
         {"--password-file", "/tmp/pass-empty"},
         {},
         "the password from the password file '/tmp/pass-empty' is empty"},
        {"empty first line",
         {"--password-file", "/tmp/pass-blank-line"},
         {},
         "the password from the password file '/tmp/pass-blank-line' is empty"},
        {"empty variable",
         {"--password-env", "DDNS_TEST_PASS"},
         {"DDNS_TEST_PASS="},
         "the password from the environment variable 'DDNS_TEST_PASS' named by --password-env "
         "is empty"},
        {"standard input at its end", {}, {}, "the password from standard input is empty"},
        {"empty line on standard input",
         {},
         {},
         "the password from standard input is empty",
         "\nPw-Second-Line\n"},
        {"password too long",
         {"--password-env", "DDNS_TEST_PASS"},
         {"DDNS_TEST_PASS=" + std::string(32, 'p')},
         "the password has 32 characters; at most 31 fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--provider", "noip", "--user", "alice",
                                         "--host",     "h",    "--once"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // An empty `input` is passed as null, which gives the client a standard input that is at
        // its end at once.
        RunResult r = RunClient(args, c.env, c.input.empty() ? nullptr : &c.input);
        EXPECT_EQ(2, r.exit_code);
        EXPECT_EQ("", r.out);
        // Cuts the error text right after the message and compares it with prefix and message, so
        // the message has to follow the prefix directly while anything may come after it, such as
        // the system's reason for the directory. If the message is missing, npos plus its length
        // wraps round to that length less one; the cut is then shorter than the expected text and
        // the comparison fails.
        EXPECT_EQ(std::string("ddns-client: ") + c.message,
                  r.err.substr(0, r.err.find(c.message) + strlen(c.message)))
            << r.err;
        // The reason stands alone on one line, which also shows that no log entry or prompt was
        // written besides.
        EXPECT_EQ(1u, SplitLines(r.err).size()) << r.err;
    }
    EXPECT_EQ(0u, m_server.RequestCount());
}

// Follows a password from each source to the request that carries it. The request proves that it
// was read exactly, and the output must not contain it in any of its forms.
TEST_F(DdnsClientTest, PasswordSourcesReachTheServerAndNoOutput) {
    struct Case {
        const char* name;
        const char* provider;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string input;
        std::string password;
    };
    // One file ends its first line with a carriage return and newline and has a second line; the
    // other has no line end at all. In both cases the password is the bare text of the first line.
    ASSERT_TRUE(WriteFile("/tmp/pass-crlf", "Pw-File-7731\r\nsecond line\n"));
    ASSERT_TRUE(WriteFile("/tmp/pass-bare", "Pw-Bare-2208"));
    const Case cases[] = {
        {"file, first line only",
         "noip",
         {"--password-file", "/tmp/pass-crlf"},
         {},
         "",
         "Pw-File-7731"},
        {"file without line end",
         "noip",
         {"--password-file", "/tmp/pass-bare"},
         {},
         "",
         "Pw-Bare-2208"},
        {"environment",
         "tirvo",
         {"--password-env", "DDNS_TEST_PASS"},
         {"DDNS_TEST_PASS=Pw-Env-5512"},
         "",
         "Pw-Env-5512"},
        {"standard input", "noip", {}, {}, "Pw-Stdin-1290\n", "Pw-Stdin-1290"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the record with this case's request alone, so that index 0 below is the right
        // one.
        m_server.ClearRequests();
        std::vector<std::string> args = {"--provider", c.provider, "--user",      "alice", "--host",
                                         "h.example",  "--once",   "--log-level", "debug"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunClient(args, c.env, c.input.empty() ? nullptr : &c.input);
        EXPECT_EQ(0, r.exit_code) << r.err;
        std::vector<std::string> requests = ProviderRequests();
        ASSERT_EQ(1u, requests.size());
        // Tirvo takes the password in the request line, noip in a Basic header. The closing blank
        // or line end is part of the searched text, so a password with something left behind it,
        // such as the carriage return of the file, would not match.
        std::string carried = std::string(c.provider) == "tirvo"
                                  ? "&password=" + c.password + " "
                                  : "Basic " + BasicCredential("alice", c.password) + "\r\n";
        EXPECT_NE(std::string::npos, requests[0].find(carried)) << requests[0];
        ExpectNoSecret(r, Secrets("alice", c.password));
    }
}

// Plays the user at a terminal through a pseudo-terminal: the client gets the slave side as its
// standard input, and the test types on the master side and later reads there what a screen would
// have shown.
TEST_F(DdnsClientTest, PasswordFromTerminalIsNotEchoed) {
    // O_NOCTTY keeps the test process from taking the new terminal as its controlling one.
    // Close-on-exec keeps the master out of the client, which is to see just the slave.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // Access has to be granted and the pair unlocked before the slave can be opened.
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    const std::string password = "Pw-Tty-4411";
    {
        ClientProcess p;
        ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "h.example",
                             "--once", "--log-level", "debug"},
                            {}, slave));
        // The prompt comes once echo is off.
        ASSERT_TRUE(
            p.WaitForOutput([&] { return p.err.find("Password: ") != std::string::npos; }, 10000))
            << p.err;
        // The newline is needed: a terminal in line mode hands over its input when the line is
        // complete. Typing waits for the prompt because characters sent earlier would be echoed
        // and found on the master below.
        std::string line = password + "\n";
        ASSERT_EQ(static_cast<ssize_t>(line.size()), write(master, line.data(), line.size()));
        ASSERT_TRUE(p.WaitExit(30000));
        EXPECT_EQ(0, p.ExitCode()) << p.err;
        EXPECT_EQ(std::string::npos, p.out.find(password));
        EXPECT_EQ(std::string::npos, p.err.find(password));
    }
    // Closed after the client's block has ended, so no side of the test still holds the slave when
    // the master is read.
    close(slave);
    // What the terminal showed: at most the line end, never the password.
    fcntl(master, F_SETFL, O_NONBLOCK);
    // Collects all that the terminal put out. On a non-blocking master the read returns -1 when
    // nothing is left, which ends the loop; a blocking one could wait here for output that does
    // not come.
    std::string shown;
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof(buf))) > 0) shown.append(buf, static_cast<size_t>(n));
    close(master);
    // Searches for the beginning of the password, so that an echo of just its first characters is
    // noticed too.
    EXPECT_EQ(std::string::npos, shown.find("Pw-Tty")) << shown;
    std::vector<std::string> requests = ProviderRequests();
    ASSERT_EQ(1u, requests.size());
    // The other half of the proof: the typed password did arrive and was used, so its absence from
    // the screen does not come from its having been lost.
    EXPECT_NE(std::string::npos, requests[0].find(BasicCredential("alice", password)));
}

// Checks the filter from both sides: nothing above the chosen detail may appear, and at the two
// talkative levels an entry of that level has to be there. Without the second part a client that
// logged nothing would pass.
TEST_F(DdnsClientTest, LogLevelFiltersTheEntriesOnStandardError) {
    struct Case {
        const char* level;
        std::vector<std::string> allowed;
        const char* expected;  // an entry that must be there, or null
    };
    // The lists grow from level to level, and ASSERT is allowed throughout. For "error" and "warn"
    // no entry is demanded, because a successful run may have nothing to say at those levels.
    const Case cases[] = {
        {"error", {"ERROR", "ASSERT"}, nullptr},
        {"warn", {"ERROR", "ASSERT", "WARN"}, nullptr},
        {"info", {"ERROR", "ASSERT", "WARN", "INFO"}, "INFO"},
        {"debug", {"ERROR", "ASSERT", "WARN", "INFO", "DEBUG"}, "DEBUG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        RunResult r =
            RunClient({"--provider", "noip", "--user", "alice", "--host", "h.example", "--once",
                       "--password-env", "DDNS_TEST_PASS", "--log-level", c.level},
                      {"DDNS_TEST_PASS=s3cret"});
        EXPECT_EQ(0, r.exit_code) << r.err;
        bool seen = false;
        for (const std::string& line : SplitLines(r.err)) {
            std::string level = LogLevelOf(line);
            // Each line on standard error has to be an entry. This holds because the password
            // comes from the environment and so no prompt is written.
            ASSERT_NE("", level) << "not a log entry: " << line;
            EXPECT_NE(c.allowed.end(), std::find(c.allowed.begin(), c.allowed.end(), level))
                << line;
            if (c.expected != nullptr && level == c.expected) seen = true;
        }
        if (c.expected != nullptr) {
            EXPECT_TRUE(seen) << r.err;
        }
        // The searched text holds backslashes and letters, not real line ends. Written raw, a
        // request would spread over several lines, and these would fail the form check above.
        if (std::string(c.level) == "debug") {
            // A request's line ends stay inside its one entry, written as escapes.
            EXPECT_NE(std::string::npos, r.err.find(" HTTP/1.0\\r\\n")) << r.err;
        }
        // Log entries never go to standard output.
        EXPECT_EQ(3u, SplitLines(r.out).size()) << r.out;
    }
    // With --syslog nothing of the log reaches standard error.
    RunResult r =
        RunClient({"--provider", "noip", "--user", "alice", "--host", "h.example", "--once",
                   "--password-env", "DDNS_TEST_PASS", "--log-level", "debug", "--syslog"},
                  {"DDNS_TEST_PASS=s3cret"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("", r.err);
}

// A server that accepts but does not answer must not hold a --once run beyond its limit. Tirvo is
// used because it sends no address, so its cycle goes to the provider without asking an echo
// service first.
TEST_F(DdnsClientTest, OnceGivesUpAfterItsTimeout) {
    m_server.SetDefault(Script::NeverAnswer());
    // Twice the 10 seconds allowed below, so that a client that ends in time did so by its own
    // limit and not because the server let go.
    m_server.SetHoldLimit(20000);
    Clock::time_point start = Clock::now();
    RunResult r = RunClient({"--provider", "tirvo", "--user", "alice", "--host", "h.example",
                             "--once", "--timeout", "1", "--password-env", "DDNS_TEST_PASS"},
                            {"DDNS_TEST_PASS=s3cret"});
    // The same code as for a refused update: for a caller, no result in time is a failed attempt
    // and not a mistake in the arguments.
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.err.find("ddns-client: no result from tirvo within 1 seconds"))
        << r.err;
    // One 3-second receive wait bounds the stop.
    EXPECT_LT(MsSince(start), 10000);
}

// Zero means no limit and not one that has already passed: the client has to wait for a reply that
// takes 1200 milliseconds.
TEST_F(DdnsClientTest, OnceWithTimeoutZeroWaitsForASlowReply) {
    // Longer than several of the client's polls, well within the library's receive limit.
    m_server.SetDefault(Script::Steps({{1200, HttpReply("200 OK", "good 203.0.113.7")}}));
    RunResult r = RunClient({"--provider", "tirvo", "--user", "alice", "--host", "h.example",
                             "--once", "--timeout", "0", "--password-env", "DDNS_TEST_PASS"},
                            {"DDNS_TEST_PASS=s3cret"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("no result")) << r.err;
    std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(3u, lines.size()) << r.out;
    EXPECT_TRUE(IsCycleLine(lines[2], "tirvo", "UPDATED", "-", "\"good 203.0.113.7\""));
}

// The option works without a provider or an account. The six hex digits in the name come from
// eth0, and they become zeros when that link is gone, with exit code 0 all the same.
TEST_F(DdnsClientTest, PrintsTheEasyGravonDefaultHost) {
    RunResult r = RunClient({"--print-default-host"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(std::string(GRAVON_NAME_PREFIX "3C4D5E." GRAVON_NAME_DOMAIN "\n"), r.out);
    std::string why;
    // Takes away the link that the digits were read from, so that the second run has to fall back.
    ASSERT_TRUE(RunIp({"link", "del", "eth0"}, &why)) << why;
    r = RunClient({"--print-default-host"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(std::string(GRAVON_NAME_PREFIX "000000." GRAVON_NAME_DOMAIN "\n"), r.out);
}

// Status lines with `status` on standard output.
size_t CountStatus(const std::string& out, const std::string& status) {
    // Status lines end with their status while cycle lines go on to "next", so a comparison at the
    // end of the line counts the former alone.
    size_t n = 0;
    for (const std::string& line : SplitLines(out)) {
        // The length test has to come first: the start position is the line's length less the
        // status and one blank, and for a shorter line the unsigned subtraction would wrap round.
        // For "STARTED" a line needs more than 8 characters.
        if (line.size() > status.size() + 1 &&
            line.compare(line.size() - status.size() - 1, std::string::npos, " " + status) == 0) {
            ++n;
        }
    }
    return n;
}

// Gives an empty string if the file cannot be read, as happens when a thread ends between the
// listing of the folder and this call.
std::string ThreadName(const std::string& taskDir, const std::string& tid) {
    std::ifstream f(taskDir + "/" + tid + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

// The threads of process `pid` besides its main thread. Under emulation the emulator runs
// threads of its own in the process; they are unnamed (they carry the main thread's name),
// while the library names each of its threads, so there the unnamed ones are left out.
std::vector<std::string> WorkerThreads(pid_t pid) {
    std::vector<std::string> out;
    // On Linux the main thread's id equals the process id, which serves both to find its name and
    // to leave it out of the list.
    const std::string self = std::to_string(pid);
    const std::string dir = "/proc/" + self + "/task";
    const bool emulated = getenv("DDNS_EMULATED") != nullptr;
    const std::string mainName = emulated ? ThreadName(dir, self) : std::string();
    // If the folder cannot be opened the list stays empty. A caller that relies on it should first
    // check the number of threads, as the update signal test does, since two empty lists compare
    // equal.
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || self == e->d_name) continue;
            if (emulated && ThreadName(dir, e->d_name) == mainName) continue;
            out.push_back(e->d_name);
        }
        closedir(d);
    }
    // The folder's order is not fixed. Sorted lists can be compared as a whole, and a difference
    // then means that a thread came or went.
    std::sort(out.begin(), out.end());
    return out;
}

// Context switches of the main thread of process `pid`; -1 when it cannot be read.
long MainThreadSwitches(pid_t pid) {
    const std::string self = std::to_string(pid);
    std::ifstream f("/proc/" + self + "/task/" + self + "/status");
    // Stays at -1 until one of the two counters is found, so an unreadable process differs from a
    // thread with no switches. The counters are then added up: 120 voluntary and 5 involuntary
    // ones give 125.
    long total = -1;
    std::string line;
    while (std::getline(f, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches") {
            total = (total < 0 ? 0 : total) + strtol(line.c_str() + colon + 1, nullptr, 10);
        }
    }
    return total;
}

// Waits until the main thread of `pid` has not run for `rest_ms` on end.
bool WaitForMainThreadRest(pid_t pid, long rest_ms, int timeout_ms) {
    // No real count is -1, so the first reading is taken as a change and starts the clock. A
    // thread that wakes even briefly is switched out again when it goes back to sleep, which
    // raises the count.
    long seen = -1;
    Clock::time_point since = Clock::now();
    return WaitFor(
        [&] {
            const long now = MainThreadSwitches(pid);
            // An unreadable count restarts the clock too, so a process that has ended is not
            // mistaken for one that rests.
            if (now < 0 || now != seen) {
                seen = now;
                since = Clock::now();
                return false;
            }
            return MsSince(since) >= rest_ms;
        },
        timeout_ms);
}

// Cycle lines with `result` on standard output.
size_t CountCycles(const std::string& out, const std::string& result) {
    // The result stands in the middle of a cycle line, with blanks on both sides. A status line
    // ends with its word and is therefore not counted, and a line counts once however often the
    // word occurs in it.
    size_t n = 0;
    for (const std::string& line : SplitLines(out)) {
        if (line.find(" " + result + " ") != std::string::npos) ++n;
    }
    return n;
}

// The bytes of /proc/PID/environ, the environment block the kernel shows to other processes.
std::string ProcEnviron(pid_t pid) {
    // The entries in this block are separated by NUL bytes. Built from iterators, the string keeps
    // them and a search reaches beyond the first entry. If the file cannot be read the result is
    // empty, which a caller has to rule out before trusting that something is absent.
    std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(DdnsClientTest, PasswordVariableIsWipedFromTheProcessEnvironment) {
    if (getenv("DDNS_EMULATED") != nullptr) {
        GTEST_SKIP() << "under qemu-user /proc/PID/environ shows the emulator's own copy of the "
                        "environment, which the emulated program cannot reach";
    }
    const std::string password = "Pw-Environ-6620";
    ClientProcess p;
    // The second variable is a control: it must survive, which shows that the client wipes the one
    // it was told about and not the whole environment.
    ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                         "--password-env", "DDNS_TEST_PASS"},
                        {"DDNS_TEST_PASS=" + password, "DDNS_TEST_OTHER=kept"}));
    ASSERT_TRUE(p.WaitForFirstUpdate("noip", 15000)) << p.out << p.err;
    // The password did reach the provider, and is gone from what others can read.
    std::vector<std::string> requests = ProviderRequests();
    // Proves that the password was read before it was wiped; otherwise its absence would say
    // little.
    ASSERT_EQ(1u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].find(BasicCredential("alice", password)));
    std::string environ_text = ProcEnviron(p.Pid());
    // Has to hold before the two checks below mean anything, because an empty block would pass
    // them as well.
    EXPECT_NE(std::string::npos, environ_text.find("DDNS_TEST_OTHER=kept")) << "no environ read";
    EXPECT_EQ(std::string::npos, environ_text.find(password));
    // A partly wiped value would escape the search for the whole password, so its beginning is
    // searched for too.
    EXPECT_EQ(std::string::npos, environ_text.find("Pw-Environ"));
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitExit(10000));
    EXPECT_EQ(0, p.ExitCode()) << p.err;
}

// The minimum of 60 seconds guards servers against a client that repeats its cycles. With --once
// there is no second cycle, so the same option with 0 is accepted here, though it is refused in a
// run that goes on.
TEST_F(DdnsClientTest, IntervalBelowAMinuteIsAcceptedWithOnce) {
    RunResult r = RunClient({"--provider", "noip", "--user", "alice", "--host", "h.example",
                             "--interval", "0", "--once", "--password-env", "DDNS_TEST_PASS"},
                            {"DDNS_TEST_PASS=s3cret"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(1u, ProviderRequests().size());
}

// Tells the two signals apart by the worker thread: SIGUSR1 asks the running one for another
// cycle, SIGHUP replaces it. The password has to outlast both, although its variable can be read
// just once, at the start.
TEST_F(DdnsClientTest, UpdateSignalRunsACycleAtOnceAndReloadKeepsAnEnvironmentPassword) {
    const std::string password = "Pw-Signal-3071";
    ClientProcess p;
    // The shortest interval allowed; a cycle of its own would still be a minute away.
    ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                         "--interval", "60", "--password-env", "DDNS_TEST_PASS"},
                        {"DDNS_TEST_PASS=" + password}));
    ASSERT_TRUE(p.WaitForFirstUpdate("noip", 15000)) << p.out << p.err;
    // SIGUSR1 asks the running client for a cycle, which sends the unchanged address all the
    // same; SIGHUP restarts it.
    const struct {
        int sig;
        // Whether the step is expected to leave a different worker thread behind. The update
        // signal is sent again after the restart, to show that the new client answers it as well.
        bool restarts;
    } kSteps[] = {{SIGUSR1, false}, {SIGHUP, true}, {SIGUSR1, false}};
    // The first cycle's request counts as one, and each step adds exactly one, so the three steps
    // end at four.
    size_t expected = 1;
    std::vector<std::string> workers = WorkerThreads(p.Pid());
    // A failed listing or a further thread would spoil the comparison in the loop, so it begins
    // from exactly one known worker.
    ASSERT_EQ(1u, workers.size());
    for (const auto& step : kSteps) {
        SCOPED_TRACE(strsignal(step.sig));
        p.Signal(step.sig);
        ++expected;
        // The request and then the cycle line are awaited before the threads are compared, so that
        // a restart is over by then and the next signal does not meet a cycle still in progress.
        ASSERT_TRUE(WaitForProviderRequests(expected, 10000)) << p.out << p.err;
        ASSERT_TRUE(
            p.WaitForOutput([&] { return CountCycles(p.out, "UPDATED") == expected; }, 10000))
            << p.out << p.err;
        // A restart runs a new worker thread; an update now keeps the one there is.
        const std::vector<std::string> now = WorkerThreads(p.Pid());
        // Compares two truth values, so both mistakes fail: a restart where none should be, and
        // none where one is due.
        EXPECT_EQ(step.restarts, now != workers) << "threads before and after differ";
        workers = now;
        EXPECT_NE(std::string::npos,
                  ProviderRequests().back().find(BasicCredential("alice", password)));
        // A wait of 0 milliseconds merely asks whether the process has ended; false means it is
        // still running.
        EXPECT_FALSE(p.WaitExit(0)) << p.err;
    }
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitExit(10000));
    EXPECT_EQ(0, p.ExitCode()) << p.err;
    // Repeats the count after the end, which would show a request sent late or during the stop.
    EXPECT_EQ(expected, ProviderRequests().size());
    ExpectNoSecret({0, p.out, p.err}, Secrets("alice", password));
}

// A thousand signals may not become a thousand cycles. The number of cycles that signals can cause
// is bounded by a budget that grows with time, which TriggeredCycleBound computes from the
// milliseconds since the storm began.
TEST_F(DdnsClientTest, UpdateSignalStormBeginsNoMoreCyclesThanTheBudget) {
    ClientProcess p;
    ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                         "--interval", "3600", "--password-env", "DDNS_TEST_PASS"},
                        {"DDNS_TEST_PASS=s3cret"}));
    ASSERT_TRUE(p.WaitForFirstUpdate("noip", 15000)) << p.out << p.err;
    // Drops the request of the first cycle, which no signal caused and which would use up part of
    // the bound.
    m_server.ClearRequests();
    const Clock::time_point begun = Clock::now();
    // With at least 2 milliseconds between signals the storm lasts two seconds or more. Equal
    // signals that are still pending merge into one, so the client may see fewer than were sent.
    for (int i = 0; i < 1000; ++i) {
        p.Signal(SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The condition describes the failure, and the wait is expected to run out: for 3 seconds
    // after the storm, cycles still due may begin but must stay within the bound. The bound is
    // computed anew at each look, since the time allowed for it goes on.
    EXPECT_FALSE(WaitFor(
        [&] { return ProviderRequests().size() > TriggeredCycleBound(MsSince(begun)); }, 3000));
    const size_t seen = ProviderRequests().size();
    EXPECT_LE(seen, TriggeredCycleBound(MsSince(begun)));
    // Without a lower limit a client that ignored the signal altogether would pass.
    EXPECT_GE(seen, 1u) << p.err;
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitExit(10000));
    EXPECT_EQ(0, p.ExitCode()) << p.err;
}

TEST_F(DdnsClientTest, JsonOutputShowsTheCycleOfARestartedClientAndNothingElse) {
    ClientProcess p;
    ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                         "--interval", "60", "--json", "--password-env", "DDNS_TEST_PASS"},
                        {"DDNS_TEST_PASS=s3cret"}));
    // Counts objects by their result field, because the marks that the other helpers look for
    // belong to the text form of the line.
    auto updated = [&] {
        size_t n = 0;
        for (const std::string& line : SplitLines(p.out)) {
            if (line.find("\"result\":\"UPDATED\"") != std::string::npos) ++n;
        }
        return n;
    };
    ASSERT_TRUE(p.WaitForOutput([&] { return updated() == 1; }, 15000)) << p.out << p.err;
    // The new client counts its cycles from one again; its first is still shown.
    p.Signal(SIGHUP);
    ASSERT_TRUE(p.WaitForOutput([&] { return updated() == 2; }, 10000)) << p.out << p.err;
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitExit(10000));
    EXPECT_EQ(0, p.ExitCode()) << p.err;
    const std::vector<std::string> lines = SplitLines(p.out);
    // One object per cycle and nothing more: with --json the STARTED and SUCCESS lines are left
    // out, also after a restart.
    EXPECT_EQ(2u, lines.size()) << p.out;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.size() > 2 && line.front() == '{' && line.back() == '}') << line;
    }
}

// Goes through three states of the file in order: the first password, a new one that is taken
// over, and an empty file that is refused. The last update shows which password the client holds
// after the refusal.
TEST_F(DdnsClientTest, ReloadSignalReadsThePasswordFileAgain) {
    const char kFile[] = "/tmp/pass-reload";
    ASSERT_TRUE(WriteFile(kFile, "Pw-First-1111\n"));
    ClientProcess p;
    ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                         "--password-file", kFile}));
    ASSERT_TRUE(p.WaitForFirstUpdate("noip", 15000)) << p.out << p.err;

    // A new password: the restarted client sends it at once.
    ASSERT_TRUE(WriteFile(kFile, "Pw-Second-2222\n"));
    // The file has to be complete before the signal, since the client reads it when the signal is
    // handled.
    p.Signal(SIGHUP);
    ASSERT_TRUE(WaitForProviderRequests(2, 10000)) << p.out << p.err;
    EXPECT_NE(std::string::npos,
              ProviderRequests()[1].find(BasicCredential("alice", "Pw-Second-2222")));
    // Waits for the second cycle to be shown before the file is changed again, so that each line
    // counted later belongs to a known step.
    ASSERT_TRUE(p.WaitForOutput([&] { return CountCycles(p.out, "UPDATED") == 2; }, 10000))
        << p.out << p.err;

    // An emptied file is refused in words; the client goes on with the password it has.
    ASSERT_TRUE(WriteFile(kFile, ""));
    p.Signal(SIGHUP);
    const std::string refusal =
        "ddns-client: SIGHUP: the password from the password file '/tmp/pass-reload' is empty; "
        "the client goes on unchanged\n";
    ASSERT_TRUE(p.WaitForOutput([&] { return p.err.find(refusal) != std::string::npos; }, 10000))
        << p.err;
    // The refused reload starts no cycle, so an update is asked for to make the client show which
    // password it still uses.
    p.Signal(SIGUSR1);
    ASSERT_TRUE(p.WaitForOutput([&] { return CountCycles(p.out, "UPDATED") == 3; }, 10000))
        << p.out << p.err;
    std::vector<std::string> requests = ProviderRequests();
    // Exactly three: the first cycle, the restart and the update. A request caused by the refused
    // reload would be the fourth.
    ASSERT_EQ(3u, requests.size());
    EXPECT_NE(std::string::npos, requests[2].find(BasicCredential("alice", "Pw-Second-2222")));
    // The restart is shown; an update now may show the status of its exchange besides.
    EXPECT_GE(CountStatus(p.out, "STARTED"), 2u) << p.out;

    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitExit(10000));
    EXPECT_EQ(0, p.ExitCode()) << p.err;
    // The password that was replaced must not appear either, for instance in a message about the
    // change.
    for (const char* secret : {"Pw-First-1111", "Pw-Second-2222"}) {
        EXPECT_EQ(std::string::npos, p.out.find(secret));
        EXPECT_EQ(std::string::npos, p.err.find(secret));
    }
}

// Off the device there is no PPPoE status command; no shell complains about it on the
// application's standard error.
TEST_F(DdnsClientTest, CycleWithoutAStatusCommandWritesNothingToStandardError) {
    struct Case {
        const char* name;
        bool installed;
    };
    // Covers a command that is missing and one that exists but cannot be run. The cycle has to
    // succeed in both cases, because the command is a help in choosing the interface and not a
    // condition for an update.
    const Case cases[] = {{"no status command", false}, {"status command not executable", true}};
    std::string why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installed) {
            ASSERT_TRUE(InstallPppoeStatus("pppoe-status: Link is down\n", 1, &why)) << why;
            // Mode 0644 takes away the permission to execute, so the file is found but starting it
            // fails.
            ASSERT_EQ(0, chmod("/usr/sbin/pppoe-status", 0644));
        } else {
            // SetUp installs the command for each test, so this case has to remove it first.
            ASSERT_TRUE(RemovePppoeStatus(&why)) << why;
        }
        m_server.ClearRequests();
        // Log entries (error level and above only here) are the client's; nothing else may
        // appear.
        RunResult r =
            RunClient({"--provider", "noip", "--user", "alice", "--host", "h.example", "--once",
                       "--log-level", "error", "--password-env", "DDNS_TEST_PASS"},
                      {"DDNS_TEST_PASS=s3cret"});
        EXPECT_EQ(0, r.exit_code) << r.err;
        EXPECT_EQ(1u, ProviderRequests().size());
        // The run succeeds and the log is limited to errors, so any text here would come from
        // somewhere else, such as a shell that did not find the command.
        EXPECT_EQ("", r.err);
    }
}

TEST_F(DdnsClientTest, HelpVersionAndProviderList) {
    RunResult help = RunClient({"--help"});
    EXPECT_EQ(0, help.exit_code);
    // Every option the parser takes is documented, with its short form where it has one, and
    // the help documents no option the parser does not take.
    std::vector<std::string> taken;
    // Walks the table the parser itself uses, which ends with an entry without a name. A new
    // option is therefore checked here without a change to the test.
    for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
        const std::string name = std::string("--") + o->name;
        taken.push_back(name);
        // A value below 256 is the character of the short form, so the text searched for is of the
        // kind "-x, --name "; larger values mark options with the long form alone. The closing
        // blank keeps an option from being found as the beginning of a longer one.
        const std::string shown =
            o->val < 256 ? std::string("-") + static_cast<char>(o->val) + ", " + name + " "
                         : " " + name + " ";
        EXPECT_NE(std::string::npos, help.out.find(shown)) << shown << " is not documented";
    }
    // Matches a line that begins with an option after its indentation; the second group is the
    // long name. Options mentioned inside a description are left aside, since the match is tied to
    // the start of the line.
    const std::regex entry("^ +(-[A-Za-z], )?(--[a-z0-9-]+)");
    for (const std::string& line : SplitLines(help.out)) {
        std::smatch m;
        if (!std::regex_search(line, m, entry)) continue;
        EXPECT_NE(taken.end(), std::find(taken.begin(), taken.end(), m[2].str()))
            << m[2] << " is documented but not taken";
    }
    RunResult version = RunClient({"--version"});
    EXPECT_EQ(0, version.exit_code);
    // The expected number is asked from the library in the test process, so the program has to
    // print the version of the library and not a number of its own.
    EXPECT_EQ(std::string("ddns-client ") + DDNS_GetVersion() + "\n", version.out);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("ddns-client \\d+\\.\\d+\\.\\d+\n")))
        << version.out;
    RunResult list = RunClient({"--list-providers"});
    EXPECT_EQ(0, list.exit_code);
    std::string expected;
    for (const ProviderRow& p : kProviderRows) {
        char line[64];
        // The code is set right-aligned in two columns: 7 is printed as " 7" and 12 as "12", each
        // followed by two blanks and the name, in the table's order.
        snprintf(line, sizeof(line), "%2d  %s\n", p.type, p.name);
        expected += line;
    }
    EXPECT_EQ(expected, list.out);
}

// The help names the providers an option concerns as the table has them.
TEST_F(DdnsClientTest, HelpNamesTheProvidersEachOptionConcerns) {
    RunResult help = RunClient({"--help"});
    EXPECT_EQ(0, help.exit_code);
    // The text of an option, from its place in the column of options to the next option.
    auto optionText = [&help](const std::string& option) {
        // The two blanks after the option find its entry in the column and pass over a mention of
        // it in running text.
        size_t from = help.out.find(option + "  ");
        size_t to = from == std::string::npos ? from : help.out.find("\n  ", from);
        // A line indented by the two blanks of the search and 25 more continues the description;
        // one indented by less begins the next entry and ends the text. The position compared
        // cannot lie past the end, since the three characters found before it are part of the
        // output.
        while (to != std::string::npos && help.out.compare(to + 3, 25, std::string(25, ' ')) == 0) {
            to = help.out.find("\n  ", to + 1);
        }
        // If no further entry follows, `to` is npos and the length reaches to the end of the help.
        // An option that was not found gives an empty text, which the caller refuses.
        return from == std::string::npos ? std::string() : help.out.substr(from, to - from);
    };
    const struct {
        const char* option;
        // Judges from the table whether the option's description should name the provider. For the
        // user and host options these are the providers that can do without them, as the
        // exceptions are what the help lists.
        bool (*concerns)(const ProviderRow&);
    } kOptions[] = {
        {"--user NAME", [](const ProviderRow& row) { return !NeedsUserName(row); }},
        {"--host NAME", [](const ProviderRow& row) { return !NeedsHostName(row); }},
        {"--firmware TEXT", SendsDeviceText},
        {"--product TEXT", SendsDeviceText},
        {"--print-default-host", [](const ProviderRow& row) { return !NeedsHostName(row); }},
    };
    for (const auto& o : kOptions) {
        const std::string text = optionText(o.option);
        SCOPED_TRACE(text);
        ASSERT_FALSE(text.empty()) << o.option;
        for (const ProviderRow& row : kProviderRows) {
            // A hyphen counts as part of a name here, unlike at an ordinary word boundary. Thus
            // "gravon" is not found inside "easy-gravon".
            const std::regex word(std::string("(^|[^-a-z])") + row.name + "($|[^-a-z])");
            // Checks both directions: a provider missing from the text fails, and so does one
            // named without reason.
            EXPECT_EQ(o.concerns(row), std::regex_search(text, word)) << row.name;
        }
    }
    EXPECT_EQ(std::string::npos, help.out.find('{')) << help.out;
}

TEST_F(DdnsClientTest, OnceJsonShowsTheResultAndExitsZeroOnlyWhenUpdated) {
    struct Case {
        const char* name;
        std::string reply;
        int exitCode;
        const char* json;
    };
    // The replies are chosen to mislead a plain search for words. "Update unsuccessful" contains
    // "success" and is still a refusal, and a body with "success" under status 503 is a server
    // error. The last one needs its quotes and backslash escaped in the JSON text.
    const Case cases[] = {
        {"confirmed", HttpReply("200 OK", "good 203.0.113.7"), 0,
         R"("provider":"noip","result":"UPDATED","address":"203.0.113.7","reply":"good 203.0.113.7","next_attempt":null})"},
        {"refusal holding a token", HttpReply("200 OK", "Update unsuccessful"), 1,
         R"("provider":"noip","result":"REFUSED","address":"203.0.113.7","reply":"Update unsuccessful","next_attempt":null})"},
        {"server error", HttpReply("503 Service Unavailable", "success later"), 1,
         R"("provider":"noip","result":"SERVER","address":"203.0.113.7","reply":"success later","next_attempt":null})"},
        {"quotes and a backslash", HttpReply("200 OK", "say \"no\" \\ badauth"), 1,
         R"("provider":"noip","result":"AUTH","address":"203.0.113.7","reply":"say \"no\" \\ badauth","next_attempt":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetDefault(Script::Reply(c.reply));
        RunResult r = RunClient({"--provider", "noip", "--user", "alice", "--host", "h.example",
                                 "--once", "--json", "--password-env", "DDNS_TEST_PASS"},
                                {"DDNS_TEST_PASS=s3cret"});
        EXPECT_EQ(c.exitCode, r.exit_code) << r.err;
        std::vector<std::string> lines = SplitLines(r.out);
        ASSERT_EQ(1u, lines.size()) << r.out;
        // The time differs in each run, so it is checked by its form, and the rest of the object
        // is compared literally.
        static const std::regex kStart(R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",)");
        std::smatch m;
        // A search may match anywhere in the line; position 0 makes sure the object begins with
        // the time.
        EXPECT_TRUE(std::regex_search(lines[0], m, kStart) && m.position(0) == 0) << lines[0];
        // Skips the time and the comma after it. If the provider field is missing, npos plus one
        // is 0, and the whole line is compared and fails.
        EXPECT_EQ(c.json, lines[0].substr(lines[0].find(",\"provider\"") + 1)) << lines[0];
    }
}

TEST_F(DdnsClientTest, Ipv6ShowsTheIpv6AddressInTheCycleLineAndTheJson) {
    struct Case {
        const char* name;
        bool linkAddress;  // whether the link the client uses has a global IPv6 address
        const char* line;  // the cycle line from the provider's name on
        const char* json;  // the object from "address" on
    };
    // A missing IPv6 address does not fail the update: the line shows "-" and the JSON an empty
    // string, while the IPv4 address is sent as usual.
    const Case cases[] = {
        {"a global address on the link", true,
         "noip UPDATED 203.0.113.7 2001:db8::77 \"good 203.0.113.7\" next -",
         R"("address":"203.0.113.7","ipv6":"2001:db8::77","reply":"good 203.0.113.7","next_attempt":null})"},
        {"no IPv6 address at all", false, "noip UPDATED 203.0.113.7 - \"good 203.0.113.7\" next -",
         R"("address":"203.0.113.7","ipv6":"","reply":"good 203.0.113.7","next_attempt":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        if (c.linkAddress) {
            ASSERT_TRUE(AddIpv6Address("lo", "2001:db8::77/64", {}, &why)) << why;
        }
        const std::vector<std::string> args = {
            "--provider", "noip",   "--user", "alice",          "--host",
            "h.example",  "--once", "--ipv6", "--password-env", "DDNS_TEST_PASS"};
        RunResult r = RunClient(args, {"DDNS_TEST_PASS=s3cret"});
        EXPECT_EQ(0, r.exit_code) << r.err;
        std::vector<std::string> lines = SplitLines(r.out);
        ASSERT_EQ(3u, lines.size()) << r.out;
        // Cuts off the time at the first blank. The text is compared directly because IsCycleLine
        // has room for one address alone.
        EXPECT_EQ(c.line, lines[2].substr(lines[2].find(' ') + 1)) << lines[2];
        // Ties the warning to the case in both directions: it has to appear without an address and
        // must be absent with one.
        EXPECT_EQ(c.linkAddress, r.err.find("no public IPv6 address") == std::string::npos)
            << r.err;

        std::vector<std::string> json = args;
        json.push_back("--json");
        r = RunClient(json, {"DDNS_TEST_PASS=s3cret"});
        EXPECT_EQ(0, r.exit_code) << r.err;
        lines = SplitLines(r.out);
        ASSERT_EQ(1u, lines.size()) << r.out;
        EXPECT_EQ(c.json, lines[0].substr(lines[0].find("\"address\""))) << lines[0];
        if (c.linkAddress) {
            // Takes the address away again, since the next case is about a link that has none.
            ASSERT_TRUE(RunIp({"-6", "addr", "del", "2001:db8::77/64", "dev", "lo"}, &why)) << why;
        }
    }
}

TEST_F(DdnsClientTest, OnceWithoutAnAddressSendsNothingAndFails) {
    // All three echo services give an address that cannot be used. Were one left out, the client
    // could get a good address from it and send an update.
    for (const char* host : {"checkip.dyndns.org", "api.ipify.org", "ipv4.icanhazip.com"}) {
        m_server.Route(host, Script::Reply(HttpReply("200 OK", "Current IP Address: 0.0.0.0")));
    }
    RunResult r = RunClient({"--provider", "dyn", "--user", "alice", "--host", "h.example",
                             "--once", "--password-env", "DDNS_TEST_PASS"},
                            {"DDNS_TEST_PASS=s3cret"});
    EXPECT_EQ(1, r.exit_code) << r.err;
    std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(3u, lines.size()) << r.out;
    EXPECT_TRUE(IsStatusLine(lines[1], "dyn", "FAIL"));
    // The cycle ends before the provider is contacted, so both address and reply are empty in the
    // line, and the status before it is still FAIL.
    EXPECT_TRUE(IsCycleLine(lines[2], "dyn", "NO_ADDRESS", "-", "\"\""));
    EXPECT_TRUE(ProviderRequests().empty());
}

}  // namespace

namespace {

// Two spellings of one name and one name with a hyphen. A single request to the provider shows
// that the spelling led to a working client and was not merely let through by the argument check.
TEST_F(DdnsClientTest, ProviderNamesInAnyLetterCase) {
    for (const char* name : {"NoIP", "NOIP", "Easy-Gravon"}) {
        SCOPED_TRACE(name);
        m_server.ClearRequests();
        RunResult r = RunClient({"--provider", name, "--user", "alice", "--host", "h.example",
                                 "--once", "--password-env", "DDNS_TEST_PASS"},
                                {"DDNS_TEST_PASS=s3cret"});
        EXPECT_EQ(0, r.exit_code) << r.err;
        EXPECT_EQ(1u, ProviderRequests().size());
    }
}

TEST_F(DdnsClientTest, UnusablePasswordFilesAreRefusedAtOnce) {
    // The explicit length carries the string past the NUL in its middle; built from the literal
    // alone it would end after "Pw-".
    ASSERT_TRUE(WriteFile("/tmp/pass-nul", std::string("Pw-\0-Nul\n", 10)));
    ASSERT_TRUE(WriteFile("/tmp/pass-ctl", "Pw-\x1b-Esc\n"));
    struct Case {
        const char* file;
        const char* message;
    };
    // The device file yields NUL bytes without end and without a newline, so the client has to
    // stop reading once more than 31 characters have come. Its message shows that the length is
    // reported before the NUL bytes are.
    const Case cases[] = {
        {"/dev/zero",
         "the password from the password file '/dev/zero' has more than 31 characters"},
        {"/tmp/pass-nul", "the password from the password file '/tmp/pass-nul' holds a NUL byte"},
        {"/tmp/pass-ctl",
         "the password from the password file '/tmp/pass-ctl' holds a control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The limit of 10 seconds is shorter than the usual 40, as a client that tried to read the
        // endless file to its end would be caught here.
        RunResult r = RunClient({"--provider", "noip", "--user", "alice", "--host", "h.example",
                                 "--once", "--password-file", c.file},
                                {}, nullptr, 10000);
        EXPECT_EQ(2, r.exit_code) << r.err;
        // Compares the whole of standard error, so the message must be complete and stand alone.
        EXPECT_EQ(std::string("ddns-client: ") + c.message + "\n", r.err);
    }
    EXPECT_EQ(0u, m_server.RequestCount());
}

// Without a password option the client reads standard input, here a pipe on which nothing arrives.
// A stop signal has to end that wait with exit code 0, like a stop in the middle of normal work.
TEST_F(DdnsClientTest, StopSignalEndsTheWaitForAPassword) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        int fds[2];
        ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
        ClientProcess p;
        // An emulated or busy machine may take longer to reach the wait than the test waits;
        // the signal then waits for the client instead of finding no handler yet.
        ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "h.example"}, {},
                            fds[0], true));
        // The client has its own copy; the test keeps just the write end, which holds the pipe
        // open.
        close(fds[0]);
        // Nothing is written: the client waits on the pipe.
        EXPECT_FALSE(p.WaitExit(500));
        // Follows a half-second look that the client is still there, so the exit awaited next is
        // the answer to the signal and not an early end.
        p.Signal(sig);
        EXPECT_TRUE(p.WaitExit(30000)) << "still waiting for the password after the signal";
        // Closed after the exit on purpose. Closing it sooner would give the client the end of its
        // input, and it would stop because of an empty password instead of the signal.
        close(fds[1]);
        EXPECT_EQ(0, p.ExitCode()) << p.err;
    }
    EXPECT_EQ(0u, m_server.RequestCount());
}

// The counterpart to the emptied file: here the new password holds a control character. The test
// also compares the worker threads, which shows that the refusal left the running client untouched
// and did not restart it with the old password.
TEST_F(DdnsClientTest, ReloadWithAnUnusablePasswordLeavesTheClientRunning) {
    const char kFile[] = "/tmp/pass-reload-bad";
    ASSERT_TRUE(WriteFile(kFile, "Pw-Good-4242\n"));
    ClientProcess p;
    ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                         "--password-file", kFile, "--syslog"}));
    ASSERT_TRUE(p.WaitForFirstUpdate("noip", 15000)) << p.out << p.err;
    const std::vector<std::string> workers = WorkerThreads(p.Pid());
    ASSERT_TRUE(WriteFile(kFile, "Pw-\x01-Bad\n"));
    p.Signal(SIGHUP);
    // With --syslog the program's own errors still reach standard error.
    const std::string refusal =
        "ddns-client: SIGHUP: the password from the password file '/tmp/pass-reload-bad' holds a "
        "control character; the client goes on unchanged\n";
    ASSERT_TRUE(p.WaitForOutput([&] { return p.err.find(refusal) != std::string::npos; }, 10000))
        << p.err;
    // Still the first client, with the first password.
    p.Signal(SIGUSR1);
    // The signal for an update makes the client send once more, and the request carries the
    // password from before the refused reload.
    ASSERT_TRUE(WaitForProviderRequests(2, 10000)) << p.out << p.err;
    EXPECT_NE(std::string::npos,
              ProviderRequests()[1].find(BasicCredential("alice", "Pw-Good-4242")));
    // The same thread id before and after: no restart has taken place.
    EXPECT_EQ(workers, WorkerThreads(p.Pid()));
    EXPECT_FALSE(p.WaitExit(0));
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitExit(10000));
    EXPECT_EQ(0, p.ExitCode()) << p.err;
}

TEST_F(DdnsClientTest, TlsIsPassedToTheLibraryAndNothingGoesOutInPlainText) {
    // Nothing serves HTTPS here, while every plain server would answer: a cycle over TLS finds
    // no echo service and sends nothing.
    RunResult r =
        RunClient({"--provider", "noip", "--user", "alice", "--host", "h.example", "--once",
                   "--tls", "--password-env", "DDNS_TEST_PASS"},
                  {"DDNS_TEST_PASS=s3cret"});
    EXPECT_EQ(1, r.exit_code) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("UPDATED")) << r.out;
    // Counts requests of any kind, so an echo service asked in plain text would be noticed as well
    // as an update.
    EXPECT_EQ(0u, m_server.RequestCount());
}

TEST_F(DdnsClientTest, TlsWithoutAModuleEndsTheCycleWithTlsAndSendsNothing) {
    // The library of a device without its TLS module: a copy in a folder of its own, found
    // before the build's own through the loader's path.
    LibraryCopy library;
    std::string why;
    // The copy's folder goes into the loader's search path below, so the client runs with this
    // library in place of the one it was built with.
    ASSERT_TRUE(library.Make(DDNS_LIBRARY_PATH, &why)) << why;
    // One provider over HTTP and one over UDP, since TLS has to be refused for both and neither
    // may fall back to plain text.
    for (const char* provider : {"noip", "velko"}) {
        SCOPED_TRACE(provider);
        RunResult r =
            RunClient({"--provider", provider, "--user", "alice", "--host", "cam.example.org",
                       "--once", "--tls", "--password-env", "DDNS_TEST_PASS"},
                      {"DDNS_TEST_PASS=s3cret", "LD_LIBRARY_PATH=" + library.Dir()});
        EXPECT_EQ(1, r.exit_code) << r.out << r.err;
        std::vector<std::string> lines = SplitLines(r.out);
        ASSERT_EQ(3u, lines.size()) << r.out << r.err;
        EXPECT_TRUE(IsStatusLine(lines[1], provider, "FAIL"));
        // The address is "-" because the cycle ends before an echo service is asked.
        EXPECT_TRUE(IsCycleLine(lines[2], provider, "TLS", "-", "\"\""));
        EXPECT_NE(std::string::npos, r.err.find("--tls: this build or device has no usable TLS"))
            << r.err;
        // The log entry names the path at which the module was looked for, which belongs to the
        // copy. That also confirms that the copied library was the one in use.
        EXPECT_NE(std::string::npos,
                  r.err.find("TLS is not available, nothing sent: " + library.ModulePath()))
            << r.err;
        ExpectNoSecret(r, Secrets("alice", "s3cret"));
    }
    // Connections are counted and not just requests, so even one that was opened and closed
    // without a word would show, and the datagrams cover Velko.
    EXPECT_EQ(0u, m_server.ConnectionCount());
    EXPECT_EQ(0u, m_udp.DatagramCount());
}

// The interval of an hour keeps planned cycles out of the test, so the second and third cycle can
// be put down to the two changes on the link. The first change leaves the public address as it was
// and the second comes with a new one.
TEST_F(DdnsClientTest, ByDefaultAnAddressChangeOnTheLinkBeginsACycleThatSendsOnlyWhatChanged) {
    ClientProcess p;
    ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                         "--interval", "3600", "--password-env", "DDNS_TEST_PASS"},
                        {"DDNS_TEST_PASS=s3cret"}));
    ASSERT_TRUE(p.WaitForOutput([&] { return CountCycles(p.out, "UPDATED") == 1; }, 15000))
        << p.out << p.err;
    std::string why;
    ASSERT_TRUE(RunIp({"addr", "add", "127.0.0.9/32", "dev", "lo"}, &why)) << why;
    ASSERT_TRUE(p.WaitForOutput([&] { return CountCycles(p.out, "UNCHANGED") == 1; }, 15000))
        << p.out << p.err;
    // The cycle ran and was shown, but the provider was not asked again, since the echoed address
    // equals the one already sent.
    EXPECT_EQ(1u, ProviderRequests().size());
    // The echo now gives another address: the next cycle sends it.
    m_server.Route("checkip.dyndns.org",
                   Script::Reply(HttpReply("200 OK", "Current IP Address: 198.51.100.23")));
    // Removing the address is a change on the link as well and begins the next cycle. The echo's
    // new answer is set before it, or that cycle could still see the old address.
    ASSERT_TRUE(RunIp({"addr", "del", "127.0.0.9/32", "dev", "lo"}, &why)) << why;
    ASSERT_TRUE(p.WaitForOutput([&] { return CountCycles(p.out, "UPDATED") == 2; }, 15000))
        << p.out << p.err;
    ASSERT_EQ(2u, ProviderRequests().size());
    // The blank that ends the request's address part is included, so a longer value that merely
    // begins with this address would not match.
    EXPECT_NE(std::string::npos, ProviderRequests()[1].find("&myip=198.51.100.23 "));
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitExit(10000));
    for (const std::string& line : SplitLines(p.out)) {
        if (line.find(" UNCHANGED ") == std::string::npos) continue;
        // An unchanged cycle has no reply of its own; its line repeats the address and the reply
        // of the last update.
        EXPECT_TRUE(IsCycleLine(line, "noip", "UNCHANGED", kEchoAddress, "\"good 203.0.113.7\""));
        // A running client has its next cycle planned, so the line has to give a time there and
        // not the "-" of a finished --once run.
        EXPECT_EQ(std::string::npos, line.find("next -")) << line;
    }
}

// Between cycles the main thread rests until a signal or the planned cycle; a cycle that the
// link watch begins meanwhile is still shown at once, since the library's log entries end the
// rest.
TEST_F(DdnsClientTest, ACycleOfTheLinkWatchIsShownWhileTheClientRests) {
    ClientProcess p;
    // With --every-interval an unchanged address is sent again, so the cycle caused by the link
    // shows as a second UPDATED. Log output is limited to errors, which shows that the display
    // does not depend on entries being written out.
    ASSERT_TRUE(p.Start({"--provider", "noip", "--user", "alice", "--host", "cam.example.org",
                         "--interval", "3600", "--every-interval", "--link-watch",
                         "--log-level", "error", "--password-env", "DDNS_TEST_PASS"},
                        {"DDNS_TEST_PASS=s3cret"}));
    ASSERT_TRUE(p.WaitForOutput([&] { return CountCycles(p.out, "UPDATED") == 1; }, 15000))
        << p.out << p.err;
    // Resting: the main thread no longer looks at the status every 100 ms.
    ASSERT_TRUE(WaitForMainThreadRest(p.Pid(), 1000, 10000));
    std::string why;
    ASSERT_TRUE(RunIp({"addr", "add", "127.0.0.9/32", "dev", "lo"}, &why)) << why;
    // Eight seconds are far less than the hour to the planned cycle, so the line can appear in
    // time only if the rest was ended early.
    EXPECT_TRUE(p.WaitForOutput([&] { return CountCycles(p.out, "UPDATED") == 2; }, 8000))
        << p.out << p.err;
    EXPECT_EQ(2u, ProviderRequests().size());
    // An expectation and not an assertion, so that the client is still stopped in order if the
    // address cannot be removed.
    EXPECT_TRUE(RunIp({"addr", "del", "127.0.0.9/32", "dev", "lo"}, &why)) << why;
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.WaitExit(10000));
    EXPECT_EQ(0, p.ExitCode()) << p.err;
}

}  // namespace
