// SPDX-License-Identifier: Apache-2.0
// Sections "Update latency" and "Stop latency".
#include <functional>
#include <string>
#include <vector>

#include "driver.h"
#include "echo_hosts.h"
#include "provider_table.h"

namespace driver {

// Times the agent's library from outside, through commands whose replies carry the measured
// durations. The first method takes update latency per provider, and with it the time of a Stop
// during the interval wait, which is pooled over all providers. The second makes a server fall
// silent and times a Stop sent in the middle of the exchange.
void Bench::UpdateAndStopLatency() {
    Progress("update latency per provider and Stop during the interval wait");
    Figure waitStop;
    for (const ProviderRow& p : kProviderRows) {
        Figure lat;
        for (int r = 0; r < m_o.reps; ++r) {
            // Stop lands at spread points of the one-second sleep.
            int delay = static_cast<int>((r + 0.5) * 1000.0 / m_o.reps);
            // With 4 repetitions the delays are 125, 375, 625 and 875 ms.
            std::vector<std::string> res = m_agent.Call(
                "latency " + std::to_string(p.type) + " " + std::to_string(delay), 30000);
            // A failed run leaves no sample, so a figure may hold fewer values than there were
            // repetitions.
            if (!Ok(res, 3)) continue;
            lat.samples.push_back(Num(res, 1) / 1000.0);
            waitStop.samples.push_back(Num(res, 2) / 1000.0);
        }
        RestartHttp();
        Add("Update latency", "DDNS_MANAGER_Start → status 4: " + std::string(p.name), "ms", lat,
            Figure(), "", -1, "", 2);
    }
    // The slowest sample decides, with 100 ms of tolerance, and a figure with no samples misses
    // the target.
    Add("Stop latency", "Stop during the interval wait (all providers)", "ms", waitStop, Figure(),
        "≤ ~1000 ms", !waitStop.Empty() && waitStop.Max() <= 1100, "cell range = min–max", 0);
}

// Each kind pairs a switch that silences one server with a counter of what reached it. The counter
// shows when the exchange is under way, and so when Stop may be sent.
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
         [this] { return m_http.RequestsForHost(kEchoHost).size(); }},
        {"Stop while the update server does not answer (DynDNS)", 2,
         [](bool on) { g_fake.holdUpdate = on; },
         [this] { return m_http.RequestsForHost(kUpdateHost).size(); }},
        {"Stop while the UDP server does not answer (Velko)", 6,
         [this](bool on) {
             // An empty list of answers leaves the datagram without a reply; releasing the hold
             // puts the normal reply back.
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
            // The hold is set before the agent starts, so that already the first exchange goes
            // unanswered.
            k.hold(true);
            size_t before = k.seen();
            std::vector<std::string> res = m_agent.Call("hold " + std::to_string(k.type) + " 3600");
            BenchClock::time_point start = BenchClock::now();
            while (k.seen() == before && MsSince(start) < 10000) SleepMs(1);
            // Within the receive wait of up to 3 s, at spread points.
            SleepMs((r + 0.5) * 2500.0 / m_o.stopReps);
            // With 5 repetitions Stop comes 250, 750, 1250, 1750 and 2250 ms after the request was
            // seen.
            res = m_agent.Call("stop", 60000);
            // Released only after Stop has returned, so that no late answer shortens the wait, and
            // released on failure too, as the next kind shares these fakes.
            k.hold(false);
            if (Ok(res, 2)) stop.samples.push_back(Num(res, 1) / 1000.0);
        }
        Add("Stop latency", k.name, "ms", stop, Figure(), "≤ 3000 ms (one receive pass)",
            !stop.Empty() && stop.Max() <= 3100, "cell range = min–max", 0);
    }
    RestartHttp();
}

}  // namespace driver
