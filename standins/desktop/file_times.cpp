// File times: 100-nanosecond intervals since 1601-01-01 UTC.
#include <stdint.h>
#include <time.h>

#include "desktop.h"

static uint64_t ToU64(const FILETIME* t) { return (uint64_t)t->dwHighDateTime << 32 | t->dwLowDateTime; }

static void FromU64(uint64_t value, FILETIME* t) {
    t->dwLowDateTime = (DWORD)value;
    t->dwHighDateTime = (DWORD)(value >> 32);
}

// By the zone's offset from UTC in force now, applied to every date, as
// Windows does; TZ is honoured.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    tzset();
    time_t now = time(nullptr);
    struct tm parts;
    if (!localtime_r(&now, &parts)) return FALSE;
    uint64_t time = ToU64(utc);
    uint64_t shift = (uint64_t)(parts.tm_gmtoff < 0 ? -parts.tm_gmtoff : parts.tm_gmtoff) * 10000000;
    // A shift past either end of the range is refused rather than wrapped.
    if (parts.tm_gmtoff < 0 ? time < shift : time > UINT64_MAX - shift) return FALSE;
    FromU64(parts.tm_gmtoff < 0 ? time - shift : time + shift, local);
    return TRUE;
}

// The proleptic Gregorian calendar; values of 2^63 and above are refused.
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* fields) {
    uint64_t ticks = ToU64(time);
    if (ticks >> 63) return FALSE;
    uint64_t seconds = ticks / 10000000;
    uint64_t days = seconds / 86400;
    uint64_t secondOfDay = seconds % 86400;
    fields->wMilliseconds = (WORD)(ticks % 10000000 / 10000);
    fields->wSecond = (WORD)(secondOfDay % 60);
    fields->wMinute = (WORD)(secondOfDay / 60 % 60);
    fields->wHour = (WORD)(secondOfDay / 3600);
    fields->wDayOfWeek = (WORD)((days + 1) % 7);  // 1601-01-01 was a Monday
    // Days since 1601-01-01 into a date, in 400-year cycles of 146097 days.
    uint64_t cycles = days / 146097, rest = days % 146097;
    uint64_t centuries = rest / 36524;
    if (centuries == 4) centuries = 3;
    rest -= centuries * 36524;
    uint64_t quads = rest / 1461;
    rest %= 1461;
    uint64_t years = rest / 365;
    if (years == 4) years = 3;
    rest -= years * 365;
    uint64_t year = 1601 + cycles * 400 + centuries * 100 + quads * 4 + years;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    for (; month < 12; ++month) {
        uint64_t length = (uint64_t)lengths[month] + (month == 1 && leap);
        if (rest < length) break;
        rest -= length;
    }
    fields->wYear = (WORD)year;
    fields->wMonth = (WORD)(month + 1);
    fields->wDay = (WORD)(rest + 1);
    return TRUE;
}
