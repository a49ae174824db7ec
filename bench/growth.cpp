// SPDX-License-Identifier: Apache-2.0
// Section "Growth": memory, descriptors and threads over many start/stop cycles.
#include <algorithm>
#include <string>
#include <vector>

#include "driver.h"

namespace driver {

// Measures whether the agent process keeps gaining memory, descriptors or threads as it starts and
// stops over and over. Probes are taken after 10 cycles, after 100 and at the end, and growth is
// judged from 100 onwards, so what the first cycles allocate does not count against it. The
// default script of the HTTP fake is swapped for the run and put back before any row is added.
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
    // With 1200 cycles the batches are 500, 500 and 100. A failed batch ends the loop, and done
    // then counts just the batches that succeeded.
    while (done < m_o.cycles) {
        long batch = std::min(500L, m_o.cycles - done);
        if (!Ok(m_agent.Call("cycles 2 " + std::to_string(batch), 600000), 1)) break;
        done += batch;
        RestartHttp();
    }
    // At 100 cycles or fewer no batch runs, and the lower bound of 1 avoids a division by zero.
    double perCycle = MsSince(start) / std::max(1L, done - 100);
    std::vector<std::string> pN = probe();
    m_http.SetDefault(Script());
    RestartHttp();
    // Fields 1, 3 and 4 of the probes are indexed below, so one failed probe drops the whole
    // section.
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

}  // namespace driver
