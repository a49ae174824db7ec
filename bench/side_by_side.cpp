// SPDX-License-Identifier: Apache-2.0
// Section "Side by side": ddns-client and inadyn from process start to the update, and their
// memory once idle; the baseline program's rows of "Footprint".
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "driver.h"

namespace driver {

// Each repetition runs ddns-client, inadyn and the baseline program one after the other, so a
// change in the machine's load during the benchmark tends to touch all three. The rows are added
// only after the last repetition, from the collected samples.
void Bench::SideBySide() {
    Progress("side by side with inadyn: start to update, resident memory");
    const std::string sec = "Side by side";
    Figure startOurs, startTheirs, rssOurs, rssTheirs, anonOurs, anonTheirs, hwmOurs, hwmTheirs,
        thrOurs, thrTheirs, base, overBase, baseStart;
    // One run of a program: time to its update request at the fake, then its memory once idle.
    auto measure = [&](const std::vector<std::string>& args, const std::string& name, Figure& start,
                       Figure& rss, Figure& anon, Figure& hwm, Figure& thr) {
        Arm();
        BenchClock::time_point t0 = BenchClock::now();
        // Taken before the spawn, so that creating the process counts as part of the start. This
        // value is the one compared with the fake server's timestamp; t0 serves only the message
        // about a missing update.
        long long t0ns = NowNs();
        pid_t pid = SpawnLogged(args, name);
        if (WaitUpdate(10000)) {
            // Nanoseconds to milliseconds: a difference of 3500000 becomes 3.5. A run without an
            // update adds no sample to any of the five figures, so they stay equally long.
            start.samples.push_back((g_fake.firstUpdateNs - t0ns) / 1e6);
            // Lets the program settle after its request, so that the memory read next is that of
            // the idle state.
            SleepMs(500);
            // Has to be read before EndProcess, while the process still exists.
            std::map<std::string, long> st = ProcStatus(pid);
            rss.samples.push_back(st["VmRSS"]);
            anon.samples.push_back(st["RssAnon"]);
            hwm.samples.push_back(st["VmHWM"]);
            thr.samples.push_back(st["Threads"]);
        } else {
            Progress("%s sent no update in %.0f ms (see %s/%s.err)", args[0].c_str(), MsSince(t0),
                     kWork, name.c_str());
        }
        // Reached on both paths, so a program that sent no update is ended too before the next one
        // starts.
        EndProcess(pid, 3000);
    };
    for (int r = 0; r < m_o.reps; ++r) {
        measure(ClientArgs(3600), "client-" + std::to_string(r), startOurs, rssOurs, anonOurs,
                hwmOurs, thrOurs);
        measure(InadynArgs(r), "inadyn-" + std::to_string(r), startTheirs, rssTheirs, anonTheirs,
                hwmTheirs, thrTheirs);

        // A process that only loads the library.
        int in[2], out[2];
        if (pipe(in) == 0 && pipe(out) == 0) {
            BenchClock::time_point bt0 = BenchClock::now();
            pid_t b = Spawn({m_o.binDir + "/ddns-bench-baseline"}, in[0], out[1], -1);
            // The parent gives up its copies of the child's ends. Were out[1] kept open here, a
            // child that died without writing would never produce an end of file, and the poll
            // below would wait its full 5 seconds.
            close(in[0]);
            close(out[1]);
            char buf[64];
            pollfd pf = {out[0], POLLIN, 0};
            // The poll bounds the wait, as read alone could block forever. What was written does
            // not matter, only that something arrived; an end of file makes read return 0 and
            // gives no sample.
            if (poll(&pf, 1, 5000) > 0 && read(out[0], buf, sizeof(buf)) > 0) {
                baseStart.samples.push_back(MsSince(bt0));
                std::map<std::string, long> st = ProcStatus(b);
                base.samples.push_back(st["VmRSS"]);
                // Pairs the baseline with the latest ddns-client sample: 5200 KiB against 3100 KiB
                // gives 2100. The check is needed because back() on an empty vector is undefined.
                if (!rssOurs.Empty())
                    overBase.samples.push_back(rssOurs.samples.back() - st["VmRSS"]);
            }
            // Kept open until the memory has been read; it is closed before the wait for the
            // child's exit.
            close(in[1]);
            close(out[0]);
            WaitExit(b, 5000);
        }
    }
    RestartHttp();
    // Testing the start figures is enough for the memory rows as well, since measure fills them
    // together.
    bool haveBoth = !startOurs.Empty() && !startTheirs.Empty();
    // Met when our median is at most half of inadyn's: 12 ms against 30 ms passes, as 12 <= 15. If
    // either program has no sample, the row counts as missed (0), not as unjudged (-1).
    Add(sec, "Process start → update request at the fake", "ms", startOurs, startTheirs, "≤ 0.5",
        haveBoth ? startOurs.Median() <= 0.5 * startTheirs.Median() : 0, "", 2);
    Add(sec, "  of it: process start → library loaded, main running (baseline program)", "ms",
        baseStart, Figure(), "", -1, "", 2);
    Add(sec, "VmRSS, idle after the first update", "KiB", rssOurs, rssTheirs, "≤ 1",
        haveBoth ? rssOurs.Median() <= rssTheirs.Median() : 0, "", 0);
    Add(sec, "RssAnon (anonymous resident memory)", "KiB", anonOurs, anonTheirs, "≤ 0.5",
        haveBoth ? anonOurs.Median() <= 0.5 * anonTheirs.Median() : 0, "", 0);
    // From here on the rows carry no target and pass -1, so they are reported without a verdict.
    Add(sec, "VmHWM (peak resident memory)", "KiB", hwmOurs, hwmTheirs, "", -1, "", 0);
    Add(sec, "Threads", "", thrOurs, thrTheirs, "", -1, "", 0);
    Add("Footprint", "VmRSS of a process that only loads the library", "KiB", base, Figure(), "",
        -1, "", 0);
    Add("Footprint", "ddns-client VmRSS minus that baseline", "KiB", overBase, Figure(), "", -1, "",
        0);
}

}  // namespace driver
