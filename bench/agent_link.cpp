// SPDX-License-Identifier: Apache-2.0
// The driver's side of the agent process: one command line out, one reply line back.
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace driver {

// Runs the agent as a child process and talks to it over two pipes, one line per message. Start
// must succeed before commands are sent; Call pairs one Send with one Receive, which may also be
// used apart when work has to happen between command and reply. End asks the agent to exit and
// falls back to signals if it does not.
bool Agent::Start(const std::string& exe) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    // Whatever the library's children write to standard error stays out of the table.
    FILE* log = fopen((std::string(kWork) + "/agent.err").c_str(), "w");
    m_pid = Spawn({exe, "agent"}, in[0], out[1], log != nullptr ? fileno(log) : -1);
    if (log != nullptr) fclose(log);
    // The child holds its own copies of these ends; unless the parent closes out[1], reading
    // m_from would not report end of file when the agent dies.
    close(in[0]);
    close(out[1]);
    m_to = fdopen(in[1], "w");
    m_from = out[0];
    return m_pid > 0 && m_to != nullptr;
}

void Agent::End() {
    if (m_to != nullptr) {
        fputs("exit\n", m_to);
        fclose(m_to);
        m_to = nullptr;
        if (!WaitExit(m_pid, 10000)) EndProcess(m_pid, 1000);
    }
    if (m_from >= 0) close(m_from);
    m_from = -1;
}

std::vector<std::string> Agent::Call(const std::string& command, int timeout_ms) {
    Send(command);
    return Receive(timeout_ms);
}

void Agent::Send(const std::string& command) {
    fputs((command + "\n").c_str(), m_to);
    fflush(m_to);
}

std::vector<std::string> Agent::Receive(int timeout_ms) {
    BenchClock::time_point start = BenchClock::now();
    for (;;) {
        // Bytes after the newline stay in m_buffer, so replies that arrive together are handed out
        // one per call.
        size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            std::istringstream in(line);
            std::vector<std::string> words;
            std::string w;
            while (in >> w) words.push_back(w);
            if (words.empty() || words[0] != "ok") Progress("agent: %s", line.c_str());
            return words;
        }
        int left = timeout_ms - static_cast<int>(MsSince(start));
        if (left <= 0) {
            Progress("agent: no reply in %d ms", timeout_ms);
            return {};
        }
        pollfd p = {m_from, POLLIN, 0};
        // A timeout or an interrupting signal leads back to the deadline check above.
        if (poll(&p, 1, left) <= 0) continue;
        char buf[512];
        ssize_t n = read(m_from, buf, sizeof(buf));
        if (n <= 0) return {};
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace driver
