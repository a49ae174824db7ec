// SPDX-License-Identifier: Apache-2.0
// Platform helpers that need the namespace's interfaces.
#include <gtest/gtest.h>
#include <string.h>

#include "PFHelper.h"
#include "log_capture.h"
#include "netns.h"

namespace {

class PfHelperNetTest : public NetTest {};

TEST_F(PfHelperNetTest, MacAddressOfEth0IsItsHardwareAddressInCapitals) {
    // The bytes 00 1A 2B 3C 4D 5E: capitals, two digits each, in the interface's order.
    unsigned char out[64];
    memset(out, 0xA5, sizeof(out));
    LogCapture cap;
    ASSERT_EQ(1, CPFHelper::GetMacAddressByEthName(kTestEthName, out)) << cap.Dump();
    EXPECT_STREQ(kTestEthMac, reinterpret_cast<char*>(out));
    EXPECT_EQ(0xA5, out[18]);
    EXPECT_TRUE(cap.Entries().empty()) << cap.Dump();
}

}  // namespace
