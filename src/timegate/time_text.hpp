#pragma once
// How network time is written and compared: the time text form "12/18/2024 09:43:07" (whatever
// the phone's regional settings), its date and time-of-day parts, and the date number 20241218
// by which days are compared.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hr {

// Year 1, January 1, 00:00:00: the value before any network time was obtained.
inline constexpr std::chrono::local_seconds kZeroDateTime =
    std::chrono::local_days(std::chrono::year(1) / std::chrono::January / 1);

std::string FormatTimeText(std::chrono::local_seconds t);
std::optional<std::chrono::local_seconds> ParseTimeText(std::string_view text);
// "09:43:07" read as a span from midnight; hours 0-23, minutes and seconds 0-59.
std::optional<std::chrono::seconds> ParseTimeOfDay(std::string_view text);
std::string DatePart(const std::string& timeText);
std::string TimeOfDayPart(const std::string& timeText);
// The date part's year, month and day texts joined and read as a number; 0 when it has no
// three numeric pieces.
int32_t DateNumber(std::string_view datePart);
// ISO 8601 with a UTC offset ("2024-12-18T23:30:00.123+05:30"), as the world-time service
// answers; fractions of a second are cut.
std::optional<std::chrono::sys_seconds> ParseIsoWithOffset(std::string_view text);

}  // namespace hr
