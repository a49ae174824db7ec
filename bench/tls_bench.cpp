// The cost of HTTPS: the heap peak of one update cycle, plain and over TLS, and the bytes the
// TLS module and Mbed TLS add to the process once loaded. Runs in a private network namespace
// of its own against nginx and a fake server, as the tests do.
//
// --rows=FILE writes one tab-separated line per figure (name, value, unit, note) for the
// benchmark driver; the same lines go to standard output. --composition adds, after each TLS
// figure, the blocks live at one cycle's peak by their callers (as lines starting with "#").
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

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
        ChainSpec spec;
        spec.rootKey = c.root;
        spec.intermediateKeys = c.intermediates;
        spec.serverKey = c.server;
        if (!MakeChain(chainDir.Path(), spec, &why) ||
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
    if (g_rows != nullptr) fclose(g_rows);
    return 0;
}
