// The benchmark driver: sets up the private network namespace with the fake servers, runs the
// library (through its agent process and ddns-client) and inadyn against them, and writes one
// table of figures as Markdown and JSON.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "bench_util.h"
#include "fake_server.h"
#include "netns.h"
#include "options_bench.h"
#include "report.h"

namespace {

const char kEchoAddress[] = "203.0.113.7";
const char kUser[] = "alice";
const char kPassword[] = "s3cret";
const char kHost[] = "cam.example.org";
const char kWork[] = "/tmp/bench";  // inside the private /tmp of the namespace
const char kUpdateHost[] = "members.dyndns.org";

struct Provider {
    int type;
    const char* name;
};

const Provider kProviders[] = {
    {0, "Oray"},   {1, "No-IP"},  {2, "DynDNS"},          {3, "ChangeIP"},
    {4, "Tirvo"},  {5, "Varnix"}, {6, "Velko"},           {7, "Lumavo"},
    {8, "Pindro"}, {9, "Kelmar"}, {10, "Dynamic Gravon"}, {11, "Easy Gravon"},
};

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
    // stripped libddns.so, libutillib.so and Debian's inadyn of that architecture.
    std::vector<std::pair<std::string, std::string>> targets;
    bool Runs(const std::string& phase) const { return only.empty() || only.count(phase) != 0; }
};

void Progress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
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

// ---- The fake servers' behaviour, switched per phase. -----------------------------------

struct FakeState {
    std::atomic<bool> holdEcho{false};    // the first echo service never answers
    std::atomic<bool> holdUpdate{false};  // the DynDNS update server never answers
    std::atomic<int> replyBytes{0};       // length of the provider's reply, 0: short
    std::atomic<long long> firstUpdateNs{0};
    std::atomic<int> updates{0};
};

FakeState g_fake;

bool IsEcho(const std::string& host) {
    return host == "checkip.dyndns.org" || host == "api.ipify.org" || host == "ipv4.icanhazip.com";
}

// The provider reply every client accepts, padded to `bytes` in all when that is longer.
std::string ProviderReply(int bytes) {
    std::string body = std::string("good ") + kEchoAddress + "\neasystatus=0\n";
    std::string reply = HttpReply("200 OK", body);
    if (bytes > static_cast<int>(reply.size())) {
        body.append(static_cast<size_t>(bytes) - reply.size(), 'x');
        reply = HttpReply("200 OK", body);
        // The length header may have grown by a digit.
        while (static_cast<int>(reply.size()) > bytes) {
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
    if (host == "checkip.dyndns.org") {
        if (g_fake.holdEcho) return Script::NeverAnswer();
        return Script::Reply(CheckIpPage());
    }
    if (IsEcho(host)) return Script::Reply(HttpReply("200 OK", kEchoAddress));
    if (host == kUpdateHost && request.find("/nic/update") != std::string::npos) {
        long long expected = 0;
        g_fake.firstUpdateNs.compare_exchange_strong(expected, NowNs());
        ++g_fake.updates;
        if (g_fake.holdUpdate) return Script::NeverAnswer();
    }
    return Script::Reply(ProviderReply(g_fake.replyBytes));
}

// One answer for every connection, written at once without reading: the fastest exchange,
// for the start/stop cycles (the echo label and the provider's token in one page).
Script FastScript() {
    Script s;
    s.read_request = false;
    s.pieces.push_back({0, HttpReply("200 OK", std::string("Current IP Address: ") + kEchoAddress +
                                                   "\ngood " + kEchoAddress + "\n")});
    return s;
}

std::string VelkoReply() {
    // An accepted reply header with RCODE 0.
    return std::string("\x00\x00\xF8\x40", 4);
}

// ---- The agent process. -----------------------------------------------------------------

class Agent {
public:
    bool Start(const std::string& exe) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        // Whatever the library's children write to standard error stays out of the table.
        FILE* log = fopen((std::string(kWork) + "/agent.err").c_str(), "w");
        m_pid = Spawn({exe, "agent"}, in[0], out[1], log != nullptr ? fileno(log) : -1);
        if (log != nullptr) fclose(log);
        close(in[0]);
        close(out[1]);
        m_to = fdopen(in[1], "w");
        m_from = out[0];
        return m_pid > 0 && m_to != nullptr;
    }

    ~Agent() { End(); }

    void End() {
        if (m_to != nullptr) {
            fputs("exit\n", m_to);
            fclose(m_to);
            m_to = nullptr;
            if (!WaitExit(m_pid, 10000)) EndProcess(m_pid, 1000);
        }
        if (m_from >= 0) close(m_from);
        m_from = -1;
    }

    pid_t Pid() const { return m_pid; }

    // Sends one command; its reply line split into words (empty on a time-out).
    std::vector<std::string> Call(const std::string& command, int timeout_ms = 60000) {
        Send(command);
        return Receive(timeout_ms);
    }

    void Send(const std::string& command) {
        fputs((command + "\n").c_str(), m_to);
        fflush(m_to);
    }

    std::vector<std::string> Receive(int timeout_ms) {
        BenchClock::time_point start = BenchClock::now();
        for (;;) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                std::istringstream in(line);
                std::vector<std::string> words;
                std::string w;
                while (in >> w) words.push_back(w);
                if (words.empty() || words[0] != "ok") Progress("agent: %s", line.c_str());
                return words;
            }
            int left = timeout_ms - static_cast<int>(MsSince(start));
            if (left <= 0) {
                Progress("agent: no reply in %d ms", timeout_ms);
                return {};
            }
            pollfd p = {m_from, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[512];
            ssize_t n = read(m_from, buf, sizeof(buf));
            if (n <= 0) return {};
            m_buffer.append(buf, static_cast<size_t>(n));
        }
    }

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    int m_from = -1;
    std::string m_buffer;
};

bool Ok(const std::vector<std::string>& r, size_t words) {
    return r.size() >= words && r[0] == "ok";
}

double Num(const std::vector<std::string>& r, size_t i) { return strtod(r[i].c_str(), nullptr); }

// ---- Static footprint. ------------------------------------------------------------------

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

long StrippedSize(const std::string& path) {
    static int n = 0;
    std::string copy = std::string(kWork) + "/stripped-" + std::to_string(n++);
    int status = -1;
    RunCapture({"strip", "--strip-all", "-o", copy, RealPath(path)}, &status);
    long size = status == 0 ? FileSize(copy) : -1;
    unlink(copy.c_str());
    return size;
}

// Direct dependencies (NEEDED) of an ELF file with the path the loader resolves them to.
std::vector<std::pair<std::string, std::string>> Needed(const std::string& file) {
    std::map<std::string, std::string> resolved;
    std::istringstream ldd(RunCapture({"ldd", file}));
    std::string line;
    while (std::getline(ldd, line)) {
        std::istringstream in(line);
        std::string name, arrow, path;
        in >> name >> arrow >> path;
        if (arrow == "=>" && !path.empty() && path[0] == '/') resolved[name] = path;
    }
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream dump(RunCapture({"objdump", "-p", file}));
    while (std::getline(dump, line)) {
        std::istringstream in(line);
        std::string key, name;
        in >> key >> name;
        if (key == "NEEDED") out.push_back({name, resolved.count(name) ? resolved[name] : ""});
    }
    return out;
}

bool IsGlibc(const std::string& name) {
    static const char* const kGlibc[] = {"libc.so",  "libm.so",      "libpthread.so", "libdl.so",
                                         "librt.so", "libresolv.so", "ld-linux",      "libutil.so"};
    for (const char* g : kGlibc) {
        if (name.compare(0, strlen(g), g) == 0) return true;
    }
    return false;
}

bool IsCxxRuntime(const std::string& name) { return name.compare(0, 12, "libstdc++.so") == 0; }
// GCC's support library, which libstdc++ itself needs: part of the C++ runtime, but counted
// in a row of its own.
bool IsGccRuntime(const std::string& name) { return name.compare(0, 11, "libgcc_s.so") == 0; }

double KiB(long bytes) { return bytes / 1024.0; }

// ---- The driver. ------------------------------------------------------------------------

class Bench {
public:
    explicit Bench(const Options& o) : m_o(o) {}

    int Run();

private:
    void StaticFootprint();
    void Microbenchmarks();
    void TlsCost();
    void UpdateAndStopLatency();
    void StopDuringExchanges();
    void CycleCost();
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
        Row r;
        r.section = section;
        r.name = name;
        r.unit = unit;
        r.ours = ours;
        r.theirs = theirs;
        r.target = target;
        r.met = met;
        r.note = note;
        r.decimals = decimals;
        m_report.rows.push_back(r);
    }

    Options m_o;
    Report m_report;
    FakeTcpServer m_http{80};
    FakeUdpServer m_udp{5309};
    FakeTcpServer m_velkoTcp{5309};
    Agent m_agent;
    std::string m_inadynVersion;
};

bool Bench::StartFakes() {
    std::string why;
    m_http.SetRouter(&Route);
    if (!m_http.Start(&why) || !m_udp.Start(&why) || !m_velkoTcp.Start(&why)) {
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
    m_http.ClearRequests();
    std::string why;
    if (!m_http.Start(&why)) Progress("restart fake server: %s", why.c_str());
}

bool Bench::WaitUpdate(int timeout_ms) {
    BenchClock::time_point start = BenchClock::now();
    while (g_fake.firstUpdateNs == 0) {
        if (MsSince(start) > timeout_ms) return false;
        SleepMs(0.2);
    }
    return true;
}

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
    std::string dir = std::string(kWork) + "/inadyn-" + std::to_string(run);
    mkdir(dir.c_str(), 0700);
    std::string conf = dir + "/inadyn.conf";
    WriteText(conf, std::string("# Benchmark: the same account against the same fake servers.\n"
                                "period = 3600\n"
                                "provider default@dyndns.org {\n"
                                "    username = ") +
                        kUser + "\n    password = " + kPassword + "\n    hostname = " + kHost +
                        "\n    ssl = false\n    checkip-ssl = false\n"
                        "    checkip-server = checkip.dyndns.org\n    checkip-path = /\n}\n");
    chmod(conf.c_str(), 0600);
    std::string cache = dir + "/cache";
    mkdir(cache.c_str(), 0700);
    return {m_o.inadyn, "-n", "-f", conf, "--cache-dir=" + cache, "--no-pidfile"};
}

pid_t Bench::SpawnLogged(const std::vector<std::string>& argv, const std::string& name) {
    std::string out = std::string(kWork) + "/" + name + ".out";
    std::string err = std::string(kWork) + "/" + name + ".err";
    FILE* o = fopen(out.c_str(), "w");
    FILE* e = fopen(err.c_str(), "w");
    pid_t pid = Spawn(argv, -1, o ? fileno(o) : -1, e ? fileno(e) : -1);
    if (o) fclose(o);
    if (e) fclose(e);
    return pid;
}

void Bench::StaticFootprint() {
    Progress("footprint: stripped sizes and libraries");
    const std::string sec = "Footprint";
    std::string libddns = m_o.libDir + "/libddns.so";
    std::string libutil = m_o.libDir + "/libutillib.so";
    std::string client = m_o.binDir + "/ddns-client";
    long ddns = StrippedSize(libddns), util = StrippedSize(libutil);
    long cli = StrippedSize(client), inadyn = StrippedSize(m_o.inadyn);
    Add(sec, "libddns.so, stripped", "KiB", One(KiB(ddns)));
    Add(sec, "libutillib.so, stripped", "KiB", One(KiB(util)));
    Add(sec, "Executable, stripped (ddns-client / inadyn)", "KiB", One(KiB(cli)), One(KiB(inadyn)));
    Add(sec, "Own code: libddns.so + libutillib.so vs inadyn's executable", "KiB",
        One(KiB(ddns + util)), One(KiB(inadyn)), "< 1", (ddns + util) < inadyn);

    // Other libraries: the direct dependencies of our two libraries and of the executable
    // that are neither ours nor glibc's nor libstdc++; inadyn's direct non-glibc ones.
    std::set<std::string> seen;
    long ourLibs = 0, gccLib = 0;
    std::string ourNames;
    for (const std::string& file : {libddns, libutil, client}) {
        for (const auto& dep : Needed(RealPath(file))) {
            const std::string& name = dep.first;
            if (IsGlibc(name) || IsCxxRuntime(name) || name.find("libddns") == 0 ||
                name.find("libutillib") == 0 || !seen.insert(name).second) {
                continue;
            }
            long size = std::max(0L, dep.second.empty() ? 0 : StrippedSize(dep.second));
            if (IsGccRuntime(name)) {
                gccLib = size;
                continue;
            }
            ourLibs += size;
            ourNames += (ourNames.empty() ? "" : ", ") + name;
        }
    }
    long theirLibs = 0;
    std::string theirNames;
    for (const auto& dep : Needed(RealPath(m_o.inadyn))) {
        if (IsGlibc(dep.first)) continue;
        theirLibs += std::max(0L, dep.second.empty() ? 0 : StrippedSize(dep.second));
        theirNames += (theirNames.empty() ? "" : ", ") + dep.first;
    }
    Add(sec, "Direct libraries beyond glibc and the C++ runtime", "KiB", One(KiB(ourLibs)),
        One(KiB(theirLibs)), "", -1, "ours: " + ourNames + "; inadyn: " + theirNames);
    long ours = ddns + util + ourLibs, theirs = inadyn + theirLibs;
    Add(sec, "Own code + those libraries vs inadyn's executable + its libraries", "KiB",
        One(KiB(ours)), One(KiB(theirs)), "≤ 0.1", ours * 10 <= theirs,
        "C++ runtime = libstdc++ and libgcc_s");
    Add(sec, "The same, counting libgcc_s as well", "KiB", One(KiB(ours + gccLib)),
        One(KiB(theirs)), "", -1, "libgcc_s.so.1: " + std::to_string(gccLib / 1024) + " KiB");

    // The same comparison for the device's processors (scripts/bench strips the files with
    // the target's own tools, so they are only measured here).
    for (const auto& t : m_o.targets) {
        long tDdns = FileSize(t.second + "/libddns.so");
        long tUtil = FileSize(t.second + "/libutillib.so");
        long tInadyn = FileSize(t.second + "/inadyn");
        if (tDdns < 0 || tUtil < 0 || tInadyn < 0) {
            Progress("footprint: files for %s missing in %s", t.first.c_str(), t.second.c_str());
            continue;
        }
        char note[128];
        snprintf(note, sizeof(note), "bytes: %ld + %ld vs %ld", tDdns, tUtil, tInadyn);
        Add(sec, t.first + ": libddns.so + libutillib.so vs inadyn's executable, stripped", "KiB",
            One(KiB(tDdns + tUtil)), One(KiB(tInadyn)), "< 1", (tDdns + tUtil) < tInadyn, note);
    }
}

void Bench::Microbenchmarks() {
    Progress("microbenchmarks");
    std::string rows = std::string(kWork) + "/micro.tsv";
    char reps[32], minTime[32];
    snprintf(reps, sizeof(reps), "--benchmark_repetitions=%d", m_o.microReps);
    snprintf(minTime, sizeof(minTime), "--benchmark_min_time=%g", m_o.microMinTime);
    int status = -1;
    RunCapture({m_o.binDir + "/ddns-microbench", "--rows=" + rows, reps, minTime}, &status);
    if (status != 0) {
        Progress("microbenchmarks failed (%d)", status);
        return;
    }
    std::istringstream in(ReadText(rows));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream cols(line);
        std::string c;
        while (std::getline(cols, c, '\t')) f.push_back(c);
        if (f.size() < 6) continue;
        Figure fig;
        fig.samples = {strtod(f[1].c_str(), nullptr), strtod(f[2].c_str(), nullptr),
                       strtod(f[3].c_str(), nullptr)};
        // Median, smallest and largest of the repetitions; their median is the middle one.
        char note[64];
        snprintf(note, sizeof(note), "%.0f allocations per call", strtod(f[4].c_str(), nullptr));
        Add("Microbenchmarks", f[0], "ns/call", fig, Figure(), "", -1, note, 0);
    }
}

// Measured by a program of its own (bench/tls_bench.cpp), which replaces the allocator.
void Bench::TlsCost() {
    Progress("TLS: heap peak of a cycle, loaded bytes of the module");
    const std::string program = m_o.binDir + "/ddns-bench-tls";
    if (access(program.c_str(), X_OK) != 0) return;  // built only with Mbed TLS
    std::string rows = std::string(kWork) + "/tls.tsv";
    int status = -1;
    RunCapture({program, "--rows=" + rows, m_o.microReps <= 3 ? "--short" : "--full"}, &status);
    if (status != 0) {
        Progress("TLS figures failed (%d)", status);
        return;
    }
    std::istringstream in(ReadText(rows));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream cols(line);
        std::string c;
        while (std::getline(cols, c, '\t')) f.push_back(c);
        if (f.size() < 4) continue;
        Add("TLS", f[0], f[2], One(strtod(f[1].c_str(), nullptr)), Figure(), "", -1, f[3], 0);
    }
}

void Bench::UpdateAndStopLatency() {
    Progress("update latency per provider and Stop during the interval wait");
    Figure waitStop;
    for (const Provider& p : kProviders) {
        Figure lat;
        for (int r = 0; r < m_o.reps; ++r) {
            // Stop lands at spread points of the one-second sleep.
            int delay = static_cast<int>((r + 0.5) * 1000.0 / m_o.reps);
            std::vector<std::string> res = m_agent.Call(
                "latency " + std::to_string(p.type) + " " + std::to_string(delay), 30000);
            if (!Ok(res, 3)) continue;
            lat.samples.push_back(Num(res, 1) / 1000.0);
            waitStop.samples.push_back(Num(res, 2) / 1000.0);
        }
        RestartHttp();
        Add("Update latency", "DDNS_MANAGER_Start → status 4: " + std::string(p.name), "ms", lat,
            Figure(), "", -1, "", 2);
    }
    Add("Stop latency", "Stop during the interval wait (all providers)", "ms", waitStop, Figure(),
        "≤ ~1000 ms", !waitStop.Empty() && waitStop.Max() <= 1100, "cell range = min–max", 0);
}

void Bench::StopDuringExchanges() {
    Progress("Stop during exchanges");
    struct Kind {
        const char* name;
        int type;
        std::function<void(bool)> hold;
        std::function<size_t()> seen;
    };
    std::vector<Kind> kinds = {
        {"Stop while the first echo service does not answer (DynDNS)", 2,
         [](bool on) { g_fake.holdEcho = on; },
         [this] { return m_http.RequestsForHost("checkip.dyndns.org").size(); }},
        {"Stop while the update server does not answer (DynDNS)", 2,
         [](bool on) { g_fake.holdUpdate = on; },
         [this] { return m_http.RequestsForHost(kUpdateHost).size(); }},
        {"Stop while the UDP server does not answer (Velko)", 6,
         [this](bool on) {
             UdpAnswer a;
             a.bytes = VelkoReply();
             m_udp.SetAnswers(on ? std::vector<UdpAnswer>() : std::vector<UdpAnswer>{a});
         },
         [this] { return m_udp.DatagramCount(); }},
    };
    for (const Kind& k : kinds) {
        Figure stop;
        for (int r = 0; r < m_o.stopReps; ++r) {
            RestartHttp();
            m_udp.ClearDatagrams();
            k.hold(true);
            size_t before = k.seen();
            std::vector<std::string> res = m_agent.Call("hold " + std::to_string(k.type) + " 3600");
            BenchClock::time_point start = BenchClock::now();
            while (k.seen() == before && MsSince(start) < 10000) SleepMs(1);
            // Within the receive wait of up to 3 s, at spread points.
            SleepMs((r + 0.5) * 2500.0 / m_o.stopReps);
            res = m_agent.Call("stop", 60000);
            k.hold(false);
            if (Ok(res, 2)) stop.samples.push_back(Num(res, 1) / 1000.0);
        }
        Add("Stop latency", k.name, "ms", stop, Figure(), "≤ 3000 ms (one receive pass)",
            !stop.Empty() && stop.Max() <= 3100, "cell range = min–max", 0);
    }
    RestartHttp();
}

void Bench::CycleCost() {
    Progress("CPU per update cycle");
    const std::string sec = "Cycle cost";
    struct Variant {
        const char* name;
        bool pppoe;
        int replyBytes;
    };
    const Variant variants[] = {
        {"no pppoe-status on the machine", false, 0},
        {"with a pppoe-status script (link down)", true, 0},
        {"reply of 100 bytes", false, 100},
        {"reply of 4,000 bytes", false, 4000},
    };
    for (const Variant& v : variants) {
        std::string why;
        if (v.pppoe) {
            InstallPppoeStatus("pppoe-status: link down\n", 1, &why);
        } else {
            RemovePppoeStatus(&why);
        }
        g_fake.replyBytes = v.replyBytes;
        Figure cpu, child, wall;
        for (int r = 0; r < m_o.cpuReps; ++r) {
            RestartHttp();
            std::vector<std::string> res =
                m_agent.Call("cpu 2 " + std::to_string(m_o.cpuWindowMs), 60000);
            size_t cycles = m_http.RequestsForHost(kUpdateHost).size();
            if (!Ok(res, 6) || cycles == 0) continue;
            double n = static_cast<double>(cycles);
            cpu.samples.push_back((Num(res, 1) + Num(res, 2) + Num(res, 3) + Num(res, 4)) / n);
            child.samples.push_back((Num(res, 3) + Num(res, 4)) / n);
            wall.samples.push_back(Num(res, 5) / n / 1000.0);
        }
        Add(sec, std::string("CPU of one DynDNS cycle, user+sys with child processes"), "µs", cpu,
            Figure(), "", -1, v.name, 0);
        if (v.replyBytes == 0) {
            Add(sec, "  of it in the PPPoE status command's processes", "µs", child, Figure(), "",
                -1, v.name, 0);
        }
        Add(sec, "Wall time of one cycle, back to back", "ms", wall, Figure(), "", -1, v.name, 2);

        if (v.replyBytes == 0) {
            std::vector<std::string> res =
                m_agent.Call("pppoe " + std::to_string(m_o.pppoeCalls), 120000);
            if (Ok(res, 6)) {
                Figure w;
                w.samples = {Num(res, 1) / 1000.0, Num(res, 2) / 1000.0, Num(res, 3) / 1000.0};
                Add(sec, "IsPPPoEEnable alone, wall time", "ms", w, Figure(), "", -1,
                    std::string(v.name) + ", " + std::to_string(m_o.pppoeCalls) + " calls", 2);
                Add(sec, "IsPPPoEEnable alone, CPU per call (own + child processes)", "µs",
                    One(Num(res, 4) + Num(res, 5)), Figure(), "", -1,
                    std::string(v.name) + "; child part " + res[5] + " µs", 0);
            }
            res = m_agent.Call("pppoe-shell " + std::to_string(m_o.pppoeCalls), 120000);
            if (Ok(res, 4)) {
                Add(sec, "  before: shell redirection and sync() per call, CPU per call", "µs",
                    One(Num(res, 2) + Num(res, 3)), Figure(), "", -1,
                    std::string(v.name) + "; wall " + res[1] + " µs median", 0);
            }
            if (!v.pppoe) {
                res = m_agent.Call("sync " + std::to_string(m_o.pppoeCalls), 120000);
                if (Ok(res, 4)) {
                    Figure w;
                    w.samples = {Num(res, 1) / 1000.0, Num(res, 2) / 1000.0, Num(res, 3) / 1000.0};
                    Add(sec, "  sync() alone, which IsPPPoEEnable called every time before", "ms",
                        w, Figure(), "", -1, "depends on the whole machine's dirty data", 2);
                }
            }
        }
    }
    std::string why;
    RemovePppoeStatus(&why);
    g_fake.replyBytes = 0;
    RestartHttp();
}

void Bench::Growth() {
    Progress("growth over %ld start/stop cycles", m_o.cycles);
    const std::string sec = "Growth";
    m_http.SetDefault(FastScript());
    auto probe = [this]() { return m_agent.Call("probe"); };
    m_agent.Call("cycles 2 10", 120000);
    std::vector<std::string> p0 = probe();
    m_agent.Call("cycles 2 90", 120000);
    RestartHttp();
    std::vector<std::string> p100 = probe();
    long done = 100;
    BenchClock::time_point start = BenchClock::now();
    while (done < m_o.cycles) {
        long batch = std::min(500L, m_o.cycles - done);
        if (!Ok(m_agent.Call("cycles 2 " + std::to_string(batch), 600000), 1)) break;
        done += batch;
        RestartHttp();
    }
    double perCycle = MsSince(start) / std::max(1L, done - 100);
    std::vector<std::string> pN = probe();
    m_http.SetDefault(Script());
    RestartHttp();
    if (!Ok(p0, 5) || !Ok(p100, 5) || !Ok(pN, 5)) return;
    std::string n = std::to_string(done);
    std::string after = "after 10 / 100 / " + n + " cycles";
    Figure rss, fds, thr;
    rss.samples = {Num(p0, 1), Num(p100, 1), Num(pN, 1)};
    Add(sec, "Agent VmRSS " + after, "KiB", One(Num(p0, 1)), Figure(), "", -1,
        "100: " + p100[1] + ", " + n + ": " + pN[1] + " KiB", 0);
    double rssGrowth = Num(pN, 1) - Num(p100, 1);
    Add(sec, "VmRSS growth from cycle 100 to " + n, "KiB", One(rssGrowth), Figure(),
        "none (≤ 64 KiB allocator noise)", rssGrowth <= 64, "", 0);
    double fdGrowth = Num(pN, 3) - Num(p100, 3);
    Add(sec, "Descriptors growth from cycle 100 to " + n, "", One(fdGrowth), Figure(), "0",
        fdGrowth == 0, "open at 10 / 100 / " + n + ": " + p0[3] + " / " + p100[3] + " / " + pN[3],
        0);
    double thrGrowth = Num(pN, 4) - Num(p100, 4);
    Add(sec, "Threads growth from cycle 100 to " + n, "", One(thrGrowth), Figure(), "0",
        thrGrowth == 0,
        "threads at 10 / 100 / " + n + ": " + p0[4] + " / " + p100[4] + " / " + pN[4], 0);
    Add(sec, "Wall time of one start/stop cycle", "ms", One(perCycle), Figure(), "", -1,
        "start, Stop at once, against an instant fake", 2);
}

void Bench::SideBySide() {
    Progress("side by side with inadyn: start to update, resident memory");
    const std::string sec = "Side by side";
    Figure startOurs, startTheirs, rssOurs, rssTheirs, anonOurs, anonTheirs, hwmOurs, hwmTheirs,
        thrOurs, thrTheirs, base, overBase, baseStart;
    // One run of a program: time to its update request at the fake, then its memory once idle.
    auto measure = [&](const std::vector<std::string>& args, const std::string& name, Figure& start,
                       Figure& rss, Figure& anon, Figure& hwm, Figure& thr) {
        Arm();
        BenchClock::time_point t0 = BenchClock::now();
        long long t0ns = NowNs();
        pid_t pid = SpawnLogged(args, name);
        if (WaitUpdate(10000)) {
            start.samples.push_back((g_fake.firstUpdateNs - t0ns) / 1e6);
            SleepMs(500);
            std::map<std::string, long> st = ProcStatus(pid);
            rss.samples.push_back(st["VmRSS"]);
            anon.samples.push_back(st["RssAnon"]);
            hwm.samples.push_back(st["VmHWM"]);
            thr.samples.push_back(st["Threads"]);
        } else {
            Progress("%s sent no update in %.0f ms (see %s/%s.err)", args[0].c_str(), MsSince(t0),
                     kWork, name.c_str());
        }
        EndProcess(pid, 3000);
    };
    for (int r = 0; r < m_o.reps; ++r) {
        measure(ClientArgs(3600), "client-" + std::to_string(r), startOurs, rssOurs, anonOurs,
                hwmOurs, thrOurs);
        measure(InadynArgs(r), "inadyn-" + std::to_string(r), startTheirs, rssTheirs, anonTheirs,
                hwmTheirs, thrTheirs);

        // A process that only loads the library.
        int in[2], out[2];
        if (pipe(in) == 0 && pipe(out) == 0) {
            BenchClock::time_point bt0 = BenchClock::now();
            pid_t b = Spawn({m_o.binDir + "/ddns-bench-baseline"}, in[0], out[1], -1);
            close(in[0]);
            close(out[1]);
            char buf[64];
            pollfd pf = {out[0], POLLIN, 0};
            if (poll(&pf, 1, 5000) > 0 && read(out[0], buf, sizeof(buf)) > 0) {
                baseStart.samples.push_back(MsSince(bt0));
                std::map<std::string, long> st = ProcStatus(b);
                base.samples.push_back(st["VmRSS"]);
                if (!rssOurs.Empty())
                    overBase.samples.push_back(rssOurs.samples.back() - st["VmRSS"]);
            }
            close(in[1]);
            close(out[0]);
            WaitExit(b, 5000);
        }
    }
    RestartHttp();
    bool haveBoth = !startOurs.Empty() && !startTheirs.Empty();
    Add(sec, "Process start → update request at the fake", "ms", startOurs, startTheirs, "≤ 0.5",
        haveBoth ? startOurs.Median() <= 0.5 * startTheirs.Median() : 0, "", 2);
    Add(sec, "  of it: process start → library loaded, main running (baseline program)", "ms",
        baseStart, Figure(), "", -1, "", 2);
    Add(sec, "VmRSS, idle after the first update", "KiB", rssOurs, rssTheirs, "≤ 1",
        haveBoth ? rssOurs.Median() <= rssTheirs.Median() : 0, "", 0);
    Add(sec, "RssAnon (anonymous resident memory)", "KiB", anonOurs, anonTheirs, "≤ 0.5",
        haveBoth ? anonOurs.Median() <= 0.5 * anonTheirs.Median() : 0, "", 0);
    Add(sec, "VmHWM (peak resident memory)", "KiB", hwmOurs, hwmTheirs, "", -1, "", 0);
    Add(sec, "Threads", "", thrOurs, thrTheirs, "", -1, "", 0);
    Add("Footprint", "VmRSS of a process that only loads the library", "KiB", base, Figure(), "",
        -1, "", 0);
    Add("Footprint", "ddns-client VmRSS minus that baseline", "KiB", overBase, Figure(), "", -1, "",
        0);
}

void Bench::Idle() {
    Progress("idle cost over %d s", m_o.idleSeconds);
    const std::string sec = "Idle";
    Arm();
    pid_t ours = SpawnLogged(ClientArgs(3600), "client-idle");
    bool okOurs = WaitUpdate(10000);
    Arm();
    pid_t theirs = SpawnLogged(InadynArgs(1000), "inadyn-idle");
    bool okTheirs = WaitUpdate(10000);
    Arm();
    m_agent.Call("hold 2 3600");
    bool okAgent = WaitUpdate(10000);
    if (!okOurs || !okTheirs || !okAgent) Progress("idle: an update did not arrive");
    SleepMs(1500);  // every one is in its wait now

    const pid_t pids[3] = {ours, theirs, m_agent.Pid()};
    struct Sample {
        long long cpuNs[3];
        long ctx[3];
    };
    auto take = [&]() {
        Sample s;
        for (int i = 0; i < 3; ++i) {
            s.cpuNs[i] = CpuNs(pids[i]);
            s.ctx[i] = ContextSwitches(pids[i]);
        }
        return s;
    };
    std::vector<Sample> samples = {take()};
    int steps = std::max(2, m_o.idleSeconds / m_o.idleStepSeconds);
    for (int i = 0; i < steps; ++i) {
        SleepMs(m_o.idleStepSeconds * 1000.0);
        samples.push_back(take());
    }
    std::map<std::string, long> rssEnd = ProcStatus(ours);
    EndProcess(ours, 3000);
    EndProcess(theirs, 3000);
    m_agent.Call("stop");
    RestartHttp();

    double total = steps * m_o.idleStepSeconds;
    Figure wake[3], cpu[3];
    double half[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    for (int i = 0; i < 3; ++i) {
        for (int k = 1; k <= steps; ++k) {
            wake[i].samples.push_back(
                static_cast<double>(samples[k].ctx[i] - samples[k - 1].ctx[i]) /
                m_o.idleStepSeconds);
            double ms = (samples[k].cpuNs[i] - samples[k - 1].cpuNs[i]) / 1e6;
            cpu[i].samples.push_back(ms / m_o.idleStepSeconds);
            // Equal halves: with an odd count the middle step belongs to neither.
            if (k <= steps / 2) half[i][0] += ms;
            if (k > steps - steps / 2) half[i][1] += ms;
        }
    }
    std::string per = "per " + std::to_string(m_o.idleStepSeconds) + "-s step over " +
                      std::to_string(static_cast<int>(total)) + " s";
    Add(sec, "Wake-ups (context switches) per second: ddns-client / inadyn", "/s", wake[0], wake[1],
        "≤ 1/s (+10 %)", wake[0].Median() <= 1.1, per, 2);
    Add(sec, "Wake-ups per second of the library alone (agent, main thread blocked)", "/s", wake[2],
        Figure(), "≤ 1/s (+10 %)", wake[2].Median() <= 1.1, per, 2);
    Add(sec, "CPU per second idle: ddns-client / inadyn", "ms/s", cpu[0], cpu[1], "", -1, per, 4);
    Add(sec, "CPU per second idle, library alone (agent)", "ms/s", cpu[2], Figure(), "", -1, per,
        4);
    auto growth = [&](int i) { return half[i][1] - half[i][0]; };
    // Jitter allowance: a quarter of the first half's CPU, at least 0.05 ms.
    auto flat = [&](int i) { return growth(i) <= std::max(0.25 * half[i][0], 0.05); };
    std::string halves = "halves of " + std::to_string(static_cast<int>(total)) + " s; first " +
                         std::to_string(half[0][0]).substr(0, 6) + " ms";
    Add(sec, "CPU growth idle: second half minus first half (ddns-client / inadyn)", "ms",
        One(growth(0)), One(growth(1)), "none (≤ 25 % jitter)", flat(0), halves, 3);
    Add(sec, "CPU growth idle, library alone (agent)", "ms", One(growth(2)), Figure(),
        "none (≤ 25 % jitter)", flat(2),
        "first half " + std::to_string(half[2][0]).substr(0, 6) + " ms", 3);
    Add(sec, "ddns-client VmRSS at the end of the idle run", "KiB", One(rssEnd["VmRSS"]), Figure(),
        "", -1, "", 0);
}

std::string UtcNow(const char* fmt) {
    time_t t = time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof(buf), fmt, &tm);
    return buf;
}

int Bench::Run() {
    m_report.title = "ddns benchmark: library, ddns-client and inadyn side by side";
    m_report.started = UtcNow("%Y-%m-%d %H:%M:%S");
    m_report.mode = m_o.shortMode ? "short" : "full";
    struct utsname u;
    uname(&u);
    m_inadynVersion = RunCapture({m_o.inadyn, "--version"});
    while (!m_inadynVersion.empty() &&
           isspace(static_cast<unsigned char>(m_inadynVersion.back()))) {
        m_inadynVersion.pop_back();
    }
    m_report.machine = std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, Linux " + u.release +
                       ", inadyn " + m_inadynVersion + ", " + std::to_string(m_o.reps) +
                       " repetitions";

    mkdir(kWork, 0700);
    WriteText(std::string(kWork) + "/password", kPassword);
    chmod((std::string(kWork) + "/password").c_str(), 0600);
    if (!StartFakes()) return 1;
    if (!m_agent.Start(m_o.binDir + "/ddns-bench")) return 1;

    if (m_o.Runs("footprint")) StaticFootprint();
    if (m_o.Runs("side")) SideBySide();
    if (m_o.Runs("latency")) UpdateAndStopLatency();
    if (m_o.Runs("stop")) StopDuringExchanges();
    if (m_o.Runs("cycle")) CycleCost();
    if (m_o.Runs("growth")) Growth();
    if (m_o.Runs("idle")) Idle();
    if (m_o.Runs("options")) {
        std::vector<std::string> client = ClientArgs(3600);
        client.resize(client.size() - 4);  // without its interval, given by each figure
        client.push_back("--password-file");
        client.push_back(std::string(kWork) + "/password");
        OptionsBenchSetup setup = {
            &m_http, kUpdateHost, client, m_o.shortMode,
            [this](const std::vector<std::string>& argv, const std::string& name) {
                return SpawnLogged(argv, name);
            }};
        for (const Row& r : OptionsFigures(setup)) m_report.rows.push_back(r);
        RestartHttp();
    }
    m_agent.End();
    if (m_o.Runs("micro")) Microbenchmarks();
    if (m_o.Runs("tls")) TlsCost();

    // Sections in a fixed order, rows in the order measured within each.
    const char* const order[] = {
        "Footprint", "Side by side", "Update latency", "Stop latency",    "Idle",
        "Options",   "Cycle cost",   "Growth",         "Microbenchmarks", "TLS"};
    std::vector<Row> sorted;
    for (const char* s : order) {
        for (const Row& r : m_report.rows) {
            if (r.section == s) sorted.push_back(r);
        }
    }
    m_report.rows = sorted;

    std::string md = m_report.Markdown();
    fputs(md.c_str(), stdout);
    fflush(stdout);
    bool written = WriteText(m_o.out + ".md", md) && WriteText(m_o.out + ".json", m_report.Json());
    int missed = 0;
    for (const Row& r : m_report.rows) missed += r.met == 0;
    printf("\nTargets missed: %d\n", missed);
    if (!written) {
        Progress("cannot write %s.md / .json", m_o.out.c_str());
        return 1;
    }
    printf("Results: %s.md, %s.json\n", m_o.out.c_str(), m_o.out.c_str());
    return 0;
}

int Usage() {
    fprintf(stderr,
            "usage: ddns-bench run --out PATH_WITHOUT_EXTENSION [--short] [--inadyn PATH]\n"
            "                      [--only PHASE,...] [--target ARCH=DIR ...]\n"
            "       (the benchmark; needs root or user namespaces). Phases: footprint, side,\n"
            "       latency, stop, cycle, growth, idle, micro, tls; all by default. A --target\n"
            "       DIR holds the stripped libddns.so, libutillib.so and inadyn of ARCH.\n"
            "       ddns-bench agent   (the measuring child, driven by run)\n");
    return 2;
}

std::string SelfDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string path = buf;
    return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "agent") == 0) return RunAgent();
    if (argc < 2 || strcmp(argv[1], "run") != 0) return Usage();
    Options o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--short") {
            o.shortMode = true;
        } else if (a == "--out" && i + 1 < argc) {
            o.out = argv[++i];
        } else if (a == "--inadyn" && i + 1 < argc) {
            o.inadyn = argv[++i];
        } else if (a == "--target" && i + 1 < argc && strchr(argv[i + 1], '=') != nullptr) {
            std::string t = argv[++i];
            size_t eq = t.find('=');
            o.targets.push_back({t.substr(0, eq), t.substr(eq + 1)});
        } else if (a == "--only" && i + 1 < argc) {
            std::istringstream list(argv[++i]);
            std::string phase;
            while (std::getline(list, phase, ',')) o.only.insert(phase);
        } else {
            return Usage();
        }
    }
    if (o.out.empty()) return Usage();
    if (o.shortMode) {
        o.reps = 3;
        o.idleSeconds = 6;
        o.idleStepSeconds = 1;
        o.cycles = 1000;
        o.stopReps = 1;
        o.cpuReps = 3;
        o.cpuWindowMs = 1000;
        o.pppoeCalls = 20;
        o.microReps = 3;
        o.microMinTime = 0.02;
    }
    // Inside the namespace /usr/sbin is a private copy of links, so resolve the path first.
    o.inadyn = RealPath(o.inadyn);
    o.binDir = SelfDir();
    o.libDir = o.binDir.substr(0, o.binDir.rfind('/')) + "/lib";
    // The output path must not lie in the private /tmp that the namespace mounts.
    char abs[PATH_MAX];
    std::string dir = o.out.substr(0, o.out.rfind('/') == std::string::npos ? 0 : o.out.rfind('/'));
    if (realpath(dir.empty() ? "." : dir.c_str(), abs) == nullptr) {
        fprintf(stderr, "ddns-bench: no directory for %s\n", o.out.c_str());
        return 2;
    }
    o.out = std::string(abs) + (dir.empty() ? "/" + o.out : o.out.substr(dir.size()));
    signal(SIGPIPE, SIG_IGN);

    std::string why;
    if (!EnterTestNamespace(&why)) {
        fprintf(stderr, "ddns-bench: cannot enter a private network namespace: %s\n", why.c_str());
        return 1;
    }
    Bench bench(o);
    return bench.Run();
}
