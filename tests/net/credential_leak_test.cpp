// SPDX-License-Identifier: Apache-2.0
// No credential reaches the log or the standard streams: for every provider, one full cycle on
// the success path and on each failure path, with every log entry captured at every level and
// standard output and error captured too. Neither the password (nor any five characters of it
// in a row), nor the Basic credential, nor a password digest may appear anywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base64.h"
#include "client_fixture.h"
#include "gravon_common.h"
#include "pindro_ddns.h"
#include "process_census.h"
#include "provider_table.h"
#include "reply_cases.h"
#include "test_custom.h"
#include "test_text.h"
#include "wait_for.h"

namespace {

const char kUser[] = "leakuser7Q";
const char kWithheld[] = "[withheld: the reply quotes the account]";

// Passwords that break a naive mask: one plain, one with a blank and one with an ampersand,
// which end a query value early for a mask that stops at them.
const char* const kPasswords[] = {"Kx7vPq2WzR", "Kx7v Pq2WzR", "Kx7v&Pq2WzR"};

// Standard output and error, redirected into a file for the object's lifetime.
class StdStreamsCapture {
public:
    StdStreamsCapture() {
        fflush(stdout);
        fflush(stderr);
        char path[] = "/tmp/leak-streams-XXXXXX";
        m_fd = mkstemp(path);
        m_path = path;
        m_savedOut = dup(1);
        m_savedErr = dup(2);
        dup2(m_fd, 1);
        dup2(m_fd, 2);
    }
    ~StdStreamsCapture() { Restore(); }
    // Restores the streams and returns what was written to them.
    std::string Restore() {
        if (m_fd >= 0) {
            fflush(stdout);
            fflush(stderr);
            dup2(m_savedOut, 1);
            dup2(m_savedErr, 2);
            close(m_savedOut);
            close(m_savedErr);
            close(m_fd);
            m_fd = -1;
            std::ifstream in(m_path, std::ios::binary);
            m_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            unlink(m_path.c_str());
        }
        return m_text;
    }

private:
    int m_fd = -1, m_savedOut = -1, m_savedErr = -1;
    std::string m_path, m_text;
};

// `text` in the forms a server may quote it in: JSON-escaped ("/" as PHP writes it, the rest
// of the punctuation as \u escapes), as numeric HTML entities in decimal and in hex, percent-
// encoded in lowercase hex, with blanks between its characters, and a digest in either letter
// case.
std::vector<std::string> QuotedForms(const std::string& text) {
    std::string json, decimal, hex, percent, spaced, upper, lower;
    char buf[16];
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = isalnum(c) != 0;
        snprintf(buf, sizeof(buf), "\\u%04x", c);
        json += ch == '/' ? std::string("\\/") : plain ? std::string(1, ch) : std::string(buf);
        snprintf(buf, sizeof(buf), "&#%u;", c);
        decimal += plain ? std::string(1, ch) : std::string(buf);
        snprintf(buf, sizeof(buf), "&#x%X;", c);
        hex += plain ? std::string(1, ch) : std::string(buf);
        snprintf(buf, sizeof(buf), "%%%02x", c);
        percent += buf;
        if (!spaced.empty()) spaced += ' ';
        spaced += ch;
        upper += static_cast<char>(toupper(c));
        lower += static_cast<char>(tolower(c));
    }
    std::vector<std::string> forms = {json, decimal, hex, percent, spaced};
    // Letter case matters in a password or Base64, not in a hexadecimal digest.
    if (text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        forms.push_back(upper);
        forms.push_back(lower);
    }
    return forms;
}

// Every text derived from the password that must stay out of sight: the password, the Basic
// credential and the two providers' digests, each in every form a quoting server gives it,
// and any five characters of the password in a row.
std::vector<std::string> Secrets(const std::string& password) {
    std::vector<std::string> whole = {password};
    std::string joined = std::string(kUser) + ":" + password;
    char auth[512] = {0};
    LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(joined.data()),
                     static_cast<unsigned>(joined.size()), auth, sizeof(auth));
    whole.push_back(auth);
    // The digests as the two digest providers compute and send them.
    PindroDdns pindro;
    pindro.BaseDdns::Start(60, kUser, password.c_str(), "cam.example.org");
    pindro.update_pindro_pwd(pindro.m_szPassword, static_cast<int>(strlen(pindro.m_szPassword)));
    if (pindro.m_szPwdDigest[0] != '\0') whole.push_back(pindro.m_szPwdDigest);
    char gravon[64] = {0};
    GravonPassDigest(password.c_str(), gravon);
    whole.push_back(gravon);
    std::vector<std::string> out;
    for (size_t i = 0; i + 5 <= password.size(); ++i) out.push_back(password.substr(i, 5));
    for (const std::string& secret : whole) {
        out.push_back(secret);
        for (const std::string& form : QuotedForms(secret)) out.push_back(form);
    }
    return out;
}

enum class Path {
    kSuccess,
    kRefusedByProvider,  // "badauth"
    kClosedWithoutReply,
    kConnectionRefused,
    kNoAddress,         // every echo service fails (providers that discover the address)
    kVelkoFallBack,     // Velko: an unusable datagram reply, then the HTTP fall-back
    kVelkoRequestDeny,  // Velko: RCODE 5
    kQuotedRequest,     // a 400 page that quotes the request back
    kQuotedRequestCut,  // the same, quoted first in a header that arrives in two pieces
    kQuotedEscaped,     // a page that quotes each credential escaped, spread out, recased
};

const char* PathName(Path p) {
    switch (p) {
        case Path::kSuccess:
            return "success";
        case Path::kRefusedByProvider:
            return "badauth";
        case Path::kClosedWithoutReply:
            return "closed without reply";
        case Path::kConnectionRefused:
            return "connection refused";
        case Path::kNoAddress:
            return "no address";
        case Path::kVelkoFallBack:
            return "velko fall-back";
        case Path::kVelkoRequestDeny:
            return "velko request deny";
        case Path::kQuotedRequest:
            return "request quoted back";
        case Path::kQuotedRequestCut:
            return "request quoted back, cut inside the credential";
        case Path::kQuotedEscaped:
            return "credentials quoted escaped";
    }
    return "?";
}

// The query of the request line, decoded and escaped for HTML, as an error page shows it.
std::string ShownQuery(const std::string& request) {
    size_t from = request.find('?');
    size_t to = request.find(" HTTP/");
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    std::string out;
    for (size_t i = from + 1; i < to; ++i) {
        char c = request[i];
        if (c == '%' && i + 2 < to) {
            c = static_cast<char>(std::stoi(request.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

// The credentials of a request as a server reads them: the Basic token and the decoded values
// of the password keys.
std::vector<std::string> RequestCredentials(const std::string& request) {
    std::vector<std::string> out;
    size_t basic = request.find("Basic ");
    if (basic != std::string::npos) {
        size_t from = request.find_first_not_of(' ', basic + 5);
        out.push_back(request.substr(from, request.find('\r', from) - from));
    }
    const size_t end = request.find(' ', request.find('?'));
    for (const char* key : {"&password=", "&pass="}) {
        size_t k = request.find(key);
        if (k == std::string::npos || k > end) continue;
        std::string value;
        for (size_t i = k + strlen(key); i < end && request[i] != '&'; ++i) {
            if (request[i] == '%' && i + 2 < end) {
                value += static_cast<char>(std::stoi(request.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += request[i];
            }
        }
        out.push_back(value);
    }
    return out;
}

enum class Quote { kPage, kCut, kEscaped };

// A web server's error page showing the request it refused, and its query decoded; with
// kCut, the request is also quoted, on one line, in a header whose first piece ends a few
// bytes into the credential; with kEscaped, the page quotes each credential of the request in
// every form of QuotedForms, without its key.
Script QuotingScript(const std::string& request, Quote quote) {
    if (quote == Quote::kEscaped) {
        std::string page = "{\"error\":\"bad request\",\"echo\":[";
        for (const std::string& credential : RequestCredentials(request)) {
            for (const std::string& form : QuotedForms(credential)) page += "\"" + form + "\",";
        }
        return Script::Reply(HttpReply("400 Bad Request", page + "\"end\"]}"));
    }
    const bool cut = quote == Quote::kCut;
    const std::string page = "<html><body><h1>400 Bad Request</h1><p>Your request:</p><pre>" +
                             request + "</pre><p>Parameters: " + ShownQuery(request) +
                             "</p></body></html>";
    if (!cut) return Script::Reply(HttpReply("400 Bad Request", page));
    std::string flat;
    for (char c : request) {
        if (c != '\r' && c != '\n') flat += c;
    }
    size_t at = std::string::npos;
    for (const char* key : {"Basic ", "password=", "pass="}) {
        size_t k = flat.find(key);
        if (k != std::string::npos) at = std::min(at, k + strlen(key));
    }
    size_t split = at == std::string::npos ? flat.size() / 2 : at + 6;
    return Script::Split({"HTTP/1.1 400 Bad Request\r\nX-Request: " + flat.substr(0, split),
                          flat.substr(split) + "\r\nContent-Length: " +
                              std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page},
                         200);
}

class CredentialLeakTest : public ClientTest, public ::testing::WithParamInterface<ProviderRow> {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_serverHost = ServerHostOf(GetParam());
        m_discovers = GetParam().worker.discoverAddress;
    }
    void TearDown() override {
        ClientTest::TearDown();
        m_udp.Stop();
        m_velkoTcp.Stop();
    }

    bool IsVelko() const { return GetParam().type == DDNS_TYPE_VELKO; }
    static bool IsQuoting(Path p) {
        return p == Path::kQuotedRequest || p == Path::kQuotedRequestCut ||
               p == Path::kQuotedEscaped;
    }

    std::vector<Path> Paths() const {
        if (IsVelko()) {
            return {Path::kSuccess,           Path::kVelkoRequestDeny,   Path::kVelkoFallBack,
                    Path::kRefusedByProvider, Path::kClosedWithoutReply, Path::kConnectionRefused,
                    Path::kQuotedRequest,     Path::kQuotedRequestCut,   Path::kQuotedEscaped};
        }
        std::vector<Path> paths = {
            Path::kSuccess,           Path::kRefusedByProvider, Path::kClosedWithoutReply,
            Path::kConnectionRefused, Path::kQuotedRequest,     Path::kQuotedRequestCut,
            Path::kQuotedEscaped};
        if (m_discovers) paths.push_back(Path::kNoAddress);
        return paths;
    }

    // Scripts the servers for one path; returns the status the cycle must end in.
    int Arrange(Path path) {
        std::string why;
        m_server.ClearRoutes();
        m_server.Route(
            "checkip.dyndns.org",
            Script::Reply(HttpReply("200 OK", std::string("Current IP Address: ") + kEchoAddress)));
        m_server.Route("api.ipify.org", Script::Reply(HttpReply("200 OK", kEchoAddress)));
        m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("200 OK", kEchoAddress)));
        EXPECT_TRUE(MapHostTo(m_serverHost, "127.0.0.1", &why)) << why;
        m_udp.Stop();
        m_velkoTcp.Stop();

        Script reply = Script::Reply(HttpReply("200 OK", "good 203.0.113.7 status=0"));
        int status = DDNS_STATUS_SUCCESS;
        switch (path) {
            case Path::kSuccess:
                break;
            case Path::kRefusedByProvider:
                reply = Script::Reply(HttpReply("200 OK", "badauth"));
                status = DDNS_STATUS_FAIL;
                break;
            case Path::kClosedWithoutReply:
                reply = Script::CloseAfterRequest();
                status = DDNS_STATUS_FAIL;
                break;
            case Path::kConnectionRefused:
                EXPECT_TRUE(MapHostTo(m_serverHost, "127.0.0.2", &why)) << why;
                status = DDNS_STATUS_FAIL;
                break;
            case Path::kNoAddress:
                m_server.Route("checkip.dyndns.org", Script::Reply(HttpReply("200 OK", "none")));
                m_server.Route("api.ipify.org", Script::CloseAfterRequest());
                m_server.Route("ipv4.icanhazip.com", Script::Reply(HttpReply("503 Busy", "")));
                status = DDNS_STATUS_FAIL;
                break;
            case Path::kVelkoFallBack:
            case Path::kVelkoRequestDeny:
                status = DDNS_STATUS_FAIL;
                break;
            case Path::kQuotedRequest:
            case Path::kQuotedRequestCut:
            case Path::kQuotedEscaped:
                status = DDNS_STATUS_FAIL;
                break;
        }
        m_server.SetDefault(reply);
        const bool quoting = IsQuoting(path);
        const Quote cut = path == Path::kQuotedRequestCut ? Quote::kCut
                          : path == Path::kQuotedEscaped  ? Quote::kEscaped
                                                          : Quote::kPage;
        if (quoting && !IsVelko()) {
            // The echo services answer as usual; the provider's server quotes the request.
            m_server.SetRouter([cut](const std::string& request) {
                const std::string host = HostOfRequest(request);
                if (host == "checkip.dyndns.org") {
                    return Script::Reply(
                        HttpReply("200 OK", std::string("Current IP Address: ") + kEchoAddress));
                }
                if (host == "api.ipify.org" || host == "ipv4.icanhazip.com") {
                    return Script::Reply(HttpReply("200 OK", kEchoAddress));
                }
                return QuotingScript(request, cut);
            });
        }
        if (IsVelko()) {
            // The datagram goes unanswered usefully on every path but the two of its own, so
            // the HTTP fall-back carries the credential over TCP.
            EXPECT_TRUE(m_udp.Start(&why)) << why;
            std::string datagram = path == Path::kSuccess            ? VelkoReply(0)
                                   : path == Path::kVelkoRequestDeny ? VelkoReply(5)
                                                                     : VelkoReply(2);
            m_udp.SetAnswers({{datagram}});
            if (path == Path::kVelkoFallBack) reply = Script::Reply(HttpReply("200 OK", "good"));
            if (path != Path::kConnectionRefused) {
                EXPECT_TRUE(m_velkoTcp.Start(&why)) << why;
                m_velkoTcp.SetDefault(reply);
                m_velkoTcp.ClearRoutes();
                if (quoting) {
                    m_velkoTcp.SetRouter(
                        [cut](const std::string& request) { return QuotingScript(request, cut); });
                }
            }
            if (path == Path::kVelkoFallBack) status = DDNS_STATUS_SUCCESS;
        }
        return status;
    }

    FakeUdpServer m_udp{kProviderRows[DDNS_TYPE_VELKO].port};
    FakeTcpServer m_velkoTcp{kProviderRows[DDNS_TYPE_VELKO].port};
    std::string m_serverHost;
    bool m_discovers = false;
};

TEST_P(CredentialLeakTest, NoCredentialInAnyLogEntryOrStream) {
    for (const char* password : kPasswords) {
        const std::vector<std::string> secrets = Secrets(password);
        for (Path path : Paths()) {
            SCOPED_TRACE(std::string(PathName(path)) + ", password '" + password + "'");
            const int want = Arrange(path);
            m_log.Clear();
            StdStreamsCapture streams;
            int started = StartClient(GetParam().type, kUser, password, "cam.example.org", 60);
            // One cycle has ended once its verdict is in; Stop then waits for its last step.
            bool ended = WaitFor(
                [] {
                    int s = DDNS_GetConnectStatus();
                    return s == DDNS_STATUS_SUCCESS || s == DDNS_STATUS_FAIL;
                },
                20000);
            int status = DDNS_GetConnectStatus();
            // The report's reply line is masked like the log.
            ddns_report_t report;
            memset(&report, 0, sizeof(report));
            report.size = sizeof(report);
            const bool reported =
                WaitFor([&] { return DDNS_GetReport(report) == 1 && report.cycles >= 1; }, 10000);
            DDNS_MANAGER_Stop();
            std::string written = streams.Restore();
            ASSERT_EQ(1, started);
            ASSERT_TRUE(ended) << m_log.Dump();
            EXPECT_EQ(want, status) << m_log.Dump();

            // Debug entries included: the masked request lines must have been logged.
            EXPECT_GT(m_log.Entries().size(), 0u);
            // The quoting pages did reach the log, masked.
            if (path == Path::kQuotedRequest || path == Path::kQuotedRequestCut) {
                EXPECT_GE(m_log.CountContaining("Your request:"), 1) << m_log.Dump();
            }
            // The page quotes the credentials outside any place a mask knows: all of it goes.
            if (path == Path::kQuotedEscaped) {
                EXPECT_GE(m_log.CountContaining(std::string("ProcRecvData p_buf ") + kWithheld), 1)
                    << m_log.Dump();
                EXPECT_STREQ(kWithheld, report.reply);
            }
            if (path == Path::kQuotedRequestCut) {
                EXPECT_GE(m_log.CountContaining("prase http content failed, p_buf HTTP/1.1 400"), 1)
                    << m_log.Dump();
            }
            EXPECT_TRUE(reported);
            for (const std::string& secret : secrets) {
                EXPECT_EQ(std::string::npos, std::string(report.reply).find(secret))
                    << "'" << secret << "' in the report: " << report.reply;
                for (const LogEntry& e : m_log.Entries()) {
                    EXPECT_EQ(std::string::npos, e.text.find(secret))
                        << "'" << secret << "' in " << e.file << ":" << e.func << ": " << e.text;
                }
                EXPECT_EQ(std::string::npos, written.find(secret))
                    << "'" << secret << "' on a standard stream:\n"
                    << written;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProvider, CredentialLeakTest, ::testing::ValuesIn(kProviderRows),
                         [](const ::testing::TestParamInfo<ProviderRow>& info) {
                             return ProviderTestName(info.param);
                         });

}  // namespace
