// SPDX-License-Identifier: Apache-2.0
#ifndef PFTIME_H
#define PFTIME_H

#include <stdint.h>

#include <string>

#include "ddns_export.h"

// 100-nanosecond units since 1601-01-01 00:00:00 UTC, low half first.
struct _FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// A point in time: seconds since 1970-01-01 00:00:00 UTC and a fraction in 100 ns units.
class DDNS_API CPFTime {
public:
    CPFTime();
    explicit CPFTime(long seconds);
    explicit CPFTime(_FILETIME ft);
    CPFTime(int year, int month, int day, int hour, int minute, int second, bool utc);
    ~CPFTime();

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;

    int GetUTCYear() const;
    int GetUTCMonth() const;
    int GetUTCDay() const;
    int GetUTCHour() const;
    int GetUTCMinute() const;
    int GetUTCSecond() const;
    int GetUTCDayOfWeek() const;

    long GetTime() const;
    uint32_t Get100ns() const;
    unsigned long long GetTimeUs() const;
    void GetFileTime(_FILETIME& ft) const;
    // Local standard time (daylight saving ignored) as 100 ns units since 1601.
    void GetLocalTime_100ns(unsigned long long& value) const;

    static std::string TimeToStr(unsigned int seconds);
    static long GetUpTime();

private:
    long m_tTime;
    uint32_t m_dw100ns;
};

#endif
