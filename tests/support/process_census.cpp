#include "process_census.h"

#include <dirent.h>
#include <stdlib.h>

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
    return n < 0 ? -1 : n - 1;
}

int ThreadCount() { return CountEntries("/proc/self/task"); }

namespace {

// Ids of the threads of this process with the given name; false when they cannot be listed.
bool ThreadIdsNamed(const std::string& name, std::vector<long>& ids) {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return false;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ids.push_back(atol(e->d_name));
    }
    closedir(dir);
    return true;
}

}  // namespace

int ThreadsNamed(const std::string& name) {
    std::vector<long> ids;
    return ThreadIdsNamed(name, ids) ? static_cast<int>(ids.size()) : -1;
}

bool ThreadAsleep(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state follows the name, which may hold spaces and parentheses itself.
    size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'S';
}

bool ThreadsNamedAsleep(const std::string& name) {
    std::vector<long> ids;
    if (!ThreadIdsNamed(name, ids) || ids.empty()) return false;
    for (long id : ids) {
        if (!ThreadAsleep(id)) return false;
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
    std::ofstream out("/etc/hosts", std::ios::trunc);
    out << text;
    out.close();
    return out.good() ? true : fail("cannot write /etc/hosts");
}

}  // namespace

bool MapHostTo(const std::string& name, const std::string& ip, std::string* why) {
    if (ip.empty()) {
        if (why != nullptr) *why = "no address";
        return false;
    }
    return RewriteHost(name, ip, why);
}

bool UnmapHost(const std::string& name, std::string* why) { return RewriteHost(name, "", why); }
