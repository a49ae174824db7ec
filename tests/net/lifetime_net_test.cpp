// Many start/stop cycles leave the process as it was: threads, descriptors and heap. Leaks of
// memory are also caught by LeakSanitizer when this runs in the sanitizer build.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>
#include <string>

#include "client_fixture.h"
#include "process_census.h"
#include "utillib.h"
#include "wait_for.h"

namespace {

void DropEntry(int, const char*, int, const char*, const char*, void*) {}

size_t HeapInUse() { return mallinfo2().uordblks; }

class LifetimeTest : public NetTest {};

TEST_F(LifetimeTest, FiveThousandStartStopCyclesLeaveNothingBehind) {
    // No server listens, so every exchange is refused at once and a stopping worker is never
    // held up by a time-out; a Stop during the interval's wait ends it at once.
    const CONFIG_PACK_DEFINE::ddns_info_t info =
        MakeInfo(DDNS_TYPE_NOIP, "alice", "s3cret", "cam.example.org", 0);
    // Millions of entries would only slow the run; this test is about what stays behind.
    UTILLIB_SetLogSink(DropEntry, nullptr);
    const int before = ThreadCount();
    // One cycle first, so that lazily made process-wide state (resolver, thread caches, a
    // sanitizer's own thread) is not counted as growth.
    ASSERT_EQ(1, DDNS_MANAGER_Start(info));
    DDNS_MANAGER_Stop();
    // A joined thread can still be listed for a moment while it finishes leaving (long enough
    // to see under an emulator), so thread counts are awaited rather than read once; a
    // thread that a runtime keeps for itself stays and becomes part of the baseline.
    WaitFor([&] { return ThreadCount() <= before; }, 1000);
    const int threads = ThreadCount();
    const int fds = OpenDescriptorCount();
    const size_t heap = HeapInUse();

    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        if (DDNS_MANAGER_Start(info) != 1) ++refused;
        DDNS_MANAGER_Stop();
    }
    UTILLIB_SetLogSink(nullptr, nullptr);
    EXPECT_EQ(0, refused);
    EXPECT_EQ(0, DDNS_MANAGER_IsRun());
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; }, 2000))
        << "threads before " << threads << ", after " << ThreadCount();
    EXPECT_EQ(fds, OpenDescriptorCount());
    // A leak of even a few bytes per cycle would show as tens of kilobytes here; the margin
    // is for the allocator's own bookkeeping.
    const size_t after = HeapInUse();
    EXPECT_LT(after, heap + 32 * 1024) << "heap in use before " << heap << ", after " << after;
}

// Threads of this process with the given name.
int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    closedir(dir);
    return count;
}

class UnloadTest : public ClientTest {};

TEST_F(UnloadTest, UnloadingTheLibraryStopsAndJoinsARunningClient) {
    // A copy of the library of its own, as an application loads it.
    void* lib = dlopen(DDNS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    auto start = reinterpret_cast<decltype(&DDNS_MANAGER_Start)>(
        dlsym(lib, "_Z18DDNS_MANAGER_StartRKN18CONFIG_PACK_DEFINE11ddns_info_tE"));
    ASSERT_NE(nullptr, start) << dlerror();
    const CONFIG_PACK_DEFINE::ddns_info_t info =
        MakeInfo(DDNS_TYPE_TIRVO, "alice", "s3cret", "cam.example.org", 1);
    ASSERT_EQ(1, start(info));
    ASSERT_TRUE(WaitFor([&] { return m_server.RequestCount() >= 2; }, 10000)) << m_log.Dump();
    EXPECT_EQ(1, ThreadsNamed("Tirvo DDNS"));

    // Unloading runs the manager's destructor, which stops the client before its code goes.
    ASSERT_EQ(0, dlclose(lib)) << dlerror();
    EXPECT_EQ(0, ThreadsNamed("Tirvo DDNS"));
    const size_t requests = m_server.RequestCount();
    EXPECT_FALSE(m_server.WaitForRequests(requests + 1, 1500));
}

}  // namespace
