// SPDX-License-Identifier: Apache-2.0
// The check of the TLS module's file before dlopen: the intact module passes; every damaged,
// foreign or missing one is refused with its path and a reason, and nothing is mapped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ddns_transport.h"
#include "library_copy.h"

namespace {

TEST(TlsModuleFileTest, OnlyAWholeModuleForThisMachineFits) {
#ifndef DDNS_TLS_MODULE_PATH
    GTEST_SKIP() << "this build has no TLS module";
#else
    std::string intact;
    ASSERT_TRUE(ReadFileBytes(DDNS_TLS_MODULE_PATH, intact));
    ASSERT_GT(LoadedEnd(intact), 0u);
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string why;
    // Its last loaded segment ends exactly at the end of the file: whole, so it fits.
    const std::string exact = dir.File("exact.so");
    ASSERT_TRUE(WriteFileBytes(exact, intact.substr(0, LoadedEnd(intact))));
    EXPECT_TRUE(ModuleFileFits(DDNS_TLS_MODULE_PATH, &why)) << why;
    EXPECT_TRUE(ModuleFileFits(exact, &why)) << why;

    int n = 0;
    for (const ModuleFault& fault : ModuleFaults()) {
        SCOPED_TRACE(fault.name);
        const std::string path = dir.File("fault" + std::to_string(n++) + ".so");
        ASSERT_TRUE(fault.make(intact, path));
        why.clear();
        EXPECT_FALSE(ModuleFileFits(path, &why));
        EXPECT_EQ(path + ": " + fault.reason, why);
    }
#endif
}

}  // namespace
