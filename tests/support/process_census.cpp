/*
 * Takes counts from the process's own /proc/self entries and edits the private /etc/hosts of the
 * test namespace. The counts are snapshots of one directory scan, with -1 for a directory that
 * cannot be opened. Mapping and unmapping a name share one rewrite, which reads the file, drops
 * the lines holding the name and writes the rest back, so the namespace must be set up first.
 */
#include "process_census.h"

#include <dirent.h>

#include <fstream>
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

int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        // The kernel keeps 15 characters of a thread name, so a longer `name` matches nothing.
        if (std::getline(comm, line) && line == name) ++count;
    }
    closedir(dir);
    return count;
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
