// SPDX-License-Identifier: Apache-2.0
// The driver's fixed account and the fake servers' answers, and Bench's helpers that start
// the programs measured against them.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "driver.h"
#include "echo_hosts.h"
#include "netns.h"
#include "provider_table.h"

namespace driver {

// Plays the outside world for the programs under test and builds the command lines that point them
// at it. Route answers each HTTP request by its host name: echo hosts get an address, everything
// else a provider reply. The phases steer it through g_fake, and it reports back there the time
// and number of updates, which WaitUpdate polls. Arm has to clear those two before a program is
// started, or WaitUpdate returns at once on an old update.
const char kEchoAddress[] = "203.0.113.7";
const char kEchoAddress6[] = "2001:db8::7";
const char kUser[] = "alice";
const char kPassword[] = "s3cret";
const char kHost[] = "cam.example.org";
const char kWork[] = "/tmp/bench";  // inside the private /tmp of the namespace
const char kUpdateHost[] = DYN_HOST;

// Writes to stderr, because stdout carries the Markdown table.
void Progress(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("bench: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               BenchClock::now().time_since_epoch())
        .count();
}

// Its fields are atomic because Route runs on the servers' connection threads while the phases set
// and read them from the driver's.
FakeState g_fake;

bool IsEcho(const std::string& host) {
    if (host == kEchoHost) return true;
    for (const char* backup : kBackupEchoHosts) {
        if (host == backup) return true;
    }
    return false;
}

// Pads to a total that includes the headers, with the filler after the provider's lines so that
// these stay intact. If the short reply were 90 bytes with its 30-byte body, asking for 4000 adds
// 3910 bytes; the body's length grows from two digits to four, the reply comes to 4002, and the
// loop takes two bytes off again.
std::string ProviderReply(int bytes) {
    std::string body = std::string("good ") + kEchoAddress + "\neasystatus=0\n";
    std::string reply = HttpReply("200 OK", body);
    if (bytes > static_cast<int>(reply.size())) {
        body.append(static_cast<size_t>(bytes) - reply.size(), 'x');
        reply = HttpReply("200 OK", body);
        // The length header may have grown by a digit.
        while (static_cast<int>(reply.size()) > bytes) {
            // Dropping a byte can also drop a length digit, as from 100 to 99, so the reply may
            // end one byte short of the size asked for.
            body.pop_back();
            reply = HttpReply("200 OK", body);
        }
    }
    return reply;
}

std::string CheckIpPage() {
    return HttpReply("200 OK",
                     std::string("<html><head><title>Current IP Check</title></head><body>"
                                 "Current IP Address: ") +
                         kEchoAddress + "</body></html>\r\n");
}

Script Route(const std::string& request) {
    std::string host = HostOfRequest(request);
    // Has to come before IsEcho, which accepts this host too and would answer with the bare
    // address, ignoring holdEcho.
    if (host == kEchoHost) {
        if (g_fake.holdEcho) return Script::NeverAnswer();
        return Script::Reply(CheckIpPage());
    }
    if (IsEcho(host)) return Script::Reply(HttpReply("200 OK", kEchoAddress));
    for (const char* echo6 : kIpv6EchoHosts) {
        if (host == echo6) return Script::Reply(HttpReply("200 OK", kEchoAddress6));
    }
    if (host == kUpdateHost && request.find("/nic/update") != std::string::npos) {
        long long expected = 0;
        // Stores the time only while the field is still 0, so later updates leave the first one's
        // time alone. A failed exchange overwrites expected, which is why that is a fresh local
        // for each request.
        g_fake.firstUpdateNs.compare_exchange_strong(expected, NowNs());
        ++g_fake.updates;
        // Checked after the update is timed and counted, so WaitUpdate also returns when the
        // answer is held back.
        if (g_fake.holdUpdate) return Script::NeverAnswer();
    }
    return Script::Reply(ProviderReply(g_fake.replyBytes));
}

Script FastScript() {
    Script s;
    s.read_request = false;
    s.pieces.push_back({0, HttpReply("200 OK", std::string("Current IP Address: ") + kEchoAddress +
                                                   "\ngood " + kEchoAddress + "\n")});
    return s;
}

// The explicit length is needed: the first byte is zero, so a plain C string would end up empty.
std::string VelkoReply() { return std::string("\x00\x00\xF8\x40", 4); }

bool Bench::StartFakes() {
    std::string why;
    // The routers are set before the servers start, so no connection can arrive without one.
    m_http.SetRouter(&Route);
    m_http6.SetRouter(&Route);
    // The chain stops at its first failure, so why describes the step that failed.
    if (!MapHostNames({kIpv6EchoHosts[0], kIpv6EchoHosts[1]}, "::1", &why) || !m_http.Start(&why) ||
        !m_http6.Start(&why) || !m_udp.Start(&why) || !m_velkoTcp.Start(&why)) {
        Progress("fake servers: %s", why.c_str());
        return false;
    }
    UdpAnswer a;
    a.bytes = VelkoReply();
    m_udp.SetAnswers({a});
    m_velkoTcp.SetDefault(Script::Reply(ProviderReply(0)));
    return true;
}

// Joins the server's finished connection threads and drops its records.
void Bench::RestartHttp() {
    m_http.Stop();
    // Cleared while the server is stopped, so no connection thread can still add a record.
    m_http.ClearRequests();
    std::string why;
    if (!m_http.Start(&why)) Progress("restart fake server: %s", why.c_str());
}

bool Bench::WaitUpdate(int timeout_ms) {
    BenchClock::time_point start = BenchClock::now();
    while (g_fake.firstUpdateNs == 0) {
        if (MsSince(start) > timeout_ms) return false;
        // The polling step does not blur a measured latency, since Route itself took the time
        // stamp when the request came in.
        SleepMs(0.2);
    }
    return true;
}

// Run cuts the last four words off this list, so the interval and password pairs have to stay at
// the end, in this order.
std::vector<std::string> Bench::ClientArgs(int interval) const {
    return {m_o.binDir + "/ddns-client",
            "--provider",
            "dyn",
            "--user",
            kUser,
            "--host",
            kHost,
            "--interval",
            std::to_string(interval),
            "--password-file",
            std::string(kWork) + "/password"};
}

std::vector<std::string> Bench::InadynArgs(int run) {
    // Each run number has its own directory and cache, so inadyn does not find the address stored
    // by another run and skip its update.
    std::string dir = std::string(kWork) + "/inadyn-" + std::to_string(run);
    mkdir(dir.c_str(), 0700);
    std::string conf = dir + "/inadyn.conf";
    WriteText(conf, std::string("# Benchmark: the same account against the same fake servers.\n"
                                "period = 3600\n"
                                "provider default@dyndns.org {\n"
                                "    username = ") +
                        kUser + "\n    password = " + kPassword + "\n    hostname = " + kHost +
                        "\n    ssl = false\n    checkip-ssl = false\n"
                        "    checkip-server = " +
                        kEchoHost + "\n    checkip-path = /\n}\n");
    chmod(conf.c_str(), 0600);
    std::string cache = dir + "/cache";
    mkdir(cache.c_str(), 0700);
    // With -n inadyn stays in the foreground, so the process that was spawned is the one that does
    // the work.
    return {m_o.inadyn, "-n", "-f", conf, "--cache-dir=" + cache, "--no-pidfile"};
}

pid_t Bench::SpawnLogged(const std::vector<std::string>& argv, const std::string& name) {
    std::string out = std::string(kWork) + "/" + name + ".out";
    std::string err = std::string(kWork) + "/" + name + ".err";
    FILE* o = fopen(out.c_str(), "w");
    FILE* e = fopen(err.c_str(), "w");
    pid_t pid = Spawn(argv, -1, o ? fileno(o) : -1, e ? fileno(e) : -1);
    // Closes only the driver's own handles; the child keeps writing through its copies.
    if (o) fclose(o);
    if (e) fclose(e);
    return pid;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    // A path that cannot be resolved comes back unchanged, so a missing program shows up only when
    // it is used.
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

}  // namespace driver
