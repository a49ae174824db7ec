// SPDX-License-Identifier: Apache-2.0
#ifndef BENCH_BENCH_UTIL_H
#define BENCH_BENCH_UTIL_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// Helpers shared by the benchmark driver and its agent: clocks, /proc readings, processes.

using BenchClock = std::chrono::steady_clock;

inline double MsSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// Sleeps `ms` milliseconds (fractions allowed).
void SleepMs(double ms);

// Fields of /proc/PID/status in kB or counts ("VmRSS", "VmHWM", "RssAnon", "Threads",
// "voluntary_ctxt_switches", ...); pid 0 is this process.
std::map<std::string, long> ProcStatus(pid_t pid);
// Open descriptors of the process.
int CountFds(pid_t pid);
// Context switches (voluntary and involuntary) of all its threads together.
long ContextSwitches(pid_t pid);
// User and system CPU seconds of the process from /proc/PID/stat (clock-tick resolution).
double CpuSeconds(pid_t pid);
// Time on the CPU of all its live threads in nanoseconds (/proc/PID/task/*/schedstat).
long long CpuNs(pid_t pid);

// Starts `argv` with the given descriptors as its standard input, output and error (-1: the
// null device). The caller waits for it.
pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd,
            const std::vector<std::string>& env_extra = {});
// Waits for the process at most `timeout_ms`; true when it ended (its status in *status).
bool WaitExit(pid_t pid, int timeout_ms, int* status = nullptr);
// SIGTERM, a bounded wait, then SIGKILL; always reaps the process.
void EndProcess(pid_t pid, int term_wait_ms);

// Runs a program to its end and returns what it wrote on standard output (empty on failure).
std::string RunCapture(const std::vector<std::string>& argv, int* exit_status = nullptr);

// The folder of this program's executable ("." when it cannot be read).
std::string SelfDir();

bool WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
long FileSize(const std::string& path);

#endif
