// SPDX-License-Identifier: Apache-2.0
#include "process_census.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "netns.h"

namespace {

int CountEntries(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return -1;
    int count = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

int OpenDescriptorCount() {
    int n = CountEntries("/proc/self/fd");
    // With descriptors 0, 1 and 2 open the scan sees four entries, its own included, and gives 3.
    return n < 0 ? -1 : n - 1;
}

int ThreadCount() { return CountEntries("/proc/self/task"); }

namespace {

// The task folders of this process's threads named `name`; false when they cannot be listed.
bool TasksNamed(const std::string& name, std::vector<std::string>& out) {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return false;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) out.push_back(task);
    }
    closedir(dir);
    return true;
}

// True once the kernel reports the task asleep, i.e. blocked in a wait.
bool TaskAsleep(const std::string& task) {
    std::ifstream stat(task + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state follows the name, which may hold spaces and parentheses itself.
    size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'S';
}

}  // namespace

int ThreadsNamed(const std::string& name) {
    std::vector<std::string> tasks;
    return TasksNamed(name, tasks) ? static_cast<int>(tasks.size()) : -1;
}

long ThreadCpuMs(const std::string& name) {
    std::vector<std::string> tasks;
    if (!TasksNamed(name, tasks)) return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    long long total = 0;
    for (const std::string& task : tasks) {
        std::ifstream stat(task + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // After the name in parentheses (which may hold spaces): the state is field 3, utime
        // and stime are fields 14 and 15.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = atoll(field.c_str());
            if (i == 15) stime = atoll(field.c_str());
        }
        total += utime + stime;
    }
    return ticks > 0 ? static_cast<long>(total * 1000 / ticks) : -1;
}

bool ThreadAsleep(long tid) { return TaskAsleep("/proc/self/task/" + std::to_string(tid)); }

bool ThreadsNamedAsleep(const std::string& name) {
    std::vector<std::string> tasks;
    if (!TasksNamed(name, tasks) || tasks.empty()) return false;
    for (const std::string& task : tasks) {
        if (!TaskAsleep(task)) return false;
    }
    return true;
}

namespace {

// Rewrites the private hosts file without `name`, then with `name` at `ip` unless `ip` is empty.
bool RewriteHost(const std::string& name, const std::string& ip, std::string* why) {
    auto fail = [&](const std::string& what) {
        if (why != nullptr) *why = what;
        return false;
    };
    // The machine's own hosts file is never touched.
    if (!NetNamespaceReady()) return fail("not inside the test namespace");
    if (!ip.empty() && ip.compare(0, 4, "127.") != 0) {
        return fail("not a loopback address: " + ip);
    }
    std::ifstream in("/etc/hosts");
    std::string line, text;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        bool names = false;
        words >> word;  // the address
        while (words >> word) names = names || word == name;
        if (!names) text += line + "\n";
    }
    in.close();
    if (!ip.empty()) text += ip + " " + name + "\n";
    // Opening truncates the file, so the old text must be in `text` by now.
    std::ofstream out("/etc/hosts", std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so good() below also sees a write that failed late.
    out.close();
    return out.good() ? true : fail("cannot write /etc/hosts");
}

}  // namespace

bool MapHostTo(const std::string& name, const std::string& ip, std::string* why) {
    // RewriteHost takes an empty address as a removal, so it is refused here.
    if (ip.empty()) {
        if (why != nullptr) *why = "no address";
        return false;
    }
    return RewriteHost(name, ip, why);
}

bool UnmapHost(const std::string& name, std::string* why) { return RewriteHost(name, "", why); }
