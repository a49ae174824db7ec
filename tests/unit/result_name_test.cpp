// SPDX-License-Identifier: Apache-2.0
// The names of the results, in both interfaces.
#include <gtest/gtest.h>
#include <limits.h>

#include <set>
#include <string>

#include "ddns.h"
#include "ddns_c.h"

namespace {

TEST(ResultName, EveryResultHasADistinctNameInBothInterfaces) {
    std::set<std::string> seen;
    for (int r = DDNS_RESULT_NONE; r <= DDNS_RESULT_TLS; ++r) {
        SCOPED_TRACE(r);
        const std::string name = DDNS_ResultName(r);
        EXPECT_NE("UNKNOWN", name);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(seen.insert(name).second) << name << " names two results";
        EXPECT_STREQ(DDNS_ResultName(r), ddns_result_name(r));
    }
    // The prefix is left out: the name is what follows "DDNS_RESULT_".
    EXPECT_STREQ("UPDATED", DDNS_ResultName(DDNS_RESULT_UPDATED));
    EXPECT_STREQ("NO_ADDRESS", ddns_result_name(DDNS_RESULT_NO_ADDRESS));
}

TEST(ResultName, ValuesOutsideTheEnumerationAreUnknown) {
    for (int r : {-1, DDNS_RESULT_TLS + 1, 255, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(r);
        EXPECT_STREQ("UNKNOWN", DDNS_ResultName(r));
        EXPECT_STREQ("UNKNOWN", ddns_result_name(r));
    }
}

}  // namespace
