// SPDX-License-Identifier: Apache-2.0
// The example programs of examples/ (C and C++) run as an integrator runs them, against
// demo-server in the test namespace: the first cycle and the one asked for by update-now are
// confirmed with demo-server's address and reply, the program stops cleanly after its cycles,
// its time or a signal, over HTTPS too, and prints no secret.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "ddns.h"
#include "ddns_types.h"
#include "dyndns_cases.h"
#include "netns.h"
#include "tls_server.h"
#include "wait_for.h"

#ifndef DDNS_EXAMPLE_C_PATH
#error "DDNS_EXAMPLE_C_PATH, DDNS_EXAMPLE_CXX_PATH and DEMO_SERVER_PATH name the programs"
#endif

namespace {

// What demo-server's echo services report as the public address and its DynDNS server's reply.
const char kDemoAddress[] = "203.0.113.7";
const char kDemoReply[] = "good 203.0.113.7";
const char kUser[] = "demo";
const char kPassword[] = "demo-Secret-42";
const char kHost[] = "cam.example.org";
// Generous for a run under emulation; a native run takes about two seconds.
const int kRunMs = 30000;

struct Program {
    const char* name;
    const char* path;
};

const Program kPrograms[] = {
    {"C", DDNS_EXAMPLE_C_PATH},
    {"Cxx", DDNS_EXAMPLE_CXX_PATH},
};

// How a run ends.
enum class Stop { kCycles, kSeconds, kSigint, kSigterm };

struct Ending {
    const char* name;
    Stop stop;
    bool tls;
};

const Ending kEndings[] = {
    {"AfterTwoCycles", Stop::kCycles, false},
    {"AfterItsTime", Stop::kSeconds, false},
    {"OnSigint", Stop::kSigint, false},
    {"OnSigterm", Stop::kSigterm, false},
    {"OverHttpsAfterTwoCycles", Stop::kCycles, true},
};
const int kSeconds = 4;

// Names for the parameters in the test list.
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }
void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The line an example prints for a confirmed cycle.
std::string UpdatedCycleLine(int cycle) {
    char line[256];
    snprintf(line, sizeof(line),
             "cycle %d: result %s, address \"%s\", reply \"%s\", 0 failed, 0 skipped", cycle,
             DDNS_ResultName(DDNS_RESULT_UPDATED), kDemoAddress, kDemoReply);
    return line;
}

class ExampleProgramsTest : public NetTest,
                            public ::testing::WithParamInterface<std::tuple<Program, Ending>> {
protected:
    void SetUp() override {
        NetTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Every name demo-server answers for points at it.
        ChildProcess hosts;
        ASSERT_TRUE(hosts.Start(DEMO_SERVER_PATH, {"--print-hosts"}));
        ASSERT_TRUE(hosts.WaitExit(kRunMs));
        ASSERT_EQ(0, hosts.ExitCode()) << hosts.err;
        std::string why;
        ASSERT_TRUE(AddHostNames(Lines(hosts.out), &why)) << why;
        if (Case().tls) {
#ifndef DDNS_TEST_TLS_MODULE
            GTEST_SKIP() << "built without the TLS module";
#endif
            // HTTPS on 443 through nginx, which hands the plain bytes to demo-server on 80.
            if (!NginxTls::Available(&why) || FindProgram({"/usr/bin/openssl"}).empty()) {
                if (NetTestsRequired()) FAIL() << why;
                GTEST_SKIP() << why;
            }
            ASSERT_FALSE(m_dir.Path().empty());
            ASSERT_TRUE(MakeTestCertificates(m_dir.Path(), &why)) << why;
        }
        ASSERT_TRUE(m_server.Start(DEMO_SERVER_PATH, {}));
        ASSERT_TRUE(m_server.WaitForStdout("ready\n", kRunMs)) << m_server.err;
        if (Case().tls) {
            ASSERT_TRUE(m_nginx.Start(m_dir.Path(), "good", 80, &why)) << why;
        }
    }

    void TearDown() override {
        m_nginx.Stop();
        m_server.Signal(SIGTERM);
        EXPECT_TRUE(m_server.WaitExit(kRunMs));
        NetTest::TearDown();
    }

    static const Program& Example() { return std::get<0>(GetParam()); }
    static const Ending& Case() { return std::get<1>(GetParam()); }

    // demo-server's lines for the update requests of the DynDNS server, once `expected` of them
    // (or after a while, those there are).
    std::vector<std::string> UpdateRequests(size_t expected) {
        const std::string mark = " members.dyndns.org: GET /nic/update?";
        m_server.WaitForOutput([&] { return Count(m_server.out, mark) >= expected; }, 5000);
        std::vector<std::string> out;
        for (const std::string& line : Lines(m_server.out)) {
            if (line.find(mark) != std::string::npos) out.push_back(line);
        }
        return out;
    }

    TempDir m_dir;
    ChildProcess m_server;
    NginxTls m_nginx;
};

TEST_P(ExampleProgramsTest, UpdatesAsksForAnUpdateNowAndStopsCleanly) {
    std::vector<std::string> args = {"-t", std::to_string(DDNS_TYPE_DYN), "-u", kUser, "-H", kHost};
    if (Case().stop == Stop::kCycles) args.insert(args.end(), {"-n", "2"});
    if (Case().stop == Stop::kSeconds) args.insert(args.end(), {"-s", std::to_string(kSeconds)});
    if (Case().tls) args.insert(args.end(), {"-T", m_dir.File("ca.crt")});
    ChildProcess example;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(example.Start(Example().path, args, {std::string("DDNS_PASSWORD=") + kPassword}));

    // The cycle that update-now asked for ends the wait for a signal.
    const std::string second = UpdatedCycleLine(2) + "\n";
    if (Case().stop == Stop::kSigint || Case().stop == Stop::kSigterm) {
        ASSERT_TRUE(example.WaitForStdout(second, kRunMs)) << example.out << example.err;
        example.Signal(Case().stop == Stop::kSigint ? SIGINT : SIGTERM);
    }
    ASSERT_TRUE(example.WaitExit(kRunMs)) << example.out << example.err;
    EXPECT_EQ(0, example.ExitCode()) << example.out << example.err;
    const std::string& out = example.out;

    // The first cycle updates; update-now begins the second at once, which updates too.
    const std::string first = UpdatedCycleLine(1) + "\n";
    EXPECT_NE(std::string::npos, out.find(first)) << out << example.err;
    EXPECT_NE(std::string::npos, out.find(first + "update-now asked\n")) << out;
    EXPECT_NE(std::string::npos, out.find(second)) << out << example.err;
    EXPECT_NE(std::string::npos, out.find("status 4\n")) << out;

    // demo-server received each of the two updates for the host, with the address.
    const std::vector<std::string> requests = UpdateRequests(2);
    ASSERT_EQ(2u, requests.size()) << m_server.out;
    for (const std::string& request : requests) {
        EXPECT_NE(std::string::npos,
                  request.find(std::string("hostname=") + kHost + "&myip=" + kDemoAddress))
            << request;
    }
    if (Case().tls) {
        // Every request demo-server received came through nginx: one TLS session each that
        // named its server, the echo lookups' and the two updates' (nginx's readiness probe
        // names none).
        const size_t received = Count(m_server.out, "request tcp/80 ");
        auto sessions = [&] {
            size_t n = 0;
            for (const std::string& line : m_nginx.AccessLog()) {
                n += line.rfind("TLS", 0) == 0 && line.find(" - ") == std::string::npos;
            }
            return n;
        };
        EXPECT_TRUE(WaitFor([&] { return sessions() >= received; }, 5000));
        EXPECT_EQ(received, sessions())
            << m_server.out << testing::PrintToString(m_nginx.AccessLog());
    }

    switch (Case().stop) {
        case Stop::kCycles:
            EXPECT_NE(std::string::npos, out.find("stopping\nstopped after 2 cycles, last result UPDATED\n"))
                << out;
            break;
        case Stop::kSeconds:
            EXPECT_NE(std::string::npos, out.find("stopping\nstopped after 2 cycles")) << out;
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(kSeconds));
            break;
        case Stop::kSigint:
        case Stop::kSigterm:
            EXPECT_NE(std::string::npos, out.find("stopping on a signal\nstopped after 2 cycles"))
                << out;
            break;
    }

    // Neither the password nor the Base64 form of the account (the Authorization header's)
    // is ever shown.
    for (const std::string& secret : {std::string(kPassword), BasicCredential(kUser, kPassword)}) {
        EXPECT_EQ(std::string::npos, out.find(secret)) << out;
        EXPECT_EQ(std::string::npos, example.err.find(secret)) << example.err;
    }
}

// A wrong command line ends the program with 2, a call the library refuses with 1; both name
// the reason, and neither leaves a client running.
class ExampleRefusalsTest : public NetTest, public ::testing::WithParamInterface<Program> {};

TEST_P(ExampleRefusalsTest, EndWithTheirExitCodeAndReason) {
    const std::string dyn = std::to_string(DDNS_TYPE_DYN);
    struct Refusal {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* reason;
    };
    const Refusal refusals[] = {
        {"no host", {"-t", dyn, "-u", kUser}, 2, "usage: "},
        {"not a number", {"-t", dyn, "-u", kUser, "-H", kHost, "-n", "2x"}, 2, "usage: "},
        {"a user name too long for the record",
         {"-t", dyn, "-u", std::string(32, 'u'), "-H", kHost},
         2,
         "too long"},
        {"a CA file name too long for the record",
         {"-t", dyn, "-u", kUser, "-H", kHost, "-T", "/" + std::string(255, 'c')},
         2,
         "too long"},
        {"a type code of no provider",
         {"-t", "99", "-u", kUser, "-H", kHost},
         1,
         "refused the account"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        ChildProcess example;
        ASSERT_TRUE(
            example.Start(GetParam().path, r.args, {std::string("DDNS_PASSWORD=") + kPassword}));
        ASSERT_TRUE(example.WaitExit(kRunMs)) << example.out << example.err;
        EXPECT_EQ(r.exitCode, example.ExitCode()) << example.out << example.err;
        EXPECT_NE(std::string::npos, example.err.find(r.reason)) << example.err;
        EXPECT_EQ(std::string::npos, example.out.find("started: ")) << example.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRefusalsTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Program, Ending>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleProgramsTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::ValuesIn(kEndings)),
                         CaseName);

}  // namespace
