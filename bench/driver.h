// SPDX-License-Identifier: Apache-2.0
#ifndef BENCH_DRIVER_H
#define BENCH_DRIVER_H

// The benchmark driver's shared parts: its options, the fake servers' behaviour, the link to
// the agent process and the Bench class, whose sections live in units of their own
// (footprint.cpp, side_by_side.cpp, latency.cpp, idle.cpp, cycle_cost.cpp, growth.cpp,
// tool_rows.cpp; the options' figures in options_bench.cpp).

#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "fake_server.h"
#include "report.h"

namespace driver {

extern const char kEchoAddress[];
extern const char kEchoAddress6[];  // what the IPv6 echo services answer, on [::1]:80
extern const char kUser[];
extern const char kPassword[];
extern const char kHost[];
extern const char kWork[];  // inside the private /tmp of the namespace
extern const char kUpdateHost[];

struct Options {
    bool shortMode = false;
    std::string out;  // path without extension
    std::string binDir;
    std::string libDir;
    std::string inadyn = "/usr/sbin/inadyn";
    int reps = 9;
    int idleSeconds = 60;
    int idleStepSeconds = 5;
    long cycles = 10000;
    int stopReps = 5;
    int cpuReps = 7;
    int cpuWindowMs = 2000;
    int pppoeCalls = 50;
    int microReps = 9;
    double microMinTime = 0.1;
    std::set<std::string> only;  // phases to run; empty: all
    // Cross builds for the device's processors: architecture and a directory holding the
    // stripped libddns.so, libutillib.so, libddns_tls.so (where built) and Debian's inadyn
    // with its libconfuse.so.2 of that architecture.
    std::vector<std::pair<std::string, std::string>> targets;
    // Rows of the TLS program, which sets up a namespace of its own and so runs before the
    // driver enters its one; its exit status (-1: not run).
    std::string tlsRows;
    int tlsStatus = -1;
    bool Runs(const std::string& phase) const { return only.empty() || only.count(phase) != 0; }
};

void Progress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
long long NowNs();

// ---- The fake servers' behaviour, switched per phase (fakes.cpp). ------------------------

struct FakeState {
    std::atomic<bool> holdEcho{false};    // the first echo service never answers
    std::atomic<bool> holdUpdate{false};  // the DynDNS update server never answers
    std::atomic<int> replyBytes{0};       // length of the provider's reply, 0: short
    std::atomic<long long> firstUpdateNs{0};
    std::atomic<int> updates{0};
};

extern FakeState g_fake;

// The provider reply every client accepts, padded to `bytes` in all when that is longer.
std::string ProviderReply(int bytes);
Script Route(const std::string& request);
// One answer for every connection, written at once without reading: the fastest exchange,
// for the start/stop cycles (the echo label and the provider's token in one page).
Script FastScript();
// An accepted Velko reply header with RCODE 0.
std::string VelkoReply();

// ---- The agent process (agent_link.cpp). ---------------------------------------------------

class Agent {
public:
    bool Start(const std::string& exe);
    ~Agent() { End(); }
    void End();
    pid_t Pid() const { return m_pid; }
    // Sends one command; its reply line split into words (empty on a time-out).
    std::vector<std::string> Call(const std::string& command, int timeout_ms = 60000);
    void Send(const std::string& command);
    std::vector<std::string> Receive(int timeout_ms);

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    int m_from = -1;
    std::string m_buffer;
};

inline bool Ok(const std::vector<std::string>& r, size_t words) {
    return r.size() >= words && r[0] == "ok";
}

inline double Num(const std::vector<std::string>& r, size_t i) {
    return strtod(r[i].c_str(), nullptr);
}

std::string RealPath(const std::string& path);
inline double KiB(long bytes) { return bytes / 1024.0; }

// ---- The driver. ------------------------------------------------------------------------

class Bench {
public:
    explicit Bench(const Options& o) : m_o(o) {}

    int Run();

private:
    void StaticFootprint();
    void TargetFootprint(const std::string& arch, const std::string& dir);
    void Microbenchmarks();
    void TlsCost();
    void UpdateAndStopLatency();
    void StopDuringExchanges();
    void CycleCost();
    // The agent's asked DynDNS cycles (its "cpu" command) for the configured window, `cpuReps`
    // times: CPU (with the child processes), the child processes' part, and wall time per cycle.
    void CycleFigures(Figure& cpu, Figure& child, Figure& wall);
    void Growth();
    void SideBySide();
    void Idle();

    bool StartFakes();
    void RestartHttp();
    bool WaitUpdate(int timeout_ms);
    void Arm() {
        g_fake.firstUpdateNs = 0;
        g_fake.updates = 0;
    }
    std::vector<std::string> ClientArgs(int interval) const;
    std::vector<std::string> InadynArgs(int run);
    pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& name);

    void Add(const std::string& section, const std::string& name, const std::string& unit,
             const Figure& ours, const Figure& theirs = Figure(), const std::string& target = "",
             int met = -1, const std::string& note = "", int decimals = 1) {
        m_report.rows.push_back(
            MakeRow(section, name, unit, ours, theirs, target, met, note, decimals));
    }

    Options m_o;
    Report m_report;
    FakeTcpServer m_http{80};
    FakeTcpServer m_http6{80, "::1"};
    FakeUdpServer m_udp{5309};
    FakeTcpServer m_velkoTcp{5309};
    Agent m_agent;
    std::string m_inadynVersion;
};

}  // namespace driver

#endif
