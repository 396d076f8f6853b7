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
            start = sys_days((ymd.year() / ymd.month() / 1) + months(1));
            break;
        }
    }
    return duration_cast<seconds>(start.time_since_epoch()).count();
}

std::int64_t PreviousPeriodStart(Period period, std::int64_t start) {
    return PeriodStart(period, TimePoint(seconds(start)) - seconds(1));
}

std::string FormatIsoUtc(std::int64_t unix_seconds) {
    sys_seconds t{seconds(unix_seconds)};
    sys_days day = floor<days>(t);
    year_month_day ymd(day);
    hh_mm_ss hms(t - day);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
    return buf;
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

std::string FormatDuration(std::int64_t s) {
    if (s < 0) s = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buf;
}

}  // namespace hoserush::server
