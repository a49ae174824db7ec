// SPDX-License-Identifier: Apache-2.0
#include "PFTime.h"

#include <stdio.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <time.h>

// 1601-01-01 to 1970-01-01 in 100 ns units.
static const uint64_t kEpochOffset100ns = 116444736000000000ull;
static const uint64_t k100nsPerSecond = 10000000ull;

static struct tm LocalFields(long t) {
    struct tm fields;
    // Zeroed first, so a failed conversion yields defined fields, which GetYear would show as
    // 1900.
    memset(&fields, 0, sizeof(fields));
    time_t tt = static_cast<time_t>(t);
    localtime_r(&tt, &fields);
    return fields;
}

static struct tm UtcFields(long t) {
    struct tm fields;
    memset(&fields, 0, sizeof(fields));
    time_t tt = static_cast<time_t>(t);
    gmtime_r(&tt, &fields);
    return fields;
}

CPFTime::CPFTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    m_tTime = static_cast<long>(tv.tv_sec);
    // Microseconds times ten: 250000 becomes 2500000, and the result stays below one second's
    // 10000000 units.
    m_dw100ns = static_cast<uint32_t>(tv.tv_usec) * 10u;
}

CPFTime::CPFTime(long seconds) : m_tTime(seconds), m_dw100ns(0) {}

CPFTime::CPFTime(_FILETIME ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The epoch offset is a whole number of seconds, so the remainder can be taken before
    // subtracting it. For 116444736015000000 this gives 5000000, and the seconds below come to 1.
    m_dw100ns = static_cast<uint32_t>(v % k100nsPerSecond);
    // Unsigned on purpose: the seconds field is 32 bits on the device.
    uint64_t secs = (v - kEpochOffset100ns) / k100nsPerSecond;
    m_tTime = static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(secs)));
}

CPFTime::CPFTime(int year, int month, int day, int hour, int minute, int second, bool utc)
    : m_dw100ns(0) {
    struct tm fields;
    memset(&fields, 0, sizeof(fields));
    // struct tm counts years from 1900 and months from 0, while callers pass the calendar year and
    // months 1 to 12.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Negative lets mktime decide from the zone rules whether daylight saving applies to that
    // date.
    fields.tm_isdst = -1;
    m_tTime = static_cast<long>(utc ? timegm(&fields) : mktime(&fields));
}

CPFTime::~CPFTime() {}

int CPFTime::GetYear() const { return LocalFields(m_tTime).tm_year + 1900; }
int CPFTime::GetMonth() const { return LocalFields(m_tTime).tm_mon + 1; }
int CPFTime::GetDay() const { return LocalFields(m_tTime).tm_mday; }
int CPFTime::GetHour() const { return LocalFields(m_tTime).tm_hour; }
int CPFTime::GetMinute() const { return LocalFields(m_tTime).tm_min; }
int CPFTime::GetSecond() const { return LocalFields(m_tTime).tm_sec; }
// 0 is Sunday, 6 is Saturday.
int CPFTime::GetDayOfWeek() const { return LocalFields(m_tTime).tm_wday; }

int CPFTime::GetUTCYear() const { return UtcFields(m_tTime).tm_year + 1900; }
int CPFTime::GetUTCMonth() const { return UtcFields(m_tTime).tm_mon + 1; }
int CPFTime::GetUTCDay() const { return UtcFields(m_tTime).tm_mday; }
int CPFTime::GetUTCHour() const { return UtcFields(m_tTime).tm_hour; }
int CPFTime::GetUTCMinute() const { return UtcFields(m_tTime).tm_min; }
int CPFTime::GetUTCSecond() const { return UtcFields(m_tTime).tm_sec; }
int CPFTime::GetUTCDayOfWeek() const { return UtcFields(m_tTime).tm_wday; }

long CPFTime::GetTime() const { return m_tTime; }

uint32_t CPFTime::Get100ns() const { return m_dw100ns; }

unsigned long long CPFTime::GetTimeUs() const {
    // Widened before multiplying, so a 32-bit long cannot overflow; the division drops anything
    // below a microsecond.
    return static_cast<unsigned long long>(static_cast<int64_t>(m_tTime) * 1000000 +
                                           m_dw100ns / 10);
}

void CPFTime::GetFileTime(_FILETIME& ft) const {
    uint64_t v = kEpochOffset100ns + m_dw100ns +
                 static_cast<uint64_t>(static_cast<uint32_t>(m_tTime)) * k100nsPerSecond;
    ft.dwLowDateTime = static_cast<uint32_t>(v);
    ft.dwHighDateTime = static_cast<uint32_t>(v >> 32);
}

void CPFTime::GetLocalTime_100ns(unsigned long long& value) const {
    // Fills the global timezone used next; for a zone eight hours east it is -28800, so local
    // gains 28800 seconds.
    tzset();
    // timezone is seconds west of UTC: subtracting it puts a zone east of UTC after UTC.
    int64_t local = static_cast<int64_t>(m_tTime) - static_cast<int64_t>(timezone);
    value = static_cast<unsigned long long>(local * static_cast<int64_t>(k100nsPerSecond)) +
            kEpochOffset100ns + m_dw100ns;
}

std::string CPFTime::TimeToStr(unsigned int seconds) {
    CPFTime t(static_cast<long>(seconds));
    // The text shows local time, not UTC.
    struct tm f = LocalFields(t.GetTime());
    char buf[50] = {0};
    snprintf(buf, 49, "%04d-%02d-%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
             f.tm_hour, f.tm_min, f.tm_sec);
    return buf;
}

long CPFTime::GetUpTime() {
    struct sysinfo info;
    // If sysinfo fails, the zeroed structure makes the result 0.
    memset(&info, 0, sizeof(info));
    sysinfo(&info);
    return info.uptime;
}
