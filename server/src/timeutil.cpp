/*
 * Converts between clock time, milliseconds and the Unix seconds that name a UTC period, and
 * renders instants and durations as text. PeriodStart does the calendar work for both neighbours:
 * NextPeriodStart steps forward from its result, and PreviousPeriodStart asks it about the second
 * before a start. The functions share no state and read no clock, so a result depends on the
 * arguments alone.
 */
#include "timeutil.hpp"

#include <cstdio>

namespace hoserush::server {

using namespace std::chrono;

std::int64_t ToMillis(TimePoint t) {
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

TimePoint FromMillis(std::int64_t ms) {
    return TimePoint(milliseconds(ms));
}

std::int64_t PeriodStart(Period period, TimePoint t) {
    sys_days day = floor<days>(t);
    switch (period) {
        case Period::Day:
            break;
        // For a Wednesday (3) this goes (3 + 6) % 7 = 2 days back.
        case Period::Week:
            // Monday is weekday 1; Sunday (0) belongs to the week that began six days earlier.
            day -= days((weekday(day).c_encoding() + 6) % 7);
            break;
        case Period::Month: {
            year_month_day ymd(day);
            day = sys_days(ymd.year() / ymd.month() / 1);
            break;
        }
    }
    return duration_cast<seconds>(day.time_since_epoch()).count();
}

std::int64_t NextPeriodStart(Period period, TimePoint t) {
    // PeriodStart returns a midnight, so the division is exact, also before 1970.
    sys_days start(days(PeriodStart(period, t) / 86400));
    switch (period) {
        case Period::Day:
            start += days(1);
            break;
        case Period::Week:
            start += days(7);
            break;
        case Period::Month: {
            year_month_day ymd(start);
            // Stepping from the 1st keeps the date valid, since every month has one; December
            // rolls into the next year.
            start = sys_days((ymd.year() / ymd.month() / 1) + months(1));
            break;
        }
    }
    return duration_cast<seconds>(start.time_since_epoch()).count();
}

// `start` must be a real period start: 1 March 00:00 less one second is the last of February,
// hence 1 February.
std::int64_t PreviousPeriodStart(Period period, std::int64_t start) {
    return PeriodStart(period, TimePoint(seconds(start)) - seconds(1));
}

std::string FormatIsoUtc(std::int64_t unix_seconds) {
    sys_seconds t{seconds(unix_seconds)};
    // floor, unlike a truncating cast, keeps the time of day non-negative before 1970.
    sys_days day = floor<days>(t);
    year_month_day ymd(day);
    hh_mm_ss hms(t - day);
    const int year = int(ymd.year());
    // The template below has four places for the year.
    if (year < 0 || year > 9999) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
                      unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                      int(hms.minutes().count()), int(hms.seconds().count()));
        return buf;
    }
    // Digit by digit: every leaderboard answer carries one, and snprintf cost more than the rank.
    std::string out = "0000-00-00T00:00:00Z";
    // Fills from the right, which gives the leading zeros: 3 in width 2 writes '3', then '0'.
    auto put = [&out](std::size_t at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, int(unsigned(ymd.month())), 2);
    put(8, int(unsigned(ymd.day())), 2);
    put(11, int(hms.hours().count()), 2);
    put(14, int(hms.minutes().count()), 2);
    put(17, int(hms.seconds().count()), 2);
    return out;
}

std::string FormatIsoWithOffset(TimePoint t) {
    auto us = floor<microseconds>(t);
    sys_days day = floor<days>(us);
    year_month_day ymd(day);
    hh_mm_ss hms(us - day);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld+00:00", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()),
                  static_cast<long long>(hms.subseconds().count()));
    return buf;
}

// 18753 gives 18753 / 3600 = 5, 18753 / 60 % 60 = 12 and 18753 % 60 = 33.
std::string FormatDuration(std::int64_t s) {
    if (s < 0) s = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buf;
}

}  // namespace hoserush::server
