// SPDX-License-Identifier: Apache-2.0
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <fstream>
#include <string>

#include "PFTime.h"
#include "gtest/gtest.h"

namespace {

// FILETIME counts 100 ns units from 1601-01-01 UTC; this is its value at the Unix epoch,
// 11644473600 seconds times 10000000.
const unsigned long long kEpoch1970 = 116444736000000000ull;

_FILETIME MakeFileTime(unsigned long long v) {
    _FILETIME ft;
    ft.dwLowDateTime = static_cast<uint32_t>(v);
    ft.dwHighDateTime = static_cast<uint32_t>(v >> 32);
    return ft;
}

unsigned long long FileTimeValue(const _FILETIME& ft) {
    // Widened to 64 bits before the shift, because shifting a 32-bit value by 32 is undefined.
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Sets the process's zone for one test and puts the old one back.
class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv points into the environment, which setenv may change, so the text is copied into
        // m_oldTz.
        const char* tz = getenv("TZ");
        m_hadTz = tz != nullptr;
        if (m_hadTz) m_oldTz = tz;
    }
    void TearDown() override {
        if (m_hadTz) {
            setenv("TZ", m_oldTz.c_str(), 1);
        } else {
            // A TZ that was not set has to be removed again: an empty TZ would not mean the
            // system's default zone.
            unsetenv("TZ");
        }
        // The C library keeps its own copy of the zone rules; without tzset a later conversion
        // could go on using the test's zone.
        tzset();
    }
    void SetZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST(PFTime, EpochFieldsAndFileTime) {
    CPFTime t(0L);
    EXPECT_EQ(0, t.GetTime());
    EXPECT_EQ(0u, t.Get100ns());
    EXPECT_EQ(1970, t.GetUTCYear());
    EXPECT_EQ(1, t.GetUTCMonth());
    EXPECT_EQ(1, t.GetUTCDay());
    EXPECT_EQ(0, t.GetUTCHour());
    EXPECT_EQ(0, t.GetUTCMinute());
    EXPECT_EQ(0, t.GetUTCSecond());
    EXPECT_EQ(4, t.GetUTCDayOfWeek());  // a Thursday
    // Starts non-zero, so a half that GetFileTime failed to write would show in the comparison.
    _FILETIME ft = {1, 1};
    t.GetFileTime(ft);
    EXPECT_EQ(kEpoch1970, FileTimeValue(ft));
}

// Splits a FILETIME into seconds and fraction and joins it again without loss: 116444736012345678
// less the epoch is 12345678, which gives 1 second and 2345678 units. 9999999 units is the largest
// fraction before the next second.
TEST(PFTime, FileTimeRoundTrip) {
    struct Case {
        const char* name;
        unsigned long long value;
        long seconds;
        uint32_t fraction;
    };
    const Case cases[] = {
        {"one second and a fraction", 116444736012345678ull, 1, 2345678},
        {"the epoch", kEpoch1970, 0, 0},
        {"last fraction of a second", kEpoch1970 + 9999999ull, 0, 9999999},
        {"2024-02-29 12:00 UTC", kEpoch1970 + 1709208000ull * 10000000ull + 5, 1709208000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPFTime t(MakeFileTime(c.value));
        EXPECT_EQ(c.seconds, t.GetTime());
        EXPECT_EQ(c.fraction, t.Get100ns());
        _FILETIME back = {0, 0};
        t.GetFileTime(back);
        EXPECT_EQ(c.value, FileTimeValue(back));
    }
}

// Months and days out of range are carried over: month 13 of 2024 becomes January 2025 and day 0
// of March becomes 29 February. The hour is compared with the input itself, since no case carries
// into it.
TEST(PFTime, UtcCalendarFields) {
    struct Case {
        const char* name;
        int y, mo, d, h, mi, s;
        long seconds;
        int ey, emo, ed;
    };
    const Case cases[] = {
        {"leap day", 2024, 2, 29, 12, 0, 0, 1709208000, 2024, 2, 29},
        {"month 13 is next January", 2024, 13, 1, 0, 0, 0, 1735689600, 2025, 1, 1},
        {"day 0 is the last of the month before", 2024, 3, 0, 0, 0, 0, 1709164800, 2024, 2, 29},
        {"epoch", 1970, 1, 1, 0, 0, 0, 0, 1970, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPFTime t(c.y, c.mo, c.d, c.h, c.mi, c.s, true);
        EXPECT_EQ(c.seconds, t.GetTime());
        EXPECT_EQ(0u, t.Get100ns());
        EXPECT_EQ(c.ey, t.GetUTCYear());
        EXPECT_EQ(c.emo, t.GetUTCMonth());
        EXPECT_EQ(c.ed, t.GetUTCDay());
        EXPECT_EQ(c.h, t.GetUTCHour());
    }
}

// The seconds are a long: on a 32-bit target the last second it holds is 2038-01-19 03:14:07
// UTC, and a calendar date past it fails to convert instead of wrapping round.
TEST(PFTime, LastSecondOfA32BitLong) {
    const long kLast = 2147483647L;
    CPFTime fromFields(2038, 1, 19, 3, 14, 7, true);
    EXPECT_EQ(kLast, fromFields.GetTime());
    CPFTime t(kLast);
    EXPECT_EQ(2038, t.GetUTCYear());
    EXPECT_EQ(1, t.GetUTCMonth());
    EXPECT_EQ(19, t.GetUTCDay());
    EXPECT_EQ(3, t.GetUTCHour());
    EXPECT_EQ(14, t.GetUTCMinute());
    EXPECT_EQ(7, t.GetUTCSecond());
    EXPECT_EQ(2, t.GetUTCDayOfWeek());  // a Tuesday
    _FILETIME ft = {0, 0};
    t.GetFileTime(ft);
    EXPECT_EQ(kEpoch1970 + 2147483647ull * 10000000ull, FileTimeValue(ft));
    EXPECT_EQ(kLast, CPFTime(ft).GetTime());
    EXPECT_EQ(2147483647000000ull, t.GetTimeUs());

    CPFTime oneLater(2038, 1, 19, 3, 14, 8, true);
    if (sizeof(long) == 4) {
        EXPECT_EQ(-1L, oneLater.GetTime());
    } else {
        // Both sides are widened because this branch is compiled on 32-bit targets too, where
        // adding 1 to kLast as a long would overflow.
        EXPECT_EQ(static_cast<long long>(kLast) + 1, static_cast<long long>(oneLater.GetTime()));
    }
}

// 15 units of 100 ns are 1.5 microseconds; the half is dropped, so one second and 15 units give
// 1000001.
TEST(PFTime, MicrosecondsTruncateTheFraction) {
    CPFTime t(MakeFileTime(kEpoch1970 + 10000000ull + 15));
    ASSERT_EQ(1, t.GetTime());
    ASSERT_EQ(15u, t.Get100ns());
    EXPECT_EQ(1000001ull, t.GetTimeUs());
    EXPECT_EQ(1709208000000000ull, CPFTime(1709208000L).GetTimeUs());
}

// The current time is read between two gettimeofday calls, so its seconds must lie within theirs
// even if a second turns over in between. A fraction taken in microseconds is a multiple of 10
// units.
TEST(PFTime, NowHasMicrosecondFraction) {
    for (int i = 0; i < 20; ++i) {
        struct timeval before;
        gettimeofday(&before, nullptr);
        CPFTime now;
        struct timeval after;
        gettimeofday(&after, nullptr);
        EXPECT_EQ(0u, now.Get100ns() % 10);
        EXPECT_LT(now.Get100ns(), 10000000u);
        EXPECT_GE(now.GetTime(), static_cast<long>(before.tv_sec));
        EXPECT_LE(now.GetTime(), static_cast<long>(after.tv_sec));
    }
}

TEST(PFTime, UpTimeMatchesProc) {
    std::ifstream f("/proc/uptime");
    double up = -1;
    f >> up;
    ASSERT_GE(up, 0.0);
    long got = CPFTime::GetUpTime();
    // Two seconds either way cover the dropped fraction and the time between the two readings.
    EXPECT_GE(got, static_cast<long>(up) - 2);
    EXPECT_LE(got, static_cast<long>(up) + 2);
}

TEST_F(ZoneTest, TimeToStrInUtc) {
    SetZone("UTC");
    EXPECT_EQ("1970-01-01 00:00:00", CPFTime::TimeToStr(0));
    EXPECT_EQ("2024-02-29 12:00:00", CPFTime::TimeToStr(1709208000u));
}

// A POSIX TZ string gives what must be added to local time to get UTC, so its sign is the reverse
// of the usual one and UTC-8 puts the epoch at 08:00. The UTC getters must not move with the zone.
TEST_F(ZoneTest, LocalFieldsFollowTheZone) {
    SetZone("UTC-8");  // eight hours east of UTC
    CPFTime t(0L);
    EXPECT_EQ(1970, t.GetYear());
    EXPECT_EQ(1, t.GetMonth());
    EXPECT_EQ(1, t.GetDay());
    EXPECT_EQ(8, t.GetHour());
    EXPECT_EQ(4, t.GetDayOfWeek());
    EXPECT_EQ(0, t.GetUTCHour());
    EXPECT_EQ("1970-01-01 08:00:00", CPFTime::TimeToStr(0));
    // Local calendar fields convert back through the zone.
    EXPECT_EQ(0, CPFTime(1970, 1, 1, 8, 0, 0, false).GetTime());

    SetZone("UTC+5");  // five hours west
    // Midnight UTC less five hours is 19:00 on 31 December 1969.
    EXPECT_EQ(19, CPFTime(0L).GetHour());
    EXPECT_EQ(31, CPFTime(0L).GetDay());
}

TEST_F(ZoneTest, LocalTime100nsIsLocalStandardTime) {
    struct Case {
        const char* zone;
        long offsetSeconds;  // local minus UTC
    };
    const Case cases[] = {{"UTC", 0}, {"UTC-8", 8 * 3600}, {"UTC+5", -5 * 3600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        SetZone(c.zone);
        CPFTime t(MakeFileTime(kEpoch1970 + 1000ull * 10000000ull + 42));
        unsigned long long value = 0;
        t.GetLocalTime_100ns(value);
        // The zone's offset is added to the 1000 seconds and the 42 units are kept: UTC-8 gives
        // 1000 + 28800 = 29800 seconds. For UTC+5 the sum is -17000; the cast to unsigned wraps it
        // and the addition wraps back, which leaves a value below the epoch's.
        unsigned long long expected =
            kEpoch1970 + 42 +
            static_cast<unsigned long long>((1000 + c.offsetSeconds) * 10000000LL);
        EXPECT_EQ(expected, value);
    }
}

}  // namespace
