#pragma once
// UTC calendar arithmetic: days start 00:00, weeks on Monday 00:00, months on the 1st 00:00.
#include <chrono>
#include <cstdint>
#include <string>

namespace hoserush::server {

using TimePoint = std::chrono::system_clock::time_point;

enum class Period { Day, Week, Month };

std::int64_t ToMillis(TimePoint t);
TimePoint FromMillis(std::int64_t ms);
// A period is named by the Unix second it starts at.
std::int64_t PeriodStart(Period period, TimePoint t);
std::int64_t NextPeriodStart(Period period, TimePoint t);
std::int64_t PreviousPeriodStart(Period period, std::int64_t start);
inline std::int64_t DayOf(TimePoint t) {
    return PeriodStart(Period::Day, t);
}

std::string FormatIsoUtc(std::int64_t unix_seconds);  // 2024-12-18T09:43:07Z
// worldtimeapi style, microseconds and offset: 2024-12-18T09:43:07.123456+00:00
std::string FormatIsoWithOffset(TimePoint t);
std::string FormatDuration(std::int64_t seconds);  // 05:12:33, hours may exceed 24

}  // namespace hoserush::server
