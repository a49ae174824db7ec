// SPDX-License-Identifier: Apache-2.0
// Sections "Microbenchmarks" and "TLS": rows that programs of their own measure, read back
// from the tab-separated lines they write.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace driver {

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
    if (m_o.tlsStatus == -1) return;  // built only with Mbed TLS
    if (m_o.tlsStatus != 0) {
        Progress("TLS figures failed (%d)", m_o.tlsStatus);
        return;
    }
    const std::string rows = m_o.tlsRows;
    std::istringstream in(ReadText(rows));
    unlink(rows.c_str());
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

}  // namespace driver
