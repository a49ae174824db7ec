// SPDX-License-Identifier: Apache-2.0
#include "password_source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "client_output.h"
#include "client_signals.h"
#include "ddns.h"

namespace {

const size_t kMaxPassword = sizeof(CONFIG_PACK_DEFINE::ddns_info_t::password) - 1;
// A line of the longest password and its CR LF; a line that is not over by then is refused
// (a device such as /dev/zero would never end it).
const size_t kMaxLine = kMaxPassword + 2;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

enum class LineRead { kOk, kTooLong, kError, kStopped };

// The first line of `fd`, without its line end, read in pieces no longer than a password line.
// A pipe or terminal is waited on with the stop signals let through.
LineRead ReadFirstLine(int fd, bool waitable, std::string& line) {
    line.clear();
    char buf[kMaxLine + 1];
    for (;;) {
        if (waitable) {
            int ready = ReadableOrStop(fd);
            if (ready == 0) return LineRead::kStopped;
            if (ready < 0) return LineRead::kError;
        }
        size_t room = kMaxLine + 1 - line.size();
        ssize_t n = read(fd, buf, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return LineRead::kError;
        if (n == 0) break;
        const char* end = static_cast<const char*>(memchr(buf, '\n', static_cast<size_t>(n)));
        line.append(buf, end != nullptr ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
        explicit_bzero(buf, sizeof(buf));
        if (end != nullptr) break;
        if (line.size() > kMaxLine) {
            explicit_bzero(&line[0], line.size());
            line.clear();
            return LineRead::kTooLong;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return LineRead::kOk;
}

// `source` names where the password comes from, `reading` what was being read.
PasswordRead FromFd(int fd, const std::string& source, const std::string& reading,
                    std::string& password, std::string& why) {
    switch (ReadFirstLine(fd, true, password)) {
        case LineRead::kOk:
            return PasswordRead::kOk;
        case LineRead::kStopped:
            return PasswordRead::kStopped;
        case LineRead::kTooLong: {
            char text[96];
            snprintf(text, sizeof(text), "the password from %s has more than %zu characters",
                     source.c_str(), kMaxPassword);
            why = text;
            return PasswordRead::kRefused;
        }
        default:
            why = "cannot read " + reading + ": " + strerror(errno);
            return PasswordRead::kRefused;
    }
}

PasswordRead FromTerminal(std::string& password, std::string& why) {
    struct termios saved;
    bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // The prompt comes once echo is off, so nothing typed after it is shown.
    fputs("Password: ", stderr);
    fflush(stderr);
    PasswordRead read =
        FromFd(STDIN_FILENO, "the terminal", "the password from the terminal", password, why);
    // Echo comes back also when a signal ends the wait.
    if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (read == PasswordRead::kStopped) fputc('\n', stderr);
    return read;
}

// A control character would end a request line on the wire; a NUL would cut the password short.
bool CheckCharacters(const std::string& password, const std::string& source, std::string& why) {
    for (unsigned char c : password) {
        if (c == '\0') {
            why = "the password from " + source + " holds a NUL byte";
            return false;
        }
        if (c < 0x20 || c == 0x7F) {
            why = "the password from " + source + " holds a control character";
            return false;
        }
    }
    return true;
}

}  // namespace

PasswordRead ReadPassword(const PasswordSource& from, std::string& password, std::string& why) {
    password.clear();
    std::string source;
    PasswordRead read = PasswordRead::kOk;
    if (!from.file.empty()) {
        source = "the password file " + Quoted(from.file);
        int fd = open(from.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            why = "cannot read " + source + ": " + strerror(errno);
            return PasswordRead::kRefused;
        }
        // A named pipe may keep the reader waiting; a stop signal still ends the wait.
        read = FromFd(fd, source, source, password, why);
        close(fd);
    } else if (!from.env.empty()) {
        source = "the environment variable " + Quoted(from.env) + " named by --password-env";
        char* value = getenv(from.env.c_str());
        if (value == nullptr) {
            why = source + " is not set";
            return PasswordRead::kRefused;
        }
        password = value;
        // /proc/PID/environ shows the process's original environment block, which unsetenv
        // leaves as it was: the value is wiped there first.
        explicit_bzero(value, strlen(value));
        // The library runs commands; they need not inherit even the empty name.
        unsetenv(from.env.c_str());
    } else if (isatty(STDIN_FILENO)) {
        source = "the terminal";
        read = FromTerminal(password, why);
    } else {
        source = "standard input";
        read = FromFd(STDIN_FILENO, source, "the password from " + source, password, why);
    }
    if (read != PasswordRead::kOk) return read;
    if (password.empty()) {
        why = "the password from " + source + " is empty";
        return PasswordRead::kRefused;
    }
    if (password.size() > kMaxPassword) {
        char text[96];
        snprintf(text, sizeof(text), "the password has %zu characters; at most %zu fit",
                 password.size(), kMaxPassword);
        explicit_bzero(&password[0], password.size());
        password.clear();
        why = text;
        return PasswordRead::kRefused;
    }
    if (!CheckCharacters(password, source, why)) {
        explicit_bzero(&password[0], password.size());
        password.clear();
        return PasswordRead::kRefused;
    }
    return PasswordRead::kOk;
}
