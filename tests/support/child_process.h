// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_CHILD_PROCESS_H
#define TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A program of the build run as a child with its standard output and error captured through
// pipes. The destructor kills a child that is still running and reaps it.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs `path` with `args` and the test's environment plus `env` ("NAME=value");
    // `stdin_fd` becomes the child's standard input, -1 gives it /dev/null. With
    // `stop_signals_blocked`, SIGTERM and SIGINT start blocked, for a program that keeps them
    // blocked outside its waits: one sent before it has set its handlers up is then taken at
    // its first wait instead of ending it by the default action.
    bool Start(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, int stdin_fd = -1,
               bool stop_signals_blocked = false);

    // Reads output until `cond` holds, both streams end, or `timeout_ms` passes.
    bool WaitForOutput(const std::function<bool()>& cond, int timeout_ms);
    bool WaitForStdout(const std::string& part, int timeout_ms);
    // Waits for the exit; true when the process ended by itself within `timeout_ms`. The
    // output up to then is read.
    bool WaitExit(int timeout_ms);

    void Signal(int sig);
    // The exit code, 128 + the signal's number when a signal ended it, -1 before the exit.
    int ExitCode() const { return m_exited ? m_exitCode : -1; }
    pid_t Pid() const { return m_pid; }

    std::string out;
    std::string err;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_exited = false;
    int m_exitCode = -1;
};

#endif
