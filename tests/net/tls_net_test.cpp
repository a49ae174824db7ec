// SPDX-License-Identifier: Apache-2.0
// HTTPS end to end: every HTTP provider and the echo lookups through a real nginx that
// terminates TLS on 443 with certificates made for the test, in front of a fake server that
// records the plain bytes; certificate failures, plain or silent servers on 443, a capture of
// the loopback, Stop during a handshake, signals, Velko's fall-back, ChangeIP's names, and a
// library whose module is missing or damaged.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "client_state.h"
#include "interrupting_timer.h"
#include "process_census.h"
#include "reply_cases.h"
#include "library_copy.h"
#include "provider_table.h"
#include "test_custom.h"
#include "test_hosts.h"
#include "test_text.h"
#include "tirvo_ddns.h"
#include "tls_module.h"
#include "tls_server.h"
#include "wait_for.h"

namespace {

const int kBackendPort = 8080;

// The echo services that answer over HTTPS: the fall-backs (the labelled page has no HTTPS).
const auto& kHttpsEchoHosts = kBackupEchoHosts;

bool IsEcho(const std::string& host) {
    for (const std::string& h : EchoHostNames()) {
        if (host == h) return true;
    }
    return false;
}

// The providers that speak HTTP on the HTTP port, every one but Velko.
std::vector<const ProviderRow*> HttpProviders() {
    std::vector<const ProviderRow*> rows;
    for (const ProviderRow& row : kProviderRows) {
        if (row.port == 0) rows.push_back(&row);
    }
    return rows;
}

// Every form of the account "alice"/"s3cret" a request of the providers above may carry.
const char* const kSecretForms[] = {
    "s3cret",
    "YWxpY2U6czNjcmV0",                          // Base64 of alice:s3cret
    "2864aeab87ff9c2e26717683c80073ca6cb1a148",  // Pindro's digest
    "3B82CE45098DEA6BC281D961EDDADFFC",          // Gravon's digest
    "3b82ce45098dea6bc281d961eddadffc",
};

int SetTls(bool on, const std::string& ca, uint32_t moreFlags = 0) {
    ddns_options_t options;
    memset(&options, 0, sizeof(options));
    options.size = sizeof(options);
    options.flags = (on ? DDNS_OPTION_TLS : 0) | moreFlags;
    snprintf(options.ca_file, sizeof(options.ca_file), "%s", ca.c_str());
    return DDNS_SetOptions(options);
}

void OnSignal(int) {}

// The fixture's own server on port 80 stays as a trap: with TLS on, nothing may reach it.
class TlsNetTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        if (!NginxTls::Available(&why) || FindProgram({"/usr/bin/openssl"}).empty()) {
            if (NetTestsRequired()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        ASSERT_FALSE(m_dir.Path().empty());
        ASSERT_TRUE(MakeTestCertificates(m_dir.Path(), &why)) << why;
        ASSERT_TRUE(m_backend.Start(&why)) << why;
        m_backend.Route("api.ipify.org", Script::Reply(HttpReply("200 OK", kEchoAddress)));
        m_backend.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("200 OK", kEchoAddress)));
        m_backend.SetDefault(
            Script::Reply(HttpReply("200 OK", std::string("good ") + kEchoAddress)));
        ASSERT_TRUE(m_nginx.Start(m_dir.Path(), "good", kBackendPort, &why)) << why;
        // A build without the module (-DDDNS_TLS=OFF, no Mbed TLS) refuses TLS.
        if (SetTls(true, m_dir.File("ca.crt")) != 1) {
            if (NetTestsRequired()) FAIL() << m_log.Dump();
            GTEST_SKIP() << "TLS refused: " << m_log.Dump();
        }
        DDNS_MANAGER_Init("V1", "P1");
    }

    void TearDown() override {
        DDNS_MANAGER_Stop();
        SetTls(false, "");
        m_nginx.Stop();
        m_backend.Stop();
        ClientTest::TearDown();
    }

    std::vector<std::string> ProviderRequestsOf(const FakeTcpServer& server) const {
        std::vector<std::string> out;
        for (const RecordedRequest& r : server.Records()) {
            if (!IsEcho(r.host)) out.push_back(r.bytes);
        }
        return out;
    }

    // Starts a client, awaits its confirmed update through `server` and stops it; the one
    // provider request `server` received.
    std::string UpdatedRequest(FakeTcpServer& server, int type) {
        server.ClearRequests();
        m_log.Clear();
        EXPECT_EQ(1, StartClient(type));
        ddns_report_t report;
        EXPECT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
        EXPECT_EQ(DDNS_STATUS_SUCCESS, DDNS_GetConnectStatus());
        DDNS_MANAGER_Stop();
        std::vector<std::string> requests = ProviderRequestsOf(server);
        EXPECT_EQ(1u, requests.size());
        return requests.empty() ? std::string() : requests[0];
    }

    // The first cycle's report of a Tirvo client (no address discovery) started anew.
    ddns_report_t TirvoCycle(int timeout_ms = 15000) {
        ddns_report_t report;
        EXPECT_TRUE(FirstCycleReport(DDNS_TYPE_TIRVO, report, timeout_ms)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        return report;
    }

    TempDir m_dir;
    FakeTcpServer m_backend{kBackendPort};
    NginxTls m_nginx;
};

TEST_F(TlsNetTest, EveryHttpProviderSendsTheSameRequestOverVerifiedTls) {
    size_t echoed = 0;
    for (const ProviderRow* p : HttpProviders()) {
        SCOPED_TRACE(p->name);
        // The plain exchange, whose bytes the other tests hold against the design.
        ASSERT_EQ(1, SetTls(false, ""));
        const std::string plain = UpdatedRequest(m_server, p->type);
        ASSERT_FALSE(plain.empty());

        ASSERT_EQ(1, SetTls(true, m_dir.File("ca.crt")));
        const size_t trapped = m_server.ConnectionCount();
        const std::string overTls = UpdatedRequest(m_backend, p->type);
        EXPECT_EQ(plain, overTls);
        EXPECT_EQ(trapped, m_server.ConnectionCount()) << "a plain connection with TLS on";
        // The labelled echo page has no HTTPS, so it is never asked over TLS.
        EXPECT_TRUE(m_backend.RequestsForHost("checkip.dyndns.org").empty());
        echoed += m_backend.RequestsForHost("api.ipify.org").size();
    }
    // The discovering clients asked the echo service over TLS.
    EXPECT_GT(echoed, 0u);
    // Every TLS session named its server (SNI) and spoke TLS 1.2; the start-up probe sent
    // nothing.
    const std::vector<std::string> names = TestHostNames();
    int sessions = 0;
    for (const std::string& line : m_nginx.AccessLog()) {
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, " 0") == 0) continue;
        ++sessions;
        std::string name = line.substr(line.find(' ') + 1);
        name = name.substr(0, name.find(' '));
        EXPECT_EQ(0u, line.find("TLSv1.2 ")) << line;
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << line;
    }
    EXPECT_GE(sessions, static_cast<int>(HttpProviders().size()));
}

TEST_F(TlsNetTest, TheIpv6EchoServiceIsAskedOverTlsOnIpv6) {
    // No global address on the link: the IPv6 echo services, mapped to ::1 alone.
    std::string why;
    ASSERT_TRUE(MapHostNames({"api6.ipify.org", "ipv6.icanhazip.com"}, "::1", &why)) << why;
    // Certificates that name them too.
    ASSERT_TRUE(MakeTestCertificates(m_dir.Path(), &why)) << why;
    ASSERT_TRUE(m_nginx.Start(m_dir.Path(), "good", kBackendPort, &why)) << why;
    m_backend.Route("api6.ipify.org", Script::Reply(HttpReply("200 OK", "2001:DB8::77")));
    ASSERT_EQ(1, SetTls(true, m_dir.File("ca.crt"), DDNS_OPTION_IPV6));
    const size_t trapped = m_server.ConnectionCount();
    ddns_report_t report;
    ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_NOIP, report)) << m_log.Dump();
    DDNS_MANAGER_Stop();
    EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
    EXPECT_STREQ("2001:db8::77", report.ipv6);
    EXPECT_EQ(1u, m_backend.RequestsForHost("api6.ipify.org").size());
    EXPECT_EQ(trapped, m_server.ConnectionCount()) << "a plain connection with TLS on";
    // Its session named the service and came over IPv6; the others came over IPv4.
    const std::vector<std::string> sessions = m_nginx.AccessLog();
    const std::vector<std::string> addresses = m_nginx.ServerAddresses();
    ASSERT_EQ(sessions.size(), addresses.size());
    int overIpv6 = 0;
    for (size_t i = 0; i < sessions.size(); ++i) {
        if (addresses[i] != "::1") continue;
        ++overIpv6;
        EXPECT_EQ(0u, sessions[i].find("TLSv1.2 api6.ipify.org ")) << sessions[i];
    }
    EXPECT_EQ(1, overIpv6);
}

TEST_F(TlsNetTest, UntrustedCertificateEndsTheCycleWithTlsAndSendsNothing) {
    struct Case {
        const char* cert;
        const char* reason;  // the verification's own words
    };
    const Case cases[] = {
        {"foreign", "The certificate is not correctly signed by the trusted CA"},
        {"expired", "The certificate validity has expired"},
        {"wrongname", "The certificate Common Name (CN) does not match with the expected CN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        std::string why;
        ASSERT_TRUE(m_nginx.Start(m_dir.Path(), c.cert, kBackendPort, &why)) << why;
        const size_t reached = m_backend.ConnectionCount();
        m_log.Clear();
        ddns_report_t report = TirvoCycle();
        EXPECT_EQ(DDNS_RESULT_TLS, report.result);
        EXPECT_EQ(DDNS_STATUS_FAIL, report.status);
        EXPECT_EQ(reached, m_backend.ConnectionCount()) << "the request went past the handshake";
        EXPECT_EQ(0u, m_server.ConnectionCount());
        // One line with the TLS library's reason.
        EXPECT_EQ(1, m_log.CountContaining("failed, nothing sent: ")) << m_log.Dump();
        EXPECT_EQ(1, m_log.CountContaining("X509 - Certificate verification failed"))
            << m_log.Dump();
        EXPECT_EQ(1, m_log.CountContaining(c.reason)) << m_log.Dump();
    }
}

TEST_F(TlsNetTest, AMissingTrustFileIsATlsFailure) {
    ASSERT_EQ(1, SetTls(true, m_dir.File("no-such.crt")));
    const size_t reached = m_backend.ConnectionCount();
    ddns_report_t report = TirvoCycle();
    EXPECT_EQ(DDNS_RESULT_TLS, report.result);
    EXPECT_EQ(reached, m_backend.ConnectionCount());
    EXPECT_EQ(1, m_log.CountContaining("no trusted certificate from")) << m_log.Dump();
}

TEST_F(TlsNetTest, TheTrustFileIsARegularFileOfBoundedSize) {
    std::ifstream authority(m_dir.File("ca.crt"));
    const std::string ca((std::istreambuf_iterator<char>(authority)),
                         std::istreambuf_iterator<char>());
    ASSERT_FALSE(ca.empty());
    // A block the library cannot read (system bundles hold such): Base64 of no certificate.
    const std::string corrupt =
        "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGUgYXQgYWxs\n"
        "-----END CERTIFICATE-----\n";
    ASSERT_TRUE(std::ofstream(m_dir.File("mixed.crt")) << corrupt << ca);
    ASSERT_TRUE(std::ofstream(m_dir.File("corrupt.crt")) << corrupt);
    ASSERT_EQ(0, mkdir(m_dir.File("folder.crt").c_str(), 0700));
    // One byte over a MiB, nearly all of it a hole: refused before anything is read.
    ASSERT_TRUE(std::ofstream(m_dir.File("large.crt")) << ca);
    ASSERT_EQ(0, truncate(m_dir.File("large.crt").c_str(), 1024 * 1024 + 1));
    struct Case {
        const char* file;
        int result;
        const char* reason;  // after "no trusted certificate from FILE: "
    };
    const Case cases[] = {
        // The readable certificates of a bundle are trusted.
        {"mixed.crt", DDNS_RESULT_UPDATED, nullptr},
        {"corrupt.crt", DDNS_RESULT_TLS, "X509 - "},
        {"folder.crt", DDNS_RESULT_TLS, "not a regular file"},
        {"large.crt", DDNS_RESULT_TLS, "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(1, SetTls(true, m_dir.File(c.file)));
        m_log.Clear();
        const size_t reached = m_backend.RequestCount();
        ddns_report_t report = TirvoCycle();
        EXPECT_EQ(c.result, report.result) << m_log.Dump();
        if (c.reason == nullptr) {
            EXPECT_EQ(reached + 1, m_backend.RequestCount());
            continue;
        }
        EXPECT_EQ(reached, m_backend.RequestCount());
        EXPECT_EQ(1, m_log.CountContaining(std::string("no trusted certificate from ") +
                                           m_dir.File(c.file) + ": " + c.reason))
            << m_log.Dump();
    }
}

TEST_F(TlsNetTest, ATrustFileThatIsAFifoFailsAtOnceAndStopStaysPrompt) {
    const std::string fifo = m_dir.File("trust.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(1, SetTls(true, fifo));
    // Should the worker wait in an open() of the FIFO, a writer that comes and goes lets it
    // on, so that the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        for (int i = 0; i < 200 && !WaitFor([&] { return done.load(); }, i == 0 ? 8000 : 100);
             ++i) {
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    });
    auto begin = std::chrono::steady_clock::now();
    ddns_report_t report = TirvoCycle(15000);
    const auto cycle = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(1, m_log.CountContaining("no trusted certificate from " + fifo +
                                       ": not a regular file"))
        << m_log.Dump();
    // Stop while the worker comes to the trust file.
    m_log.Clear();
    EXPECT_EQ(1, StartClient(DDNS_TYPE_TIRVO));
    EXPECT_TRUE(WaitFor([&] { return m_log.CountContaining("ConnectSocket server_url") > 0; },
                        10000));
    begin = std::chrono::steady_clock::now();
    DDNS_MANAGER_Stop();
    const auto stop = std::chrono::steady_clock::now() - begin;
    done = true;
    rescue.join();
    EXPECT_EQ(DDNS_RESULT_TLS, report.result);
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    EXPECT_LT(duration_cast<milliseconds>(cycle).count(), 5000);
    EXPECT_LT(duration_cast<milliseconds>(stop).count(), 2000);
    EXPECT_EQ(0u, m_backend.RequestCount());
}

TEST_F(TlsNetTest, CertificateChainsUpTo16KiBAreVerified) {
    // One RSA-4096 key for every authority: making one takes seconds.
    const std::string authorityKey = m_dir.File("rsa4096.key");
    std::string why;
    ASSERT_TRUE(RunProgram({"/usr/bin/openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                            "rsa_keygen_bits:4096", "-out", authorityKey},
                           m_dir.File("genpkey.log"), 120000, &why))
        << why;
    const std::vector<std::string> shared = {"-key", authorityKey};
    const std::vector<std::string> p256 = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
    struct Case {
        const char* name;
        size_t padding;
        // The chain's certificates in DER: more than a 4 KiB record holds, and up to what a
        // 16 KiB record holds beside the message's length fields (7 bytes, 3 per certificate).
        size_t over;
        size_t upTo;
    };
    const Case cases[] = {
        {"a leaf and three RSA-4096 intermediates", 0, 4096, 8192},
        {"the same with the leaf padded to a 16 KiB message", 11160, 16000, 16384 - 7 - 4 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ChainPlan plan;
        plan.rootKey = shared;
        plan.intermediateKeys = {shared, shared, shared};
        plan.serverKey = p256;
        plan.padding = c.padding;
        ASSERT_TRUE(MakeChain(dir.Path(), plan, &why)) << why;
        const size_t bytes = CertificateBytes(dir.File("server.crt"));
        EXPECT_GT(bytes, c.over);
        EXPECT_LE(bytes, c.upTo);
        ASSERT_TRUE(m_nginx.Start(dir.Path(), "server", kBackendPort, &why)) << why;
        ASSERT_EQ(1, SetTls(true, dir.File("root.crt")));
        EXPECT_FALSE(UpdatedRequest(m_backend, DDNS_TYPE_TIRVO).empty()) << m_log.Dump();
    }
}

TEST_F(TlsNetTest, EchoLookupsThatAllFailOnTlsEndTheCycleWithTls) {
    struct Case {
        const char* name;
        const char* ca;
        std::vector<std::string> unresolved;
        int result;
        const char* reason;  // in the warning of each echo service
    };
    const Case cases[] = {
        {"an authority that signed neither", "other-ca.crt", {}, DDNS_RESULT_TLS,
         "The certificate is not correctly signed by the trusted CA"},
        {"a trust file that is not there", "no-such.crt", {}, DDNS_RESULT_TLS,
         "No such file or directory"},
        {"no echo name resolves", "ca.crt", {"api.ipify.org", "ipv4.icanhazip.com"},
         DDNS_RESULT_RESOLVE, nullptr},
        {"one name does not resolve, the other fails on TLS", "other-ca.crt", {"api.ipify.org"},
         DDNS_RESULT_NO_ADDRESS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        for (const char* host : kHttpsEchoHosts) {
            const bool unmap =
                std::find(c.unresolved.begin(), c.unresolved.end(), host) != c.unresolved.end();
            ASSERT_TRUE(unmap ? UnmapHost(host, &why) : MapHostTo(host, "127.0.0.1", &why)) << why;
        }
        ASSERT_EQ(1, SetTls(true, m_dir.File(c.ca)));
        m_log.Clear();
        m_backend.ClearRequests();
        ddns_report_t report;
        EXPECT_TRUE(FirstCycleReport(DDNS_TYPE_DYN, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_STREQ(DDNS_ResultName(c.result), DDNS_ResultName(report.result)) << m_log.Dump();
        EXPECT_EQ(DDNS_STATUS_FAIL, report.status);
        EXPECT_EQ(0u, m_backend.RequestCount());
        EXPECT_EQ(0u, m_server.ConnectionCount());
        if (c.reason == nullptr) continue;
        for (const char* host : kHttpsEchoHosts) {
            EXPECT_EQ(1, m_log.CountContaining(std::string("TLS with ") + host +
                                               " failed, nothing sent: "))
                << m_log.Dump();
        }
        EXPECT_EQ(2, m_log.CountContaining(c.reason)) << m_log.Dump();
    }
}

TEST_F(TlsNetTest, EachCycleNamesTheCauseOfItsOwnEchoLookups) {
    // The first cycle finds no echo name; the next finds them, and fails on TLS.
    std::string why;
    for (const char* host : kHttpsEchoHosts) ASSERT_TRUE(UnmapHost(host, &why)) << why;
    ASSERT_EQ(1, SetTls(true, m_dir.File("other-ca.crt")));
    ddns_report_t report;
    ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_DYN, report)) << m_log.Dump();
    EXPECT_STREQ("RESOLVE", DDNS_ResultName(report.result));
    for (const char* host : kHttpsEchoHosts) {
        ASSERT_TRUE(MapHostTo(host, "127.0.0.1", &why)) << why;
    }
    ASSERT_EQ(1, DDNS_UpdateNow());
    EXPECT_TRUE(WaitForCycles(2, report)) << m_log.Dump();
    EXPECT_STREQ("TLS", DDNS_ResultName(report.result)) << m_log.Dump();
}

TEST_F(TlsNetTest, PlainOrClosedPort443GetsNoPlainRequest) {
    m_nginx.Stop();
    Script plainAtOnce = Script::Reply(HttpReply("200 OK", "good 203.0.113.7"));
    plainAtOnce.read_request = false;
    struct Case {
        const char* name;
        bool listen;
        Script script;
    };
    const Case cases[] = {
        {"a plain HTTP server answering at once", true, plainAtOnce},
        {"a plain HTTP server awaiting a request", true,
         Script::Reply(HttpReply("200 OK", "good 203.0.113.7"))},
        {"a server that closes at once", true, Script::CloseAtOnce()},
        {"nothing listening", false, Script::CloseAtOnce()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTcpServer plain443(443);
        std::string why;
        if (c.listen) {
            ASSERT_TRUE(plain443.Start(&why)) << why;
            plain443.SetDefault(c.script);
        }
        m_log.Clear();
        ddns_report_t report = TirvoCycle();
        EXPECT_TRUE(report.result == DDNS_RESULT_CONNECT || report.result == DDNS_RESULT_TLS)
            << report.result << "\n"
            << m_log.Dump();
        EXPECT_EQ(DDNS_STATUS_FAIL, report.status);
        for (const RecordedRequest& r : plain443.Records()) {
            EXPECT_EQ(std::string::npos, r.bytes.find("GET ")) << r.bytes;
            for (const char* secret : kSecretForms) {
                EXPECT_EQ(std::string::npos, r.bytes.find(secret)) << secret;
            }
        }
        EXPECT_EQ(0u, m_server.ConnectionCount());
    }
}

TEST_F(TlsNetTest, CaptureOfTheLoopbackShowsNoCredential) {
    std::string why;
    if (!LoopbackCapture::Available(&why)) {
        if (NetTestsRequired()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    LoopbackCapture capture;
    // Everything but nginx's own plain leg to the recording server.
    ASSERT_TRUE(
        capture.Start(m_dir.File("lo.pcap"), "not port " + std::to_string(kBackendPort), &why))
        << why;
    for (const ProviderRow* p : HttpProviders()) {
        SCOPED_TRACE(p->name);
        EXPECT_FALSE(UpdatedRequest(m_backend, p->type).empty());
    }
    // The names go out in the clear (SNI), so the capture did see the exchanges.
    const std::string bytes = capture.Finish({"api.ipify.org", "update.pindro.com"});
    EXPECT_NE(std::string::npos, bytes.find("api.ipify.org"));
    EXPECT_NE(std::string::npos, bytes.find("update.pindro.com"));
    for (const char* secret : kSecretForms) {
        EXPECT_EQ(std::string::npos, bytes.find(secret)) << secret;
    }
}

TEST_F(TlsNetTest, SilentServerBoundsTheHandshakeAndStop) {
    m_nginx.Stop();
    FakeTcpServer silent(443);
    std::string why;
    ASSERT_TRUE(silent.Start(&why)) << why;
    silent.SetDefault(Script::NeverAnswer());

    // The handshake counts against the connect time-out of 3 s.
    auto begin = std::chrono::steady_clock::now();
    ddns_report_t report = TirvoCycle(15000);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(DDNS_RESULT_TLS, report.result);
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(1, m_log.CountContaining("handshake not finished within 3000 ms")) << m_log.Dump();

    // Stop during the handshake.
    const size_t before = silent.ConnectionCount();
    ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO));
    ASSERT_TRUE(silent.WaitForConnections(before + 1, 10000));
    begin = std::chrono::steady_clock::now();
    DDNS_MANAGER_Stop();
    took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(0u, m_backend.RequestCount());
}

TEST_F(TlsNetTest, SignalsDuringTheExchangeCostNoUpdate) {
    struct sigaction sa, saved;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sa.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &saved);
    {
        SignalPump pump("Tirvo DDNS", 3);
        EXPECT_FALSE(UpdatedRequest(m_backend, DDNS_TYPE_TIRVO).empty());
        EXPECT_GT(pump.Sent(), 0);
    }
    sigaction(SIGALRM, &saved, nullptr);
}

// Sessions that carried bytes, in the order they ended: the server name the client sent
// (SNI), then " r" when the session was resumed, " ." when it was a full handshake. nginx's
// start-up probe sends nothing.
std::vector<std::string> Sessions(const NginxTls& nginx) {
    std::vector<std::string> sessions;
    for (const std::string& line : nginx.AccessLog()) {
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, " 0") == 0) continue;
        std::string rest = line.substr(line.find(' ') + 1);
        sessions.push_back(rest.substr(0, rest.rfind(' ')));
    }
    return sessions;
}

// The same, by name alone.
std::vector<std::string> SessionNames(const NginxTls& nginx) {
    std::vector<std::string> names;
    for (const std::string& s : Sessions(nginx)) names.push_back(s.substr(0, s.find(' ')));
    return names;
}

// Awaits `count` sessions in nginx's log, which gets a line when a connection has ended.
std::vector<std::string> AwaitSessions(const NginxTls& nginx, size_t count) {
    std::vector<std::string> sessions;
    WaitFor(
        [&] {
            sessions = Sessions(nginx);
            return sessions.size() >= count;
        },
        10000);
    return sessions;
}

// Each cycle of a DynDNS client asks the echo service, then sends the update: two hosts.
TEST_F(TlsNetTest, EachHostsSessionIsResumedInTheNextCycleAndForgottenAtStop) {
    struct Case {
        const char* name;
        NginxTls::Resumption resumption;
        const char* again;  // the mark of the second cycle's sessions
    };
    const Case cases[] = {
        {"session tickets", NginxTls::Resumption::kTickets, " r"},
        {"session IDs, no tickets", NginxTls::Resumption::kSessionIds, " r"},
        {"a server that resumes nothing", NginxTls::Resumption::kNone, " ."},
    };
    const std::string echo = "api.ipify.org";
    const std::string update = "members.dyndns.org";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_nginx.SetResumption(c.resumption);
        std::string why;
        ASSERT_TRUE(m_nginx.Start(m_dir.Path(), "good", kBackendPort, &why)) << why;
        m_log.Clear();
        // Two cycles of one start, then the first of a new start.
        ASSERT_EQ(1, StartClient(DDNS_TYPE_DYN));
        ddns_report_t report;
        ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
        EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
        ASSERT_EQ(1, DDNS_UpdateNow());
        ASSERT_TRUE(WaitForCycles(2, report)) << m_log.Dump();
        EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
        DDNS_MANAGER_Stop();
        ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_DYN, report)) << m_log.Dump();
        DDNS_MANAGER_Stop();
        EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
        // The first cycle's update is a full handshake beside the echo's session, which is for
        // another name; the new start resumes nothing of the stopped one.
        EXPECT_EQ((std::vector<std::string>{echo + " .", update + " .", echo + c.again,
                                            update + c.again, echo + " .", update + " ."}),
                  AwaitSessions(m_nginx, 6));
    }
}

// An application that starts its own client object again after its Stop: that start too
// resumes nothing of the one before.
TEST_F(TlsNetTest, TheSameClientObjectStartedAgainMakesAFullHandshake) {
    TirvoDdns client;
    ddns_options_t& options = StateOf(&client).options;
    options.flags = DDNS_OPTION_TLS;
    snprintf(options.ca_file, sizeof(options.ca_file), "%s", m_dir.File("ca.crt").c_str());
    for (size_t start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(1, client.Start(60, "alice", "s3cret", "cam.example.org"));
        EXPECT_TRUE(WaitFor([&] { return m_backend.RequestCount() >= start; }, 15000))
            << m_log.Dump();
        client.Stop();
    }
    const std::vector<std::string> sessions = AwaitSessions(m_nginx, 2);
    ASSERT_EQ(2u, sessions.size());
    for (const std::string& s : sessions) EXPECT_EQ(" .", s.substr(s.size() - 2)) << s;
}

// A handshake that fails drops the host's session: the next connection makes a full handshake,
// verified, even to a server that would still resume it (its ticket key outlives its restarts).
TEST_F(TlsNetTest, AFailedHandshakeDropsTheHostsSession) {
    m_nginx.SetTicketKeyFile(m_dir.File("ticket.key"));
    std::string why;
    ASSERT_TRUE(m_nginx.Start(m_dir.Path(), "good", kBackendPort, &why)) << why;
    ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO));
    ddns_report_t report;
    ASSERT_TRUE(WaitForCycles(1, report)) << m_log.Dump();
    EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
    const std::vector<std::string> first = AwaitSessions(m_nginx, 1);
    ASSERT_EQ(1u, first.size());
    const std::string host = first[0].substr(0, first[0].find(' '));
    EXPECT_EQ(host + " .", first[0]);
    struct Step {
        const char* name;
        bool nginx;  // else a server on 443 that closes every connection at once
        int result;
        const char* session;  // nginx's mark of the cycle's session
    };
    const Step steps[] = {
        {"the server started again resumes the session", true, DDNS_RESULT_UPDATED, " r"},
        {"a handshake cut off", false, DDNS_RESULT_TLS, nullptr},
        {"the same server again: a full handshake", true, DDNS_RESULT_UPDATED, " ."},
    };
    uint32_t cycles = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m_nginx.Stop();
        FakeTcpServer closing(443);
        if (step.nginx) {
            ASSERT_TRUE(m_nginx.Start(m_dir.Path(), "good", kBackendPort, &why)) << why;
        } else {
            ASSERT_TRUE(closing.Start(&why)) << why;
            closing.SetDefault(Script::CloseAtOnce());
        }
        ASSERT_EQ(1, DDNS_UpdateNow());
        ASSERT_TRUE(WaitForCycles(++cycles, report)) << m_log.Dump();
        EXPECT_STREQ(DDNS_ResultName(step.result), DDNS_ResultName(report.result))
            << m_log.Dump();
        if (step.session != nullptr) {
            EXPECT_EQ(std::vector<std::string>{host + step.session}, AwaitSessions(m_nginx, 1));
        }
    }
}

// The socket of a TLS exchange, found in this process while the handshake waits for a silent
// server: Nagle's algorithm is off on it.
TEST_F(TlsNetTest, TlsConnectionsSendWithoutNaglesDelay) {
    m_nginx.Stop();
    FakeTcpServer silent(443);
    std::string why;
    ASSERT_TRUE(silent.Start(&why)) << why;
    silent.SetDefault(Script::NeverAnswer());
    ASSERT_EQ(1, StartClient(DDNS_TYPE_TIRVO));
    // The client's end: connected to port 443 from another port (the server's end of the same
    // connection is the other way round).
    auto clientSocket = [] {
        for (int fd = 3; fd < 1024; ++fd) {
            int type = 0;
            socklen_t len = sizeof(type);
            struct sockaddr_in peer, own;
            socklen_t peerLen = sizeof(peer), ownLen = sizeof(own);
            if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM ||
                getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLen) != 0 ||
                getsockname(fd, reinterpret_cast<struct sockaddr*>(&own), &ownLen) != 0 ||
                peer.sin_family != AF_INET) {
                continue;
            }
            if (ntohs(peer.sin_port) == 443 && ntohs(own.sin_port) != 443) return fd;
        }
        return -1;
    };
    // The socket is connected a moment before the option is set on it (long enough to be
    // seen in between under emulation), so the option is awaited.
    auto noDelay = [&] {
        const int fd = clientSocket();
        int on = 0;
        socklen_t len = sizeof(on);
        return fd >= 0 && getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on == 1;
    };
    EXPECT_TRUE(WaitFor(noDelay, 10000)) << m_log.Dump();
    DDNS_MANAGER_Stop();
}

TEST_F(TlsNetTest, VelkoSendsNoDatagramAndFallsBackOverTls) {
    FakeUdpServer udp(5309);
    FakeTcpServer plainFallBack(5309);
    std::string why;
    ASSERT_TRUE(udp.Start(&why)) << why;
    ASSERT_TRUE(plainFallBack.Start(&why)) << why;
    // RCODE 2 would send the client on to its fall-back; with TLS it is never asked.
    UdpAnswer busy;
    busy.bytes = VelkoReply(2);
    udp.SetAnswers({busy});
    ddns_report_t report;
    ASSERT_TRUE(FirstCycleReport(DDNS_TYPE_VELKO, report)) << m_log.Dump();
    DDNS_MANAGER_Stop();
    EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
    EXPECT_EQ(DDNS_STATUS_SUCCESS, report.status);
    // The datagram carries the key in clear: it never goes out.
    EXPECT_EQ(0u, udp.DatagramCount());
    EXPECT_EQ(0u, plainFallBack.ConnectionCount());
    EXPECT_EQ(std::vector<std::string>{"GET /nic/update?system=dyndns&hostname=cam.example.org"
                                       "&myip=&wildcard=OFF&mx=NO&backmx=NO&offline=NO HTTP/1.0\r\n"
                                       "Host: members.dyndns.org\r\n"
                                       "Authorization: Basic YWxpY2U6czNjcmV0\r\n"
                                       "User-Agent: DDNS-Velko-5.0.0\r\n"
                                       "\r\n"},
              m_backend.RequestsForHost("members.dyndns.org"));
    EXPECT_EQ(std::vector<std::string>{"update.velko.com"}, SessionNames(m_nginx));
}

TEST_F(TlsNetTest, ChangeIpConnectsToTheNameItsHostHeaderSaysOverTls) {
    struct Case {
        bool tls;
        const char* connected;  // plain HTTP keeps the design's bare domain
    };
    const Case cases[] = {{false, "changeip.com"}, {true, "nic.changeip.com"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connected);
        ASSERT_EQ(1, SetTls(c.tls, c.tls ? m_dir.File("ca.crt") : ""));
        const std::string request =
            UpdatedRequest(c.tls ? m_backend : m_server, DDNS_TYPE_CHANGEIP);
        EXPECT_NE(std::string::npos, request.find("\r\nHost: nic.changeip.com\r\n")) << request;
        EXPECT_EQ(
            1, m_log.CountContaining(std::string("ConnectSocket server_url ") + c.connected + ", "))
            << m_log.Dump();
    }
    // Over TLS the server name sent, and so the name the certificate is checked against, is the
    // Host header's; the other session is the echo lookup's.
    std::vector<std::string> names = SessionNames(m_nginx);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"api.ipify.org", "nic.changeip.com"}), names);
}

// The custom provider's own port serves both: the same request goes there over verified TLS,
// to the name its configuration gives, and nothing reaches 443 but the echo lookup.
TEST_F(TlsNetTest, ACustomServerOnAPortOfItsOwnGetsTheSameRequestOverVerifiedTls) {
    const int kOwnPort = 8443;
    ASSERT_EQ(1, DDNS_SetCustomProvider(
                     TestCustomProvider(kTestCustomPath, DDNS_CUSTOM_BASIC_AUTH, kOwnPort)));
    std::string plain;
    {
        FakeTcpServer own(kOwnPort);
        std::string why;
        ASSERT_TRUE(own.Start(&why)) << why;
        own.SetDefault(Script::Reply(HttpReply("200 OK", std::string("good ") + kEchoAddress)));
        ASSERT_EQ(1, SetTls(false, ""));
        plain = UpdatedRequest(own, DDNS_TYPE_CUSTOM);
    }
    ASSERT_NE(std::string::npos,
              plain.find(std::string("\r\nHost: ") + kTestCustomServer + "\r\n"))
        << plain;
    NginxTls ownTls;
    std::string why;
    ASSERT_TRUE(ownTls.Start(m_dir.Path(), "good", kBackendPort, &why, kOwnPort)) << why;
    ASSERT_EQ(1, SetTls(true, m_dir.File("ca.crt")));
    const size_t trapped = m_server.ConnectionCount();
    EXPECT_EQ(plain, UpdatedRequest(m_backend, DDNS_TYPE_CUSTOM));
    EXPECT_EQ(trapped, m_server.ConnectionCount()) << "a plain connection with TLS on";
    EXPECT_EQ(std::vector<std::string>{kTestCustomServer}, SessionNames(ownTls));
    EXPECT_EQ(std::vector<std::string>{"api.ipify.org"}, SessionNames(m_nginx));
}

// The library and its module may come from different builds: a module whose table ends before
// the session cache's entries (an older build: the same table with a smaller size) serves every
// exchange with a full handshake; the intact one resumes.
TEST_F(TlsNetTest, AModuleOfAnOlderBuildServesWithFullHandshakes) {
#ifndef DDNS_TLS_MODULE_PATH
    GTEST_SKIP() << "this build has no TLS module";
#else
    std::string intact;
    ASSERT_TRUE(ReadFileBytes(DDNS_TLS_MODULE_PATH, intact));
    // The table's first fields, as the module's file holds them.
    const uint32_t head[2] = {static_cast<uint32_t>(sizeof(ddns_tls_module_t)),
                              DDNS_TLS_MODULE_VERSION};
    const std::string pattern(reinterpret_cast<const char*>(head), sizeof(head));
    const size_t at = intact.find(pattern);
    ASSERT_NE(std::string::npos, at);
    ASSERT_EQ(std::string::npos, intact.find(pattern, at + 1)) << "the table is not found alone";
    std::string older = intact;
    const uint32_t olderSize = static_cast<uint32_t>(offsetof(ddns_tls_module_t, cache_new));
    memcpy(&older[at], &olderSize, sizeof(olderSize));
    struct Case {
        const char* name;
        const std::string* module;
        const char* again;  // nginx's mark of the second cycle's session
    };
    const Case cases[] = {{"intact", &intact, " r"}, {"older", &older, " ."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        ASSERT_TRUE(m_nginx.Start(m_dir.Path(), "good", kBackendPort, &why)) << why;
        LibraryCopy library;
        ASSERT_TRUE(library.Make(DDNS_LIBRARY_PATH, &why)) << why;
        ASSERT_TRUE(WriteFileBytes(library.ModulePath(), *c.module));
        ASSERT_TRUE(library.Load(&why)) << why;
        ASSERT_EQ(1, library.SetOptions(DDNS_OPTION_TLS, m_dir.File("ca.crt"))) << m_log.Dump();
        ASSERT_EQ(1, library.Start(DDNS_TYPE_TIRVO));
        ddns_report_t report;
        ASSERT_TRUE(library.AwaitCycles(1, report)) << m_log.Dump();
        ASSERT_EQ(1, library.update_now());
        ASSERT_TRUE(library.AwaitCycles(2, report)) << m_log.Dump();
        library.stop();
        EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
        const std::vector<std::string> sessions = AwaitSessions(m_nginx, 2);
        ASSERT_EQ(2u, sessions.size());
        EXPECT_EQ(" .", sessions[0].substr(sessions[0].size() - 2));
        EXPECT_EQ(c.again, sessions[1].substr(sessions[1].size() - 2));
    }
#endif
}

// The module's cache itself: a session is offered again only for the same host name and the
// same trust file, whatever else the cache holds.
TEST_F(TlsNetTest, TheModuleResumesOnlyForTheSameHostAndTrustFile) {
#ifndef DDNS_TLS_MODULE_PATH
    GTEST_SKIP() << "this build has no TLS module";
#else
    void* handle = dlopen(DDNS_TLS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto entry = reinterpret_cast<ddns_tls_module_fn>(dlsym(handle, DDNS_TLS_MODULE_SYMBOL));
    ASSERT_NE(nullptr, entry);
    const ddns_tls_module_t* module = entry();
    ASSERT_GE(module->size, sizeof(ddns_tls_module_t));
    // The same certificates under another name: other trust settings.
    std::string why;
    ASSERT_TRUE(RunProgram({"/bin/cp", m_dir.File("ca.crt"), m_dir.File("same-ca.crt")},
                           m_dir.File("cp.log"), 10000, &why))
        << why;
    void* cache = module->cache_new();
    ASSERT_NE(nullptr, cache);
    // One handshake and a request (nginx logs only sessions that carried bytes).
    auto exchange = [&](const std::string& host, const std::string& ca) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_port = htons(443);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
            if (fd >= 0) close(fd);
            return false;
        }
        char text[384] = {0};
        void* session =
            module->open_cached(fd, host.c_str(), ca.c_str(), cache, text, sizeof(text));
        int step = session != nullptr ? 1 : -1;
        for (int i = 0; i < 200 && step > 0; ++i) {
            step = module->handshake(session, text, sizeof(text));
            struct pollfd pfd = {fd, static_cast<short>(step == 1 ? POLLIN : POLLOUT), 0};
            if (step > 0) poll(&pfd, 1, 50);
        }
        const std::string request = "GET / HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
        const bool sent =
            step == 0 && module->send(session, request.data(), request.size()) > 0;
        if (session != nullptr) module->close(session, 1);
        close(fd);
        return sent;
    };
    struct Step {
        const char* host;
        const char* ca;
        const char* mark;
    };
    const Step steps[] = {
        {"api.ipify.org", "ca.crt", " ."},
        {"api.ipify.org", "ca.crt", " r"},
        {"api.ipify.org", "same-ca.crt", " ."},
        {"members.dyndns.org", "ca.crt", " ."},
        {"api.ipify.org", "ca.crt", " r"},
        {"api.ipify.org", "same-ca.crt", " r"},
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.host) + " " + step.ca);
        EXPECT_TRUE(exchange(step.host, m_dir.File(step.ca)));
        expected.push_back(std::string(step.host) + step.mark);
        // In order: each session ends before the next begins.
        EXPECT_EQ(expected, AwaitSessions(m_nginx, expected.size()));
    }
    module->cache_free(cache);
    dlclose(handle);
#endif
}

// A copy of the library beside an unusable module (or none): TLS is refused, and every cycle of
// a client started anyway ends TLS with no byte on any port and no address lookup, until
// options without TLS are set.
TEST_F(TlsNetTest, AnUnusableModuleFailsEveryCycleClosedUntilOptionsWithoutTls) {
#ifndef DDNS_TLS_MODULE_PATH
    GTEST_SKIP() << "this build has no TLS module";
#else
    std::string intact;
    ASSERT_TRUE(ReadFileBytes(DDNS_TLS_MODULE_PATH, intact));
    FakeUdpServer udp(5309);
    FakeTcpServer fallBack(5309);
    std::string why;
    ASSERT_TRUE(udp.Start(&why)) << why;
    ASSERT_TRUE(fallBack.Start(&why)) << why;
    const size_t sessions = SessionNames(m_nginx).size();
    for (const ModuleFault& fault : ModuleFaults()) {
        SCOPED_TRACE(fault.name);
        LibraryCopy library;
        ASSERT_TRUE(library.Make(DDNS_LIBRARY_PATH, &why)) << why;
        ASSERT_TRUE(fault.make(intact, library.ModulePath()));
        ASSERT_TRUE(library.Load(&why)) << why;
        m_log.Clear();
        const size_t reached = m_server.ConnectionCount();
        // ON_CHANGE: even the clients that otherwise learn no address would ask an echo first.
        EXPECT_EQ(
            0, library.SetOptions(DDNS_OPTION_TLS | DDNS_OPTION_ON_CHANGE, m_dir.File("ca.crt")));
        const std::string why = library.ModulePath() + ": " + fault.reason;
        EXPECT_EQ(1, m_log.CountContaining("TLS is not available (" + why + ")", UTILLIB_LOG_WARN))
            << m_log.Dump();
        for (int type : {DDNS_TYPE_NOIP, DDNS_TYPE_VELKO}) {
            SCOPED_TRACE(type);
            ASSERT_EQ(1, library.Start(type));
            ddns_report_t report;
            ASSERT_TRUE(library.AwaitCycles(1, report)) << m_log.Dump();
            ASSERT_EQ(1, library.update_now());
            ASSERT_TRUE(library.AwaitCycles(2, report)) << m_log.Dump();
            library.stop();
            EXPECT_EQ(DDNS_RESULT_TLS, report.result);
            EXPECT_EQ(DDNS_STATUS_FAIL, report.status);
            EXPECT_STREQ("", report.address);
            EXPECT_STREQ("", report.reply);
        }
        // One warning a cycle, with the reason.
        EXPECT_EQ(4, m_log.CountContaining("TLS is not available, nothing sent: " + why,
                                           UTILLIB_LOG_WARN))
            << m_log.Dump();
        EXPECT_EQ(0, m_log.CountContaining("ConnectSocket")) << m_log.Dump();
        EXPECT_EQ(reached, m_server.ConnectionCount());
        EXPECT_EQ(0u, udp.DatagramCount());
        EXPECT_EQ(0u, fallBack.ConnectionCount());

        // Options without TLS: the next client's cycles go out in plain HTTP as ever.
        ASSERT_EQ(1, library.SetOptions(0, ""));
        ASSERT_EQ(1, library.Start(DDNS_TYPE_NOIP));
        ddns_report_t report;
        ASSERT_TRUE(library.AwaitCycles(1, report)) << m_log.Dump();
        library.stop();
        EXPECT_EQ(DDNS_RESULT_UPDATED, report.result) << m_log.Dump();
        EXPECT_EQ(1u, ProviderRequestsOf(m_server).size());
        m_server.ClearRequests();
    }
    // No connection ever reached nginx, nor anything behind it (its start-up probe, logged when
    // it likes, carries no bytes).
    EXPECT_EQ(sessions, SessionNames(m_nginx).size());
    EXPECT_EQ(0u, m_backend.ConnectionCount());
#endif
}

}  // namespace
