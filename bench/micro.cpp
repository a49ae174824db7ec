// SPDX-License-Identifier: Apache-2.0
// Microbenchmarks: building each provider's request, the Base64 codec and the Pindro SHA-1,
// with the heap allocations per call counted by a replaced global operator new.
//
// Besides Google Benchmark's own flags, --rows=FILE writes one tab-separated line per
// benchmark (name, median/min/max ns per call, allocations per call, repetitions) for the
// benchmark driver.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base64.h"
#include "change_ip_ddns.h"
#include "dyn_ddns.h"
#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "kelmar_ddns.h"
#include "lumavo_ddns.h"
#include "noip_ddns.h"
#include "oray_ddns.h"
#include "pindro_ddns.h"
#include "tirvo_ddns.h"
#include "utillib.h"
#include "varnix_ddns.h"
#include "velko_ddns.h"

namespace {
// Times the request builders, the Base64 codec and the SHA-1 step, and counts the heap allocations
// of each. The replaced operator new adds to one global counter; AllocationCount reads it before
// and after a timed loop and hands the difference to the benchmark library as a counter of the
// run. RowReporter gathers times and counters over the repetitions, and main has it write the rows
// once all benchmarks have run. Plain malloc calls are not counted, since only operator new is
// replaced.
std::atomic<unsigned long> g_allocations{0};

// A size of 0 is raised to 1 because operator new must return a non-null pointer, while malloc(0)
// may return null and would end the program here. Relaxed order is enough, as the counter guards
// no other data.
void* Allocate(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) abort();  // the benchmark has no use for a failed allocation
    return p;
}

// posix_memalign rejects an alignment below the size of a pointer, so a smaller one is raised: 4
// becomes 8 on a 64-bit system.
void* AllocateAligned(size_t size, size_t align) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    if (posix_memalign(&p, std::max(align, sizeof(void*)), size == 0 ? 1 : size) != 0) abort();
    return p;
}
}  // namespace

// The array, nothrow and aligned forms are replaced as well, so that they go through the same
// counter. The nothrow forms also abort on failure and never return null.
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(size_t size, std::align_val_t a) {
    return AllocateAligned(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a) {
    return AllocateAligned(size, static_cast<size_t>(a));
}
// Memory from malloc and from posix_memalign is both released with free, so every form can ignore
// the size and alignment it is given.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }

namespace {

const char kAddress[] = "203.0.113.7";

// Installed by main as the log sink, so that no log output is mixed into the timings.
void DropLog(int, const char*, int, const char*, const char*, void*) {}

// Counts the allocations of the timed loop and reports them per call.
class AllocationCount {
public:
    // Create the object after all setup and right before the timed loop: whatever is allocated
    // between this point and the destructor is charged to the benchmark.
    explicit AllocationCount(benchmark::State& state)
        : m_state(state), m_start(g_allocations.load(std::memory_order_relaxed)) {}
    ~AllocationCount() {
        // The total is read before the counters map is touched, so the map's own allocation for
        // the new entry is left out.
        double total = static_cast<double>(g_allocations.load(std::memory_order_relaxed) - m_start);
        // kAvgIterations divides by the number of iterations: 3000 allocations over 1000
        // iterations are reported as 3.
        m_state.counters["allocs"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& m_state;
    unsigned long m_start;
};

// A client ready to build requests: the base Start stores the account without a worker.
template <class Client>
std::unique_ptr<Client> Prepared() {
    std::unique_ptr<Client> client(new Client());
    client->Init("V1", "P1");
    // The qualified name calls the base version even where Client has a Start of its own.
    client->BaseDdns::Start(3600, "alice", "s3cret", "cam.example.org");
    return client;
}

// Client is any provider whose GetCmd takes the address as text. The client is built once, outside
// the count, while the returned string is created and destroyed in each iteration and so belongs
// to the measured cost.
template <class Client>
void GetCmd(benchmark::State& state) {
    std::unique_ptr<Client> client = Prepared<Client>();
    AllocationCount count(state);
    for (auto _ : state) {
        std::string request = client->GetCmd(kAddress);
        benchmark::DoNotOptimize(request.data());
    }
}

void GetCmdPindro(benchmark::State& state) {
    std::unique_ptr<PindroDdns> client = Prepared<PindroDdns>();
    // Done once before the count begins, so the figure covers building the request without this
    // password step.
    client->update_pindro_pwd(client->m_szPassword, static_cast<int>(strlen(client->m_szPassword)));
    AllocationCount count(state);
    for (auto _ : state) {
        std::string request = client->GetCmd(kAddress);
        benchmark::DoNotOptimize(request.data());
    }
}

// Uses the overload without an address, which returns an int and not a string. Both that value and
// m_byMsg are marked as used, so that the compiler can't drop the work.
void GetCmdVelkoBinary(benchmark::State& state) {
    std::unique_ptr<VelkoDdns> client = Prepared<VelkoDdns>();
    AllocationCount count(state);
    for (auto _ : state) {
        int len = client->GetCmd();
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(client->m_byMsg);
    }
}

void Base64Encode(benchmark::State& state) {
    std::vector<unsigned char> in(static_cast<size_t>(state.range(0)));
    // A fixed pattern gives the same input in every run: 1, 8, 15 and so on, wrapping past 255. As
    // 7 and 256 share no factor, 256 bytes contain each value exactly once.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<char> out(LS_BASE64_CalEncodedDataLen(static_cast<unsigned>(in.size())) + 1);
    AllocationCount count(state);
    for (auto _ : state) {
        unsigned n = LS_BASE64_Encode(in.data(), static_cast<unsigned>(in.size()), out.data(),
                                      static_cast<unsigned>(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the raw input bytes, not the longer encoded text; decoding does the same, so the two
    // rates can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Base64Decode(benchmark::State& state) {
    std::vector<unsigned char> raw(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i * 7 + 1);
    // The decoder is given no input length. The vector is zero-filled and one character longer
    // than the calculated length, which leaves a terminator after the text.
    std::vector<char> text(LS_BASE64_CalEncodedDataLen(static_cast<unsigned>(raw.size())) + 1);
    // The text is encoded once, before the count starts, so only decoding is measured.
    LS_BASE64_Encode(raw.data(), static_cast<unsigned>(raw.size()), text.data(),
                     static_cast<unsigned>(text.size()));
    std::vector<unsigned char> out(raw.size() + 4);
    AllocationCount count(state);
    for (auto _ : state) {
        unsigned n = LS_BASE64_Decode(text.data(), out.data(), static_cast<unsigned>(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The client needs no account here, as the digest is computed from the arguments alone. Clearing
// and refilling the block happens inside the loop and is part of the reported time.
void Sha1Process(benchmark::State& state) {
    PindroDdns client;
    const char message[] = "s3cret";
    char block[64];
    char digest[64];
    AllocationCount count(state);
    for (auto _ : state) {
        // The block is completed in place, so each call starts from a fresh copy.
        memset(block, 0, sizeof(block));
        // The terminating zero of the literal is left out, so 6 bytes are copied and 6 is the
        // length passed on.
        memcpy(block, message, sizeof(message) - 1);
        int n = client.sha1_process(block, static_cast<int>(sizeof(message) - 1), digest);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(digest);
    }
}

// Collects every repetition and writes one line per benchmark.
class RowReporter : public benchmark::BenchmarkReporter {
public:
    // Returning true lets the benchmarks run; false would stop them before the first.
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as mean and median also arrive as runs. They are skipped because
            // Write works out its own from the single repetitions, and a run that failed has no
            // usable time.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.run_name.str();
            // The map sorts by name, so the order of first appearance is kept apart for the
            // output.
            if (m_rows.find(name) == m_rows.end()) m_order.push_back(name);
            Entry& e = m_rows[name];
            // The adjusted time is per iteration in the unit of the run: 1.5 microseconds become
            // 1500 ns.
            e.ns.push_back(run.GetAdjustedRealTime() * TimeUnitFactor(run.time_unit));
            auto allocs = run.counters.find("allocs");
            if (allocs != run.counters.end()) e.allocs.push_back(allocs->second.value);
            printf("%-40s %10.1f ns  %6.2f allocs/call\n", name.c_str(), e.ns.back(),
                   e.allocs.empty() ? 0.0 : e.allocs.back());
            fflush(stdout);
        }
    }

    // Returns false when the file can't be opened or closed properly. Each name in m_order was
    // stored along with a time, so ns has at least one value and front and back exist.
    bool Write(const std::string& path) const {
        FILE* f = fopen(path.c_str(), "w");
        if (f == nullptr) return false;
        for (const std::string& name : m_order) {
            const Entry& e = m_rows.at(name);
            std::vector<double> ns = e.ns;
            std::sort(ns.begin(), ns.end());
            size_t n = ns.size();
            // Three values give the middle one; for 10, 12, 14 and 30 the result is 13, the mean
            // of the two in the middle.
            double median = n % 2 ? ns[n / 2] : (ns[n / 2 - 1] + ns[n / 2]) / 2;
            double allocs = 0;
            // The highest count of all repetitions is written, so a single repetition that
            // allocates more still shows. Without the counter the column is 0.
            for (double a : e.allocs) allocs = std::max(allocs, a);
            fprintf(f, "%s\t%.3f\t%.3f\t%.3f\t%.3f\t%zu\n", name.c_str(), median, ns.front(),
                    ns.back(), allocs, n);
        }
        // Closing writes out what is still buffered, so an error at that point makes the result
        // false.
        return fclose(f) == 0;
    }

private:
    // Nanoseconds per unit of the run's time.
    static double TimeUnitFactor(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            // Nanoseconds end up here and need no scaling.
            default:
                return 1;
        }
    }

    struct Entry {
        std::vector<double> ns;
        std::vector<double> allocs;
    };
    std::vector<std::string> m_order;
    std::map<std::string, Entry> m_rows;
};

void RegisterAll() {
    benchmark::RegisterBenchmark("GetCmd/Oray", &GetCmd<OrayDdns>);
    benchmark::RegisterBenchmark("GetCmd/NoIP", &GetCmd<NoipDdns>);
    benchmark::RegisterBenchmark("GetCmd/DynDNS", &GetCmd<DynDdns>);
    benchmark::RegisterBenchmark("GetCmd/ChangeIP", &GetCmd<ChangeIpDdns>);
    benchmark::RegisterBenchmark("GetCmd/Tirvo", &GetCmd<TirvoDdns>);
    benchmark::RegisterBenchmark("GetCmd/Varnix", &GetCmd<VarnixDdns>);
    benchmark::RegisterBenchmark("GetCmd/Velko-HTTP", &GetCmd<VelkoDdns>);
    benchmark::RegisterBenchmark("GetCmd/Velko-UDP", &GetCmdVelkoBinary);
    benchmark::RegisterBenchmark("GetCmd/Lumavo", &GetCmd<LumavoDdns>);
    benchmark::RegisterBenchmark("GetCmd/Pindro", &GetCmdPindro);
    benchmark::RegisterBenchmark("GetCmd/Kelmar", &GetCmd<KelmarDdns>);
    benchmark::RegisterBenchmark("GetCmd/DynamicGravon", &GetCmd<DynamicGravonDdns>);
    benchmark::RegisterBenchmark("GetCmd/EasyGravon", &GetCmd<EasyGravonDdns>);
    // Each Arg is a benchmark of its own with its own row, such as Base64/Encode/12, and reaches
    // the function as state.range(0).
    benchmark::RegisterBenchmark("Base64/Encode", &Base64Encode)->Arg(12)->Arg(256);
    benchmark::RegisterBenchmark("Base64/Decode", &Base64Decode)->Arg(12)->Arg(256);
    benchmark::RegisterBenchmark("sha1_process", &Sha1Process);
}

}  // namespace

int main(int argc, char** argv) {
    std::string rows;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out of the arguments here, because the benchmark library doesn't know the flag and
        // the check below would end the program with code 2.
        if (strncmp(argv[i], "--rows=", 7) == 0) {
            rows = argv[i] + 7;
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    UTILLIB_SetLogSink(&DropLog, nullptr);
    RegisterAll();
    // Initialize removes the flags it knows and lowers n, so what remains beyond the program name
    // is unrecognized.
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    // Without a rows file the library's own reporter prints the results; with one, RowReporter
    // takes its place and prints its shorter lines.
    if (rows.empty()) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        RowReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        if (!reporter.Write(rows)) {
            fprintf(stderr, "cannot write %s\n", rows.c_str());
            return 1;
        }
    }
    benchmark::Shutdown();
    return 0;
}
