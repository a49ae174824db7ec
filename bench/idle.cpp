// SPDX-License-Identifier: Apache-2.0
// Section "Idle": wake-ups and CPU of ddns-client, inadyn and the library alone while they wait.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver.h"

namespace driver {

// Compares what three waiting processes cost: ddns-client, inadyn and the agent that hosts the
// library. They are started one after another and then sampled side by side, so all three share
// the same stretch of time. Each sample holds running totals, and the differences between
// neighbours give the wake-ups and CPU per step. CPU is also summed over the two halves of the
// run, to show whether idling grows dearer with time.
void Bench::Idle() {
    Progress("idle cost over %d s", m_o.idleSeconds);
    const std::string sec = "Idle";
    Arm();
    pid_t ours = SpawnLogged(ClientArgs(3600), "client-idle");
    bool okOurs = WaitUpdate(10000);
    // The intervals of 3600 and 1000 s keep the processes already started quiet, so the next
    // update to arrive belongs to the one just launched.
    Arm();
    pid_t theirs = SpawnLogged(InadynArgs(1000), "inadyn-idle");
    bool okTheirs = WaitUpdate(10000);
    Arm();
    m_agent.Call("hold 2 3600");
    bool okAgent = WaitUpdate(10000);
    if (!okOurs || !okTheirs || !okAgent) Progress("idle: an update did not arrive");
    SleepMs(1500);  // every one is in its wait now

    // The index order here, ddns-client, inadyn, agent, is the one used by every array below.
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
    // The sample taken before the first step is the baseline, so there is one sample more than
    // there are steps.
    std::vector<Sample> samples = {take()};
    // The division drops a remainder: 60 s in steps of 7 s gives 8 steps, and the notes then say
    // 56 s. At least two steps are needed to fill both halves.
    int steps = std::max(2, m_o.idleSeconds / m_o.idleStepSeconds);
    for (int i = 0; i < steps; ++i) {
        SleepMs(m_o.idleStepSeconds * 1000.0);
        samples.push_back(take());
    }
    // Must be read while the client still runs, as a process that has ended has no memory figures
    // left.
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
            // The figure takes this as a rate per second, while the halves add up plain
            // milliseconds.
            double ms = (samples[k].cpuNs[i] - samples[k - 1].cpuNs[i]) / 1e6;
            cpu[i].samples.push_back(ms / m_o.idleStepSeconds);
            // Equal halves: with an odd count the middle step belongs to neither.
            if (k <= steps / 2) half[i][0] += ms;
            // With 5 steps, steps 1 and 2 count for the first half and 4 and 5 for the second.
            if (k > steps - steps / 2) half[i][1] += ms;
        }
    }
    std::string per = "per " + std::to_string(m_o.idleStepSeconds) + "-s step over " +
                      std::to_string(static_cast<int>(total)) + " s";
    // ddns-client's main thread rests between cycles: only the worker's second is left.
    Add(sec, "Wake-ups (context switches) per second: ddns-client / inadyn", "/s", wake[0], wake[1],
        "1/s", wake[0].Median() <= 1.0 + 1e-9, per, 2);
    Add(sec, "Wake-ups per second of the library alone (agent, main thread blocked)", "/s", wake[2],
        Figure(), "≤ 1/s (+10 %)", wake[2].Median() <= 1.1, per, 2);
    Add(sec, "CPU per second idle: ddns-client / inadyn", "ms/s", cpu[0], cpu[1], "", -1, per, 4);
    Add(sec, "CPU per second idle, library alone (agent)", "ms/s", cpu[2], Figure(), "", -1, per,
        4);
    // A first half of 2 ms allows 0.5 ms of growth; one of 0.1 ms allows the floor of 0.05 ms. A
    // cheaper second half gives a negative growth and passes.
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

}  // namespace driver
