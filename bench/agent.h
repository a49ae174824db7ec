// SPDX-License-Identifier: Apache-2.0
#ifndef BENCH_AGENT_H
#define BENCH_AGENT_H

// The benchmark's measuring child: a process that loads the library and runs it through the
// public API on the driver's command, one line per command on standard input, one reply line
// ("ok ..." or "err ...") per command on standard output. Keeping the library in a process of
// its own keeps the fake servers' threads and memory out of its figures.
//
//   latency TYPE DELAY_MS  start, wait for status 4, wait DELAY_MS, stop:
//                          "ok LATENCY_US STOP_US"
//   hold TYPE INTERVAL     start and return at once: "ok"
//   stop                   stop the running client: "ok STOP_US STATUS"
//   options FLAGS          DDNS_SetOptions with these flags for the next starts: "ok"
//   cpu TYPE WINDOW_MS     for WINDOW_MS, start TYPE, run three asked cycles back to back,
//                          stop: "ok USER_US SYS_US CHILD_USER_US CHILD_SYS_US WALL_US CYCLES",
//                          the sums over the CYCLES asked cycles (other threads than the
//                          agent's main one, and child processes)
//   pppoe N                time IsPPPoEEnable N times: "ok MEDIAN_US MIN_US MAX_US
//                          SELF_CPU_US CHILD_CPU_US" (CPU per call)
//   sync N                 time sync() N times: "ok MEDIAN_US MIN_US MAX_US"
//   cycles TYPE N          N times start and stop at once: "ok"
//   probe                  "ok VMRSS_KB VMHWM_KB FDS THREADS"
//   exit
int RunAgent();

#endif
