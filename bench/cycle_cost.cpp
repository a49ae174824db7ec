// SPDX-License-Identifier: Apache-2.0
// Section "Cycle cost": CPU and wall time of one update cycle, and of the PPPoE check.
#include <string>
#include <vector>

#include "ddns.h"
#include "driver.h"
#include "netns.h"

namespace driver {

// Measures what one update cycle costs and adds the figures as rows of the report. For each setup
// it first changes the machine, the fake provider or the agent's options, then lets CycleFigures
// take samples through the agent process, then adds the rows. The reply size goes through g_fake,
// which Route reads while the cycles run, so it has to be set before the agent is asked. The reply
// size and the agent's options are put back to 0 at the end, because server and agent live on into
// later phases.
void Bench::CycleCost() {
    Progress("CPU per update cycle");
    const std::string sec = "Cycle cost";
    struct Variant {
        const char* name;
        bool pppoe;
        int replyBytes;
    };
    // A replyBytes of 0 keeps the provider's short reply and also marks the variants whose PPPoE
    // figures are taken below; the two sized variants change the reply alone.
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
        CycleFigures(cpu, child, wall);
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
            // Num reads its word without a bounds check, so Ok has to confirm six words before
            // word 5 is used. The wall times arrive in µs and the row is in ms: 2500 becomes 2.5.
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
            // The cost of sync() does not depend on the status script, so it is measured in one
            // variant only.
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

    // DDNS_OPTION_IPV6 beside the same cycle without it: the address read from the link (the
    // usual case), or, with none there, asked of the IPv6 echo service over ::1.
    struct Ipv6Variant {
        const char* name;
        uint32_t flags;
        bool linkAddress;
    };
    const Ipv6Variant ipv6Variants[] = {
        {"IPv4 alone (flags 0)", 0, false},
        {"DDNS_OPTION_IPV6, the address on the link", DDNS_OPTION_IPV6, true},
        {"DDNS_OPTION_IPV6, the address from the IPv6 echo over ::1", DDNS_OPTION_IPV6, false},
    };
    const char kLinkAddress[] = "2001:db8::77/64";
    for (const Ipv6Variant& v : ipv6Variants) {
        if (v.linkAddress) AddIpv6Address("lo", kLinkAddress, {}, &why);
        if (!Ok(m_agent.Call("options " + std::to_string(v.flags)), 1)) continue;
        Figure cpu, child, wall;
        CycleFigures(cpu, child, wall);
        Add(sec, "CPU of one DynDNS cycle, IPv6 beside IPv4 alone", "µs", cpu, Figure(), "", -1,
            v.name, 0);
        Add(sec, "  wall time of that cycle, back to back", "ms", wall, Figure(), "", -1, v.name,
            2);
        if (v.linkAddress) RunIp({"-6", "addr", "del", kLinkAddress, "dev", "lo"}, &why);
    }
    m_agent.Call("options 0");
    RestartHttp();
}

void Bench::CycleFigures(Figure& cpu, Figure& child, Figure& wall) {
    // A repetition adds at most one sample to each figure. One that fails is dropped, so a figure
    // can end with fewer than cpuReps samples, or with none.
    for (int r = 0; r < m_o.cpuReps; ++r) {
        RestartHttp();
        std::vector<std::string> res =
            m_agent.Call("cpu 2 " + std::to_string(m_o.cpuWindowMs), 60000);
        // Word 6 is the number of cycles and the divisor below, so a window that measured no cycle
        // has to be skipped.
        if (!Ok(res, 7) || Num(res, 6) <= 0) continue;
        // The measured cycles only: each start's own cycle is left out (see the agent).
        const double n = Num(res, 6);
        // Words 3 and 4 are the child processes' share and count in both figures, so child is a
        // part of cpu and not an addition to it. With words 1 to 4 of 100, 40, 40 and 20 µs over 4
        // cycles, cpu gets 50 and child 15.
        cpu.samples.push_back((Num(res, 1) + Num(res, 2) + Num(res, 3) + Num(res, 4)) / n);
        child.samples.push_back((Num(res, 3) + Num(res, 4)) / n);
        // From µs for the whole window to ms per cycle: 8000 µs over 4 cycles gives 2 ms.
        wall.samples.push_back(Num(res, 5) / n / 1000.0);
    }
}

}  // namespace driver
