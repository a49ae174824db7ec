// SPDX-License-Identifier: Apache-2.0
// The benchmark driver: sets up the private network namespace with the fake servers, runs the
// library (through its agent process and ddns-client) and inadyn against them, and writes one
// table of figures as Markdown and JSON.
#include "driver.h"

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "netns.h"
#include "options_bench.h"

namespace {

// Holds the program's entry point and the order of a whole benchmark run. Called as "agent", main
// turns into the measuring child; called as "run", it parses the options, resolves the paths, runs
// the separate TLS program and only then enters the namespace and hands over to Bench::Run. Run
// starts the fake servers and the agent, calls the selected phases, which append rows to m_report,
// and finally sorts, prints and writes those rows. The phases share the servers, the agent and the
// work directory, so their order matters.
std::string UtcNow(const char* fmt) {
    time_t t = time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    // The result has to fit 64 bytes with its terminator, or strftime leaves the buffer's contents
    // undefined. The format Run passes gives 19 characters.
    strftime(buf, sizeof(buf), fmt, &tm);
    return buf;
}

int Usage() {
    fprintf(stderr,
            "usage: ddns-bench run --out PATH_WITHOUT_EXTENSION [--short] [--inadyn PATH]\n"
            "                      [--only PHASE,...] [--target ARCH=DIR ...]\n"
            "       (the benchmark; needs root or user namespaces). Phases: footprint, side,\n"
            "       latency, stop, cycle, growth, idle, micro, tls; all by default. A --target\n"
            "       DIR holds the stripped libddns.so, libutillib.so,\n"
            "       libddns_tls.so (where built), inadyn and libconfuse.so.2 of ARCH.\n"
            "       ddns-bench agent   (the measuring child, driven by run)\n");
    // Becomes the exit status: 2 stands for a bad command line, 1 for a run that could not be set
    // up or written.
    return 2;
}

}  // namespace

namespace driver {

int Bench::Run() {
    m_report.title = "ddns benchmark: library, ddns-client and inadyn side by side";
    m_report.started = UtcNow("%Y-%m-%d %H:%M:%S");
    m_report.mode = m_o.shortMode ? "short" : "full";
    struct utsname u;
    uname(&u);
    m_inadynVersion = RunCapture({m_o.inadyn, "--version"});
    // The version ends up in the middle of a single line of text, so the trailing newline has to
    // go. The cast is needed because isspace is undefined for negative char values.
    while (!m_inadynVersion.empty() &&
           isspace(static_cast<unsigned char>(m_inadynVersion.back()))) {
        m_inadynVersion.pop_back();
    }
    m_report.machine = std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, Linux " + u.release +
                       ", inadyn " + m_inadynVersion + ", " + std::to_string(m_o.reps) +
                       " repetitions";

    mkdir(kWork, 0700);
    // ClientArgs names this file on the client's command line, so it has to exist before a phase
    // starts ddns-client.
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
        // ClientArgs returns 11 words, the last four being the interval and password-file options
        // with their values. Cutting to 7 removes both pairs, and the password pair is then put
        // back. This relies on the order of words in ClientArgs; the 3600 is thrown away.
        client.resize(client.size() - 4);  // without its interval, given by each figure
        client.push_back("--password-file");
        client.push_back(std::string(kWork) + "/password");
        // The setup points at this object's own server, and the lambda lends out SpawnLogged,
        // which is private to Bench.
        OptionsBenchSetup setup = {
            &m_http, kUpdateHost, client, m_o.shortMode,
            [this](const std::vector<std::string>& argv, const std::string& name) {
                return SpawnLogged(argv, name);
            }};
        for (const Row& r : OptionsFigures(setup)) m_report.rows.push_back(r);
        RestartHttp();
    }
    // Ends the child process; a phase that needs the agent has to stand above this line.
    m_agent.End();
    if (m_o.Runs("micro")) Microbenchmarks();
    if (m_o.Runs("tls")) TlsCost();

    // Sections in a fixed order, rows in the order measured within each.
    const char* const order[] = {
        "Footprint", "Side by side", "Update latency", "Stop latency",    "Idle",
        "Options",   "Cycle cost",   "Growth",         "Microbenchmarks", "TLS"};
    // Rows are picked by exact section name, so a new section has to be listed in order or its
    // rows vanish from the report and from the count of missed targets. Rows measured in different
    // phases meet here: TargetFootprint adds its TLS module row under "TLS".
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
    // If the Markdown file cannot be written, the JSON file is not tried. The table has already
    // gone to stdout by then.
    bool written = WriteText(m_o.out + ".md", md) && WriteText(m_o.out + ".json", m_report.Json());
    int missed = 0;
    // met is -1 for a row without a target, 0 for a missed one and 1 for one that was met, so only
    // 0 counts.
    for (const Row& r : m_report.rows) missed += r.met == 0;
    printf("\nTargets missed: %d\n", missed);
    if (!written) {
        Progress("cannot write %s.md / .json", m_o.out.c_str());
        return 1;
    }
    printf("Results: %s.md, %s.json\n", m_o.out.c_str(), m_o.out.c_str());
    // Missed targets are printed but do not change the exit status.
    return 0;
}

}  // namespace driver

int main(int argc, char** argv) {
    using driver::Bench;
    using driver::Options;
    using driver::RealPath;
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
            // Splits at the first equals sign, which the strchr test has guaranteed: "mips=/b/x=1"
            // gives "mips" and "/b/x=1".
            std::string t = argv[++i];
            size_t eq = t.find('=');
            o.targets.push_back({t.substr(0, eq), t.substr(eq + 1)});
        } else if (a == "--only" && i + 1 < argc) {
            // The phases go into a set, so a second --only adds to the first and duplicates do no
            // harm.
            std::istringstream list(argv[++i]);
            std::string phase;
            while (std::getline(list, phase, ',')) o.only.insert(phase);
        } else {
            return Usage();
        }
    }
    if (o.out.empty()) return Usage();
    // Applied after the loop, so --short works at any position on the command line.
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
    // Swaps the last path component: "/opt/ddns/bin" gives "/opt/ddns/lib".
    o.libDir = o.binDir.substr(0, o.binDir.rfind('/')) + "/lib";
    // The output path must not lie in the private /tmp that the namespace mounts.
    char abs[PATH_MAX];
    std::string dir = o.out.substr(0, o.out.rfind('/') == std::string::npos ? 0 : o.out.rfind('/'));
    if (realpath(dir.empty() ? "." : dir.c_str(), abs) == nullptr) {
        fprintf(stderr, "ddns-bench: no directory for %s\n", o.out.c_str());
        return 2;
    }
    o.out = std::string(abs) + (dir.empty() ? "/" + o.out : o.out.substr(dir.size()));
    // Writing to a pipe or socket whose other end has gone now fails with EPIPE instead of killing
    // the driver in the middle of a run.
    signal(SIGPIPE, SIG_IGN);

    // Built only with Mbed TLS.
    const std::string tls = o.binDir + "/ddns-bench-tls";
    // Without the program, tlsStatus stays -1 and tlsRows stays empty.
    if (o.Runs("tls") && access(tls.c_str(), X_OK) == 0) {
        o.tlsRows = o.out + ".tls.tsv";
        // The repetition count stands in for the mode here: 3 in short mode selects --short, the
        // default of 9 selects --full.
        RunCapture({tls, "--rows=" + o.tlsRows, o.microReps <= 3 ? "--short" : "--full"},
                   &o.tlsStatus);
    }
    std::string why;
    if (!EnterTestNamespace(&why)) {
        fprintf(stderr, "ddns-bench: cannot enter a private network namespace: %s\n", why.c_str());
        return 1;
    }
    Bench bench(o);
    return bench.Run();
}
