// SPDX-License-Identifier: Apache-2.0
// Section "Cycle cost": CPU and wall time of one update cycle, and of the PPPoE check.
#include <string>
#include <vector>

#include "driver.h"
#include "netns.h"

namespace driver {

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
            if (!Ok(res, 7) || Num(res, 6) <= 0) continue;
            // The measured cycles only: each start's own cycle is left out (see the agent).
            const double n = Num(res, 6);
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

}  // namespace driver
