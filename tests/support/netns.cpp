// SPDX-License-Identifier: Apache-2.0
#include "netns.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "test_hosts.h"
#include "wait_for.h"

namespace {

// Moves the test process into network and mount namespaces of its own, so tests can change
// interfaces, host names and programs without touching the machine. The set-up picks the ip
// program, unshares, makes mounts private, creates links, then covers /tmp, /dev/shm, some files
// in /etc and /usr/sbin, in an order where later steps rely on earlier ones. Its outcome is kept
// in globals that the other functions consult before they change anything. NetTestMain runs the
// set-up before the tests and turns a failure into a skip, or into an error where CI demands the
// tests.
constexpr char kSbin[] = "/usr/sbin";
// The machine's /usr/sbin stays reachable below the private one, so its programs keep working.
constexpr char kHostSbin[] = "/usr/sbin/.host";
constexpr char kPppoeStatus[] = "/usr/sbin/pppoe-status";
// Lies in the same directory as the final name, because rename cannot cross from one mount to
// another.
constexpr char kPppoeStatusNew[] = "/usr/sbin/.pppoe-status.new";
constexpr char kStage[] = "/tmp/.netns-stage";

// Guards the globals below. Functions ending in Locked expect the caller to hold it. It is not
// recursive, so a function that calls RunIp or another locking function must not hold it itself.
std::mutex g_lock;
bool g_ready = false;
// The answer given when EnterTestNamespace has not run yet.
std::string g_failure = "network namespace not set up";
std::string g_ip;
std::vector<std::string> g_extra_names;
// Names that map to another address than 127.0.0.1, and that address alone.
std::vector<std::pair<std::string, std::string>> g_mapped_names;

bool Fail(std::string* why, const std::string& what) {
    if (why != nullptr) *why = what;
    return false;
}

bool FailErrno(std::string* why, const std::string& what) {
    return Fail(why, what + ": " + strerror(errno));
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode, std::string* why) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return FailErrno(why, "open " + path);
    size_t done = 0;
    // write may take fewer bytes than asked for, so the loop goes on from where it stopped; EINTR
    // before the first byte just means trying again.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string what = "write " + path;
            close(fd);
            return FailErrno(why, what);
        }
        done += static_cast<size_t>(n);
    }
    // The mode given to open is reduced by the umask and ignored for a file that already exists,
    // so it is set here explicitly. The pppoe-status script needs its execute bits.
    if (fchmod(fd, mode) != 0) {
        close(fd);
        return FailErrno(why, "chmod " + path);
    }
    close(fd);
    return true;
}

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

std::vector<std::string> AllNamesLocked() {
    std::vector<std::string> names = LibraryHostNames();
    for (const std::string& name : g_extra_names) {
        // Skips names already listed, so each name gets one line even when a test adds it twice or
        // the library has it too.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

std::string HostsTextLocked() {
    std::string text = "127.0.0.1 localhost\n";
    for (const std::string& name : AllNamesLocked()) {
        std::string address = "127.0.0.1";
        for (const auto& mapped : g_mapped_names) {
            if (mapped.first == name) address = mapped.second;
        }
        text += address + " " + name + "\n";
    }
    return text;
}

// The machine's nsswitch.conf with host lookups limited to the private hosts file.
std::string NsswitchText() {
    std::string original;
    // The result is not checked: without the file the text stays empty and the answer is the hosts
    // line alone.
    ReadFile("/etc/nsswitch.conf", &original);
    std::istringstream in(original);
    std::string line, text;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "hosts:") == 0) continue;
        text += line + "\n";
    }
    return text + "hosts: files\n";
}

bool RunIpLocked(const std::vector<std::string>& args, std::string* why) {
    if (g_ip.empty()) return Fail(why, "no ip program found");
    // The argument list is built before the fork, so the child has nothing to allocate. Another
    // thread might hold the allocator's lock at the moment of the fork, and in the child nobody
    // would release it.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(g_ip.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string line = "ip";
    for (const std::string& arg : args) line += " " + arg;
    pid_t pid = fork();
    if (pid < 0) return FailErrno(why, "fork for " + line);
    if (pid == 0) {
        execv(g_ip.c_str(), argv.data());
        // Reached only when execv failed. _exit leaves out the exit handlers and the flush of
        // output buffers inherited from the parent, which would otherwise be written twice.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return FailErrno(why, "waitpid for " + line);
    }
    // The status in the message is the raw one from waitpid: exit code 2 shows as 512, and death
    // by signal 9 as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Fail(why, line + " failed with status " + std::to_string(status));
    }
    return true;
}

bool WriteProcFile(const char* path, const std::string& text, std::string* why) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return FailErrno(why, std::string("open ") + path);
    // One write and no loop, since the kernel takes an id map only as a whole in a single write.
    ssize_t n = write(fd, text.data(), text.size());
    int saved = errno;
    close(fd);
    // close may change errno, and the message below needs the one from write.
    errno = saved;
    if (n != static_cast<ssize_t>(text.size())) return FailErrno(why, std::string("write ") + path);
    return true;
}

// Without the privilege for plain namespaces, a user namespace in which this process is root
// gives it that privilege over its own network and mounts.
bool Unshare(std::string* why) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0) return true;
    // Kept for the message, as the second attempt overwrites errno.
    int plain = errno;
    // Read before entering the user namespace: until the maps are written, the ids inside it read
    // as the overflow ids.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return Fail(why, std::string("unshare(CLONE_NEWNET|CLONE_NEWNS): ") + strerror(plain) +
                             "; with a user namespace: " + strerror(errno) +
                             " (network tests need root or user namespaces)");
    }
    // Without privilege outside, the kernel refuses the gid map until setgroups is denied, so this
    // comes before it.
    if (!WriteProcFile("/proc/self/setgroups", "deny", why)) return false;
    // For user 1000 the line is "0 1000 1": id 0 inside stands for id 1000 outside, for a range of
    // one id.
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", why)) return false;
    if (!WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", why)) return false;
    return true;
}

bool BindFile(const std::string& text, const char* target, std::string* why) {
    // strrchr keeps the slash, so "/etc/hosts" is staged as "/tmp/.netns-stage/hosts". The target
    // must contain a slash.
    std::string stage = std::string(kStage) + strrchr(target, '/');
    if (!WriteFile(stage, text, 0644, why)) return false;
    // A bind mount needs an existing target, so this can replace a file but not create one.
    if (mount(stage.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
        return FailErrno(why, std::string("bind mount over ") + target);
    }
    // The mount keeps the file alive; nothing is left behind in /tmp.
    unlink(stage.c_str());
    return true;
}

// Replaces /usr/sbin by a tmpfs of links to the machine's programs, leaving out pppoe-status.
// The machine's directory is bound aside first and then moved below the tmpfs.
bool PrivateSbin(std::string* why) {
    std::string aside = std::string(kStage) + "/sbin";
    if (mkdir(aside.c_str(), 0755) != 0) return FailErrno(why, "mkdir " + aside);
    // Done before the tmpfs covers the directory, after which this path no longer leads to the
    // machine's programs. MS_REC brings along mounts below it.
    if (mount(kSbin, aside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return FailErrno(why, "bind the machine's /usr/sbin aside");
    }
    if (mount("tmpfs", kSbin, "tmpfs", 0, "mode=0755") != 0) {
        return FailErrno(why, "mount tmpfs on /usr/sbin");
    }
    if (mkdir(kHostSbin, 0755) != 0) return FailErrno(why, std::string("mkdir ") + kHostSbin);
    // The kernel refuses to move a mount whose parent is shared, so this relies on the mounts
    // having been made private earlier.
    if (mount(aside.c_str(), kHostSbin, nullptr, MS_MOVE, nullptr) != 0) {
        return FailErrno(why, "move the machine's /usr/sbin below the private one");
    }
    rmdir(aside.c_str());
    DIR* dir = opendir(kHostSbin);
    if (dir == nullptr) return FailErrno(why, "opendir /usr/sbin/.host");
    bool linked = true;
    std::string failed;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "pppoe-status") continue;
        std::string link_path = std::string(kSbin) + "/" + name;
        // The target is relative to the link: /usr/sbin/ip points to .host/ip, which is
        // /usr/sbin/.host/ip. Only the first failure is kept for the message, and the loop goes on
        // with the other names.
        if (symlink((".host/" + name).c_str(), link_path.c_str()) != 0 && linked) {
            linked = false;
            failed = "symlink " + link_path + ": " + strerror(errno);
        }
    }
    closedir(dir);
    return linked ? true : Fail(why, failed);
}

// Gives the process a private /tmp, so fixed paths such as the PPPoE status file are its own.
// The machine's directories in /tmp stay reachable through binds, since a checkout and its
// build may live there.
bool PrivateTmp(std::string* why) {
    // Opened before the tmpfs goes on top; from then on this descriptor is the way to the
    // machine's /tmp.
    int old = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (old < 0) return FailErrno(why, "open /tmp");
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        close(old);
        return FailErrno(why, "mount tmpfs on /tmp");
    }
    // On success the stream owns the descriptor and closedir closes it; only on failure is it
    // closed by hand.
    DIR* dir = fdopendir(old);
    if (dir == nullptr) {
        close(old);
        return FailErrno(why, "read the machine's /tmp");
    }
    bool ok = true;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Skips plain files, sockets and symbolic links. A link to a directory is skipped as well,
        // since it is examined itself and not followed.
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode)) {
            continue;
        }
        // The plain path /tmp/name now leads into the new tmpfs, so the source is reached through
        // the open descriptor instead.
        std::string source = "/proc/self/fd/" + std::to_string(dirfd(dir)) + "/" + name;
        std::string target = "/tmp/" + name;
        if (mkdir(target.c_str(), st.st_mode & 07777) != 0 ||
            mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            ok = FailErrno(why, "bind " + target + " into the private /tmp");
            break;
        }
    }
    closedir(dir);
    return ok;
}

bool SetUpLocked(std::string* why) {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(path, X_OK) == 0) {
            g_ip = path;
            break;
        }
    }
    if (g_ip.empty()) return Fail(why, "the ip program (iproute2) is not installed");
    if (!Unshare(why)) return false;
    // Where mounts are shared, those made below would otherwise spread to the machine's own tree.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return FailErrno(why, "make mounts private");
    }
    // Order matters: lo must be up before a route can use it, and the veth pair must exist before
    // its address is set. The default route through lo keeps packets for outside addresses inside
    // the namespace.
    const std::vector<std::vector<std::string>> links = {
        {"link", "set", "lo", "up"},
        {"route", "add", "default", "dev", "lo"},
        {"link", "add", kTestEthName, "type", "veth", "peer", "name", "veth-peer"},
        {"link", "set", kTestEthName, "address", kTestEthMac},
    };
    for (const auto& args : links) {
        if (!RunIpLocked(args, why)) return false;
    }
    if (!PrivateTmp(why)) return false;
    // Named semaphores and shared memory of one test process must not meet another's.
    if (mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0) {
        return FailErrno(why, "mount tmpfs on /dev/shm");
    }
    // Comes after PrivateTmp, which would cover a folder made earlier.
    if (mkdir(kStage, 0700) != 0) return FailErrno(why, std::string("mkdir ") + kStage);
    // The text already includes names that were added before the set-up.
    if (!BindFile(HostsTextLocked(), "/etc/hosts", why)) return false;
    if (!BindFile(NsswitchText(), "/etc/nsswitch.conf", why)) return false;
    struct stat st;
    // A machine without resolv.conf has nothing to bind over, so the step is left out there.
    if (stat("/etc/resolv.conf", &st) == 0 &&
        !BindFile("nameserver 127.0.0.1\n", "/etc/resolv.conf", why)) {
        return false;
    }
    if (!PrivateSbin(why)) return false;
    // The folder is empty by now: BindFile unlinks its staged files and PrivateSbin removes its
    // own folder.
    rmdir(kStage);
    return true;
}

}  // namespace

// Call it while the process has a single thread: the kernel refuses a new user namespace to a
// process with several, and unshare moves only the calling thread to the new network, which
// threads started later inherit. After a success further calls return true at once; after a
// failure the next call tries again.
bool EnterTestNamespace(std::string* why) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_ready) return true;
    std::string reason;
    g_ready = SetUpLocked(&reason);
    g_failure = g_ready ? std::string() : reason;
    if (!g_ready && why != nullptr) *why = reason;
    return g_ready;
}

bool NetNamespaceReady() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_ready;
}

const std::string& NetNamespaceFailure() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_failure;
}

bool NetTestsRequired() {
    const char* ci = getenv("CI");
    // Ignores case, so "TRUE" counts too; an unset variable or another value such as "1" does not.
    return ci != nullptr && strcasecmp(ci, "true") == 0;
}

namespace {

bool AddNamesLocked(const std::vector<std::string>& names, const std::string& address,
                    std::string* why) {
    for (const std::string& name : names) {
        // A blank or line break would split the entry in the hosts file, and '#' would turn the
        // rest of its line into a comment.
        if (name.empty() || name.find_first_of(" \t\r\n#") != std::string::npos) {
            return Fail(why, "not a host name: '" + name + "'");
        }
        g_extra_names.push_back(name);
        if (!address.empty()) g_mapped_names.emplace_back(name, address);
    }
    // The private hosts file is a bind mount: writing through its path changes only this copy.
    if (g_ready) return WriteFile("/etc/hosts", HostsTextLocked(), 0644, why);
    // Before the set-up the names are only remembered; SetUpLocked writes them into the first
    // private hosts file.
    return true;
}

}  // namespace

bool AddHostNames(const std::vector<std::string>& names, std::string* why) {
    std::lock_guard<std::mutex> hold(g_lock);
    return AddNamesLocked(names, "", why);
}

bool MapHostNames(const std::vector<std::string>& names, const std::string& address,
                  std::string* why) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Room for an IPv6 address, the longer of the two kinds; the bytes serve only to check the
    // text.
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1 &&
        inet_pton(AF_INET, address.c_str(), bytes) != 1) {
        return Fail(why, "not an address: '" + address + "'");
    }
    return AddNamesLocked(names, address, why);
}

bool AddIpv6Address(const std::string& link, const std::string& cidr,
                    const std::vector<std::string>& extra, std::string* why) {
    // "fd00::1/64" gives "fd00::1". Without a slash find returns npos, and substr keeps the whole
    // text.
    const std::string text = cidr.substr(0, cidr.find('/'));
    sockaddr_in6 addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, text.c_str(), &addr.sin6_addr) != 1) {
        return Fail(why, "not an IPv6 address: '" + cidr + "'");
    }
    std::vector<std::string> args = {"-6", "addr", "add", cidr, "dev", link};
    args.insert(args.end(), extra.begin(), extra.end());
    // RunIp takes g_lock itself, so this function does not hold it, neither here nor during the
    // wait below.
    if (!RunIp(args, why)) return false;
    // Looked up for the bind below: Linux binds a link-local address only when the scope names its
    // link.
    addr.sin6_scope_id = if_nametoindex(link.c_str());
    // Only an address that is no longer tentative can be bound to.
    auto usable = [&] {
        // A datagram socket is enough to test the address, and port 0 lets the kernel choose a
        // free one, so the probe cannot collide with a server.
        int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return bound;
    };
    if (WaitFor(usable, 5000)) return true;
    return FailErrno(why, "address " + cidr + " on " + link + " still not usable");
}

bool EnableTemporaryAddresses(const std::string& link, std::string* why) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_ready) return Fail(why, "network namespace not set up");
    // The name becomes part of a path under /proc, where a slash would lead to another file.
    if (link.empty() || link.find('/') != std::string::npos) return Fail(why, "not a link name");
    return WriteProcFile(("/proc/sys/net/ipv6/conf/" + link + "/use_tempaddr").c_str(), "2", why);
}

std::vector<std::string> TestHostNames() {
    std::lock_guard<std::mutex> hold(g_lock);
    return AllNamesLocked();
}

bool InstallPppoeStatus(const std::string& output, int exit_code, std::string* why) {
    // A shell script cannot carry a NUL byte inside an argument.
    if (output.find('\0') != std::string::npos) return Fail(why, "output holds a NUL byte");
    std::string quoted;
    for (char c : output) {
        if (c == '\'') {
            // Inside single quotes only the quote itself is special. It becomes four characters
            // that close the string, add an escaped quote and open the string again, so the shell
            // reads it's back unchanged.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    // The '%s' format prints the output as it stands, including percent signs and backslashes. The
    // lock is taken by the function called here.
    return InstallPppoeStatusScript(
        "printf '%s' '" + quoted + "'\nexit " + std::to_string(exit_code) + "\n", why);
}

bool InstallPppoeStatusScript(const std::string& body, std::string* why) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Outside the namespace the paths below would be the machine's own /usr/sbin.
    if (!g_ready) return Fail(why, "network namespace not set up");
    // Written and closed in full under the other name first, so pppoe-status is never seen half
    // written.
    if (!WriteFile(kPppoeStatusNew, "#!/bin/sh\n" + body, 0755, why)) return false;
    // A new inode under the old name: a shell still running the old script is not disturbed.
    if (rename(kPppoeStatusNew, kPppoeStatus) != 0) return FailErrno(why, "rename pppoe-status");
    return true;
}

bool RemovePppoeStatus(std::string* why) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_ready) return Fail(why, "network namespace not set up");
    // A script that is not there counts as removed, so this may be called at any time after the
    // set-up.
    if (unlink(kPppoeStatus) != 0 && errno != ENOENT) return FailErrno(why, "unlink pppoe-status");
    return true;
}

bool AddPppInterface(std::string* why) {
    // A veth link that merely bears the name ppp0, so no PPP connection is needed. A second call
    // fails while the link exists.
    return RunIp({"link", "add", "ppp0", "type", "veth", "peer", "name", "ppp-peer"}, why);
}

// The entry for tests: it takes the lock and refuses to run before the set-up, when the command
// would change the machine's own network. The set-up calls RunIpLocked directly, because it holds
// the lock and g_ready is still false.
bool RunIp(const std::vector<std::string>& args, std::string* why) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_ready) return Fail(why, "network namespace not set up");
    return RunIpLocked(args, why);
}

void NetTest::SetUp() {
    if (NetNamespaceReady()) return;
    if (NetTestsRequired()) {
        // FAIL returns from SetUp, so the skip below is reached only where skipping is allowed.
        FAIL() << "network test cannot run (CI=true forbids skipping): " << NetNamespaceFailure();
    }
    GTEST_SKIP() << "network test skipped: " << NetNamespaceFailure();
}

namespace {

// Installed when the set-up failed: no test body may run outside the private namespace.
class NetEnvironment : public ::testing::Environment {
public:
    void SetUp() override { GTEST_SKIP() << "network tests skipped: " << NetNamespaceFailure(); }
};

bool OnlyListing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // These options run no test body, so listing the tests works even on a machine that allows
        // no namespaces.
        if (arg == "--gtest_list_tests" || arg == "--help" || arg == "-h" || arg == "-?" ||
            arg == "/?") {
            return true;
        }
    }
    return false;
}

}  // namespace

int NetTestMain(int argc, char** argv) {
    if (OnlyListing(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    std::string why;
    // Comes before any test can start a thread, as EnterTestNamespace requires.
    bool ready = EnterTestNamespace(&why);
    ::testing::InitGoogleTest(&argc, argv);
    if (ready) return RUN_ALL_TESTS();
    if (NetTestsRequired()) {
        // Not through the test run: its skip marks would let CTest count this as a skip.
        printf("[  FAILED  ] network tests cannot run (CI=true forbids skipping): %s\n",
               why.c_str());
        return 1;
    }
    ::testing::AddGlobalTestEnvironment(new NetEnvironment);
    // With the environment above installed, this run skips the tests, and its result is still what
    // the program returns.
    int result = RUN_ALL_TESTS();
    // A skip in the global set-up leaves no per-test mark; this line is the one CTest
    // recognises as a skip.
    printf("[  SKIPPED ] network tests: %s\n", why.c_str());
    return result;
}
