// SPDX-License-Identifier: Apache-2.0
// The cost of HTTPS: the heap peak of one update cycle, plain and over TLS, the bytes the TLS
// module and Mbed TLS add to the process once loaded, and one HTTPS update cycle of
// `ddns-client --tls` (the first, with full handshakes, and one that resumes the sessions)
// beside inadyn's over HTTPS: CPU, bytes on the wire, handshake time. Runs in a private
// network namespace of its own against nginx and a fake server, as the tests do.
//
// --rows=FILE writes one tab-separated line per figure (name, value, unit, note) for the
// benchmark driver; the same lines go to standard output. --composition adds, after each TLS
// figure, the blocks live at one cycle's peak by their callers (as lines starting with "#").
#include <arpa/inet.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ddns.h"
#include "fake_server.h"
#include "netns.h"
#include "tls_server.h"
#include "utillib.h"
#include "wait_for.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

// Bytes in use on the heap (as the allocator rounds them) and the highest value since reset.
std::atomic<long> g_inUse{0};
std::atomic<long> g_peak{0};

// With --composition: the blocks live at the peak, each with its callers, in fixed tables (the
// hooks cannot allocate).
const int kFrames = 6;
struct Block {
    void* p;
    long size;
    void* frames[kFrames];
};
const int kBlocks = 8192;
Block g_live[kBlocks];
Block g_atPeak[kBlocks];
std::atomic<bool> g_tracking{false};
std::atomic_flag g_tableLock = ATOMIC_FLAG_INIT;
thread_local bool t_inHook = false;

struct TableLock {
    TableLock() {
        while (g_tableLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableLock() { g_tableLock.clear(std::memory_order_release); }
};

void Track(void* p, long size, bool newPeak) {
    if (!g_tracking.load() || t_inHook) return;
    t_inHook = true;
    void* frames[kFrames + 3] = {nullptr};
    int n = backtrace(frames, kFrames + 3);
    TableLock lock;
    for (Block& b : g_live) {
        if (b.p != nullptr) continue;
        b.p = p;
        b.size = size;
        for (int i = 0; i < kFrames; ++i) b.frames[i] = i + 1 < n ? frames[i + 1] : nullptr;
        break;
    }
    if (newPeak) memcpy(g_atPeak, g_live, sizeof(g_live));
    t_inHook = false;
}

void Untrack(void* p) {
    if (!g_tracking.load()) return;
    TableLock lock;
    for (Block& b : g_live) {
        if (b.p == p) {
            b.p = nullptr;
            break;
        }
    }
}

void Grew(void* p) {
    if (p == nullptr) return;
    long size = static_cast<long>(malloc_usable_size(p));
    long now = g_inUse.fetch_add(size) + size;
    long peak = g_peak.load();
    bool newPeak = false;
    while (now > peak && !(newPeak = g_peak.compare_exchange_weak(peak, now))) {
    }
    Track(p, size, newPeak);
}

void Shrank(void* p) {
    if (p == nullptr) return;
    g_inUse.fetch_sub(static_cast<long>(malloc_usable_size(p)));
    Untrack(p);
}

}  // namespace

extern "C" void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    Grew(p);
    return p;
}
extern "C" void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    Grew(p);
    return p;
}
extern "C" void* realloc(void* old, size_t size) {
    Shrank(old);
    void* p = __libc_realloc(old, size);
    Grew(p != nullptr ? p : (size == 0 ? nullptr : old));
    return p;
}
extern "C" void free(void* p) {
    Shrank(p);
    __libc_free(p);
}

namespace {

FILE* g_rows = nullptr;

void Row(const std::string& name, double value, const char* unit, const std::string& note) {
    for (FILE* f : {stdout, g_rows}) {
        if (f != nullptr) fprintf(f, "%s\t%.0f\t%s\t%s\n", name.c_str(), value, unit, note.c_str());
    }
}

int SetOptions(unsigned int flags, const std::string& ca) {
    ddns_options_t o;
    memset(&o, 0, sizeof(o));
    o.size = sizeof(o);
    o.flags = flags;
    snprintf(o.ca_file, sizeof(o.ca_file), "%s", ca.c_str());
    return DDNS_SetOptions(o);
}

// The heap peak above the level before a Tirvo client's start, over its first cycle up to
// its stop; the cycle's result in `result`. The median of `reps` runs.
double CyclePeak(int reps, int* result) {
    std::vector<double> peaks;
    for (int i = 0; i < reps; ++i) {
        CONFIG_PACK_DEFINE::ddns_info_t info;
        memset(&info, 0, sizeof(info));
        info.type = DDNS_TYPE_TIRVO;
        info.interval = 600;
        snprintf(info.username, sizeof(info.username), "alice");
        snprintf(info.password, sizeof(info.password), "s3cret");
        snprintf(info.hostname, sizeof(info.hostname), "cam.example.org");
        long base = g_inUse.load();
        g_peak.store(base);
        if (DDNS_MANAGER_Start(info) != 1) return -1;
        ddns_report_t report;
        memset(&report, 0, sizeof(report));
        report.size = sizeof(report);
        WaitFor([&] { return DDNS_GetReport(report) == 1 && report.cycles >= 1; }, 15000);
        DDNS_MANAGER_Stop();
        *result = report.result;
        peaks.push_back(static_cast<double>(g_peak.load() - base));
    }
    std::sort(peaks.begin(), peaks.end());
    return peaks[peaks.size() / 2];
}

// Bytes of the loaded segments of every object whose file name contains one of `parts`.
struct Loaded {
    std::vector<std::string> parts;
    long bytes = 0;
};

int AddSegments(struct dl_phdr_info* info, size_t, void* data) {
    Loaded* loaded = static_cast<Loaded*>(data);
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    bool wanted = false;
    for (const std::string& p : loaded->parts)
        wanted = wanted || strstr(name, p.c_str()) != nullptr;
    if (!wanted) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) loaded->bytes += info->dlpi_phdr[i].p_memsz;
    }
    return 0;
}

long LoadedBytes(const std::vector<std::string>& parts) {
    Loaded loaded;
    loaded.parts = parts;
    dl_iterate_phdr(AddSegments, &loaded);
    return loaded.bytes;
}

// The first callers outside this executable (its hooks and its fake server) of a block.
std::string Callers(const Block& b) {
    std::string chain;
    int named = 0;
    bool outside = false;
    for (void* f : b.frames) {
        if (f == nullptr || named == 3) break;
        Dl_info info;
        if (dladdr(f, &info) == 0) continue;
        const char* file = info.dli_fname != nullptr ? strrchr(info.dli_fname, '/') : nullptr;
        file = file != nullptr ? file + 1 : (info.dli_fname != nullptr ? info.dli_fname : "?");
        bool exe = strstr(file, "ddns-bench-tls") != nullptr;
        if (exe && !outside) continue;
        outside = true;
        chain += chain.empty() ? "" : " < ";
        chain += info.dli_sname != nullptr ? info.dli_sname : std::string(file) + "?";
        ++named;
    }
    return chain.empty() ? "(this executable)" : chain;
}

// One more cycle with the blocks live at its peak listed, summed by their callers, largest
// first.
void PrintComposition(const char* title, int* result) {
    {
        TableLock lock;
        memset(g_live, 0, sizeof(g_live));  // blocks freed while untracked would linger
        memset(g_atPeak, 0, sizeof(g_atPeak));
    }
    g_tracking = true;
    CyclePeak(1, result);
    g_tracking = false;
    std::vector<std::pair<long, std::string>> rows;
    long total = 0;
    for (const Block& b : g_atPeak) {
        if (b.p == nullptr) continue;
        total += b.size;
        std::string who = Callers(b);
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const std::pair<long, std::string>& r) { return r.second == who; });
        if (it == rows.end()) {
            rows.emplace_back(b.size, who);
        } else {
            it->first += b.size;
        }
    }
    std::sort(rows.rbegin(), rows.rend());
    printf("# %s: %ld bytes in blocks live at the peak\n", title, total);
    for (const auto& r : rows) printf("#   %7ld  %s\n", r.first, r.second.c_str());
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- One HTTPS update cycle of ddns-client and of inadyn, as processes. ----------------------

const char kEcho[] = "203.0.113.7";

long long RealtimeUs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// CPU of every thread the process has had, ended ones too, in microseconds; -1 when gone.
double ProcessCpuUs(pid_t pid) {
    clockid_t clock;
    struct timespec ts;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Awaits a process that has finished what it was doing: its CPU still for 150 ms (at most 3 s).
double SettledCpuUs(pid_t pid) {
    double last = ProcessCpuUs(pid);
    for (int i = 0, still = 0; i < 60 && still < 3; ++i) {
        usleep(50000);
        double now = ProcessCpuUs(pid);
        still = now - last < 30 ? still + 1 : 0;
        last = now;
    }
    return last;
}

// A packet of the capture: when, from which port to which, and its TCP payload's first byte
// and length.
struct Packet {
    long long us;
    uint16_t from, to;
    bool syn;
    int first;  // -1: no payload
    size_t payload;
};

// The TCP packets over IPv4 of a capture of "lo" (Ethernet framing).
std::vector<Packet> ReadCapture(const std::string& bytes) {
    std::vector<Packet> packets;
    if (bytes.size() < 24) return packets;
    uint32_t magic, link;
    memcpy(&magic, bytes.data(), 4);
    memcpy(&link, bytes.data() + 20, 4);
    const bool nanos = magic == 0xa1b23c4du;
    if ((magic != 0xa1b2c3d4u && !nanos) || link != 1) return packets;
    for (size_t at = 24; at + 16 <= bytes.size();) {
        uint32_t sec, frac, incl;
        memcpy(&sec, bytes.data() + at, 4);
        memcpy(&frac, bytes.data() + at + 4, 4);
        memcpy(&incl, bytes.data() + at + 8, 4);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at + 16;
        at += 16 + incl;
        if (at > bytes.size() || incl < 14 + 20 + 20 || p[12] != 0x08 || p[13] != 0x00) continue;
        const unsigned char* ip = p + 14;
        const size_t ihl = (ip[0] & 0x0f) * 4u;
        const size_t total = (ip[2] << 8) | ip[3];
        if (ip[9] != 6 || 14 + ihl + 20 > incl) continue;
        const unsigned char* tcp = ip + ihl;
        const size_t thl = (tcp[12] >> 4) * 4u;
        Packet k;
        k.us = static_cast<long long>(sec) * 1000000 + (nanos ? frac / 1000 : frac);
        k.from = static_cast<uint16_t>((tcp[0] << 8) | tcp[1]);
        k.to = static_cast<uint16_t>((tcp[2] << 8) | tcp[3]);
        k.syn = (tcp[13] & 0x02) != 0 && (tcp[13] & 0x10) == 0;
        k.payload = total > ihl + thl ? total - ihl - thl : 0;
        k.first = k.payload > 0 && 14 + ihl + thl < incl ? tcp[thl] : -1;
        packets.push_back(k);
    }
    return packets;
}

// What passed on port 443 between two moments: payload bytes both ways, packets, connections,
// and each connection's time from its SYN to the client's first application-data record (the
// TCP connect and the whole handshake).
struct Wire {
    double bytes = 0, packets = 0, connections = 0, handshakeMs = 0;
};

Wire WireBetween(const std::vector<Packet>& packets, long long fromUs, long long toUs) {
    Wire w;
    std::vector<std::pair<uint16_t, long long>> open;  // client port, SYN time
    double handshakes = 0;
    for (const Packet& k : packets) {
        if (k.us < fromUs || k.us >= toUs || (k.from != 443 && k.to != 443)) continue;
        w.bytes += static_cast<double>(k.payload);
        w.packets += 1;
        if (k.syn && k.to == 443) {
            w.connections += 1;
            open.emplace_back(k.from, k.us);
        }
        if (k.to == 443 && k.first == 0x17) {
            for (auto it = open.begin(); it != open.end(); ++it) {
                if (it->first != k.from) continue;
                w.handshakeMs += (k.us - it->second) / 1000.0;
                handshakes += 1;
                open.erase(it);
                break;
            }
        }
    }
    if (handshakes > 0) w.handshakeMs /= handshakes;
    return w;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct CycleFigures {
    std::vector<double> firstCpu, againCpu;
    std::vector<Wire> firstWire, againWire;
};

// `reps` runs of a program that updates at its start and again on each SIGUSR1 (three times a
// run), each cycle awaited at the fake server and until the process rests; its CPU from
// process start to the first update and per cycle after, and what each put on the wire.
CycleFigures MeasureCycles(const std::function<std::vector<std::string>(int run)>& command,
                           const FakeTcpServer& backend, const std::string& updateHost,
                           const std::string& work, int reps) {
    CycleFigures f;
    LoopbackCapture capture;
    std::string why;
    const std::string pcap = work + "/cycles.pcap";
    if (!capture.Start(pcap, "tcp port 443", &why)) {
        fprintf(stderr, "tls bench: %s\n", why.c_str());
        return f;
    }
    std::vector<std::pair<long long, long long>> firstSpans, againSpans;
    for (int r = 0; r < reps; ++r) {
        const std::vector<std::string> argv = command(r);
        const size_t before = backend.RequestsForHost(updateHost).size();
        const long long t0 = RealtimeUs();
        // A log of this run alone.
        std::ofstream(work + "/cycles.log", std::ios::trunc).close();
        pid_t pid = Spawn(argv, work + "/cycles.log");
        auto updates = [&] { return backend.RequestsForHost(updateHost).size() - before; };
        if (pid < 0 || !WaitFor([&] { return updates() >= 1; }, 15000)) {
            fprintf(stderr, "tls bench: %s sent no update (see %s/cycles.log)\n", argv[0].c_str(),
                    work.c_str());
            EndProcess(pid, 2000);
            break;
        }
        double cpu = SettledCpuUs(pid);
        long long t = RealtimeUs();
        f.firstCpu.push_back(cpu);
        firstSpans.emplace_back(t0, t);
        for (size_t n = 2; n <= 4; ++n) {
            kill(pid, SIGUSR1);
            if (!WaitFor([&] { return updates() >= n; }, 15000)) break;
            double now = SettledCpuUs(pid);
            long long end = RealtimeUs();
            f.againCpu.push_back(now - cpu);
            againSpans.emplace_back(t, end);
            cpu = now;
            t = end;
        }
        EndProcess(pid, 2000);
    }
    const std::vector<Packet> packets = ReadCapture(capture.Finish());
    for (const auto& s : firstSpans) f.firstWire.push_back(WireBetween(packets, s.first, s.second));
    for (const auto& s : againSpans) f.againWire.push_back(WireBetween(packets, s.first, s.second));
    return f;
}

double MedianOf(const std::vector<Wire>& w, double Wire::*field) {
    std::vector<double> v;
    for (const Wire& x : w) v.push_back(x.*field);
    return Median(v);
}

void CycleRows(const char* who, const CycleFigures& f, const std::string& note) {
    const std::string tag = std::string(" (") + who + ")";
    Row("HTTPS: CPU from process start to the first update" + tag, Median(f.firstCpu), "µs",
        "full handshakes; median of " + std::to_string(f.firstCpu.size()) + "; " + note);
    Row("HTTPS: CPU of one more cycle (SIGUSR1)" + tag, Median(f.againCpu), "µs",
        "median of " + std::to_string(f.againCpu.size()) + "; " + note);
    const struct {
        const char* name;
        double Wire::*field;
        const char* unit;
    } wire[] = {
        {"bytes on the wire (TCP payload, both ways)", &Wire::bytes, "bytes"},
        {"packets", &Wire::packets, ""},
        {"connections to 443", &Wire::connections, ""},
        {"handshake time (SYN to first request record)", &Wire::handshakeMs, "ms"},
    };
    for (const auto& w : wire) {
        Row(std::string("HTTPS: first cycle, ") + w.name + tag, MedianOf(f.firstWire, w.field),
            w.unit, "");
        Row(std::string("HTTPS: one more cycle, ") + w.name + tag, MedianOf(f.againWire, w.field),
            w.unit, "");
    }
}

// ddns-client --tls beside inadyn over HTTPS, both against nginx with the test certificates,
// updating the same DynDNS account after asking the same echo service.
void ClientCycles(const TempDir& dir, FakeTcpServer& backend, int reps, const std::string& inadyn) {
    const std::string client = SelfDir() + "/ddns-client";
    std::string why;
    if (access(client.c_str(), X_OK) != 0 || !LoopbackCapture::Available(&why)) {
        fprintf(stderr, "tls bench: no %s or no capture (%s): no cycle rows\n", client.c_str(),
                why.c_str());
        return;
    }
    backend.Route("api.ipify.org", Script::Reply(HttpReply("200 OK", kEcho)));
    const std::string password = dir.File("password");
    if (FILE* f = fopen(password.c_str(), "w")) {
        fputs("s3cret\n", f);
        fclose(f);
    }
    chmod(password.c_str(), 0600);
    const std::vector<std::string> ours = {
        client,  "--provider",       "dyn",    "--user",         "alice",
        "--host", "cam.example.org", "--tls",  "--ca-file",      dir.File("ca.crt"),
        "--interval", "3600",        "--every-interval", "--password-file", password};
    CycleRows("ddns-client",
              MeasureCycles([&](int) { return ours; }, backend, "members.dyndns.org", dir.Path(),
                            reps),
              "echo and update, sessions resumed after the first cycle");

    if (inadyn.empty() || access(inadyn.c_str(), X_OK) != 0) {
        fprintf(stderr, "tls bench: no inadyn: no rows of its HTTPS cycle\n");
        return;
    }
    const std::string conf = dir.File("inadyn.conf");
    if (FILE* f = fopen(conf.c_str(), "w")) {
        fprintf(f,
                "period = 3600\nca-trust-file = %s\n"
                "provider default@dyndns.org {\n    username = alice\n    password = s3cret\n"
                "    hostname = cam.example.org\n    ssl = true\n    checkip-ssl = true\n"
                "    checkip-server = api.ipify.org\n    checkip-path = /\n}\n",
                dir.File("ca.crt").c_str());
        fclose(f);
    }
    chmod(conf.c_str(), 0600);
    // A cache of its own for each run: with the last run's address it would not update.
    auto theirs = [&](int run) {
        const std::string cache = dir.File("inadyn-cache-" + std::to_string(run));
        mkdir(cache.c_str(), 0700);
        return std::vector<std::string>{inadyn, "-n", "-f", conf, "--cache-dir=" + cache,
                                        "--no-pidfile"};
    };
    CycleRows("inadyn", MeasureCycles(theirs, backend, "members.dyndns.org", dir.Path(), reps),
              "inadyn 2.10 with GnuTLS, forced update on SIGUSR1");
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 5;
    bool composition = false;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--rows=", 7) == 0) g_rows = fopen(argv[i] + 7, "w");
        if (strcmp(argv[i], "--short") == 0) reps = 1;
        if (strcmp(argv[i], "--composition") == 0) composition = true;
    }
    void* warm[2];
    backtrace(warm, 2);  // loads what backtrace needs before a hook calls it
    // Resolved before the namespace's /usr/sbin of links hides where a relative link points.
    char real[4096] = {0};
    const std::string inadyn = realpath("/usr/sbin/inadyn", real) != nullptr ? real : "";
    std::string why;
    if (!EnterTestNamespace(&why)) {
        fprintf(stderr, "tls bench: %s\n", why.c_str());
        return 1;
    }
    UTILLIB_SetLogSink([](int, const char*, int, const char*, const char*, void*) {}, nullptr);
    TempDir dir;
    FakeTcpServer backend(8080);
    NginxTls nginx;
    if (!MakeTestCertificates(dir.Path(), &why) || !backend.Start(&why) ||
        !nginx.Start(dir.Path(), "good", 8080, &why)) {
        fprintf(stderr, "tls bench: %s\n", why.c_str());
        return 1;
    }
    backend.SetDefault(Script::Reply(HttpReply("200 OK", "good 203.0.113.7")));
    FakeTcpServer plain(80);
    plain.Start(&why);
    plain.SetDefault(Script::Reply(HttpReply("200 OK", "good 203.0.113.7")));
    DDNS_MANAGER_Init("V1", "P1");

    int result = 0;
    CyclePeak(1, &result);  // the first cycle makes the process-wide state a cycle reuses
    double plainPeak = CyclePeak(reps, &result);
    Row("Heap peak of a plain cycle", plainPeak, "bytes",
        "Tirvo, result " + std::to_string(result) + ", with the fake server's share");

    const long before = LoadedBytes({"libddns_tls", "libmbed"});
    if (SetOptions(DDNS_OPTION_TLS, dir.File("ca.crt")) != 1) {
        fprintf(stderr, "tls bench: TLS refused\n");
        return 1;
    }
    Row("Loaded bytes of libddns_tls.so", static_cast<double>(LoadedBytes({"libddns_tls"})),
        "bytes", "segments mapped once the module is loaded");
    Row("Loaded bytes of Mbed TLS", static_cast<double>(LoadedBytes({"libmbed"}) - before), "bytes",
        "libmbedtls, libmbedx509, libmbedcrypto of this machine");
    CyclePeak(1, &result);
    double tlsPeak = CyclePeak(reps, &result);
    Row("Heap peak of a TLS cycle", tlsPeak, "bytes",
        "one trusted certificate, result " + std::to_string(result) + "; target < 65536");
    if (composition) PrintComposition("EC P-256 server, one trusted certificate", &result);

    // The keys and chains providers' servers use (Let's Encrypt's among them): the peak
    // depends on what the handshake verifies.
    const std::vector<std::string> rsa2048 = {"-newkey", "rsa:2048"};
    const std::vector<std::string> rsa4096 = {"-newkey", "rsa:4096"};
    const std::vector<std::string> p256 = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
    const std::vector<std::string> p384 = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"};
    struct Chain {
        const char* name;
        std::vector<std::string> root;
        std::vector<std::vector<std::string>> intermediates;  // from the root down
        std::vector<std::string> server;
    };
    const Chain chains[] = {
        {"RSA-2048 server, RSA-2048 authority", rsa2048, {}, rsa2048},
        {"RSA-2048 server, RSA-2048 intermediate, RSA-4096 root", rsa4096, {rsa2048}, rsa2048},
        {"EC P-256 server, EC P-384 intermediate, RSA-4096 root", rsa4096, {p384}, p256},
        // A Certificate message of about 5 KiB, as commercial chains have: more than a 4 KiB
        // record holds.
        {"EC P-256 server, three RSA-4096 intermediates, RSA-4096 root", rsa4096,
         {rsa4096, rsa4096, rsa4096}, p256},
    };
    for (const Chain& c : chains) {
        TempDir chainDir;
        ChainPlan plan;
        plan.rootKey = c.root;
        plan.intermediateKeys = c.intermediates;
        plan.serverKey = c.server;
        if (!MakeChain(chainDir.Path(), plan, &why) ||
            !nginx.Start(chainDir.Path(), "server", 8080, &why) ||
            SetOptions(DDNS_OPTION_TLS, chainDir.File("root.crt")) != 1) {
            fprintf(stderr, "tls bench: %s: %s\n", c.name, why.c_str());
            continue;
        }
        double peak = CyclePeak(reps, &result);
        Row(std::string("Heap peak of a TLS cycle, ") + c.name, peak, "bytes",
            "root trusted, result " + std::to_string(result) + "; target < 65536");
        if (composition) PrintComposition(c.name, &result);
    }
    nginx.Start(dir.Path(), "good", 8080, &why);

    // The system's bundle: every certificate in it is parsed for each session (the test
    // server's authority is not among them, so the handshake then fails its check).
    const char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";
    std::ifstream bundle(kBundle);
    std::string pem((std::istreambuf_iterator<char>(bundle)), std::istreambuf_iterator<char>());
    if (!pem.empty() && SetOptions(DDNS_OPTION_TLS, "") == 1) {
        double bundlePeak = CyclePeak(reps, &result);
        Row("Heap peak of a TLS cycle, system bundle", bundlePeak, "bytes",
            std::to_string(Count(pem, "BEGIN CERTIFICATE")) + " certificates in " + kBundle +
                ", result " + std::to_string(result));
    }
    SetOptions(0, "");
    ClientCycles(dir, backend, reps, inadyn);
    if (g_rows != nullptr) fclose(g_rows);
    return 0;
}
