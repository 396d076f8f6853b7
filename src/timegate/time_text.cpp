/*
 * Converts between time points and the text form mm/dd/yyyy hh:mm:ss, and reads ISO times with an
 * offset as UTC. What FormatTimeText writes, ParseTimeText can read back, which the stored end in
 * DayChecker relies on. DatePart and TimeOfDayPart cut the same text at its blank, and DateNumber
 * makes the date comparable. The parsers report bad input with an empty optional, DateNumber with
 * 0.
 */
#include "timegate/time_text.hpp"

#include <charconv>
#include <cstdio>
#include <vector>

namespace hr {

namespace {

using namespace std::chrono;

// Empty pieces are kept, so "a::b" gives three and an empty text gives one; callers rely on this
// when they check the count. The pieces point into the given text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // Runs one step past the last character so that the final piece is added as well.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == sep) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::optional<int> Number(std::string_view text) {
    int value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits an int: "12x" and an overflowing value both fail.
    // A leading minus is accepted, so callers check the lower bound where it matters.
    if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string FormatTimeText(local_seconds t) {
    // floor goes to the earlier day even before 1970, so the time within the day is never
    // negative.
    local_days day = floor<days>(t);
    year_month_day ymd(day);
    hh_mm_ss clock(t - day);
    char text[64];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d %02ld:%02ld:%02ld", unsigned(ymd.month()),
                  unsigned(ymd.day()), int(ymd.year()), long(clock.hours().count()),
                  long(clock.minutes().count()), long(clock.seconds().count()));
    return text;
}

std::optional<seconds> ParseTimeOfDay(std::string_view text) {
    auto pieces = Split(text, ':');
    if (pieces.size() != 3) return std::nullopt;
    auto h = Number(pieces[0]), m = Number(pieces[1]), s = Number(pieces[2]);
    // Both 24:00:00 and a leap second such as 23:59:60 are refused.
    if (!h || !m || !s || *h < 0 || *h > 23 || *m < 0 || *m > 59 || *s < 0 || *s > 59)
        return std::nullopt;
    return hours(*h) + minutes(*m) + seconds(*s);
}

std::optional<local_seconds> ParseTimeText(std::string_view text) {
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto date = Split(text.substr(0, blank), '/');
    if (date.size() != 3) return std::nullopt;
    auto mo = Number(date[0]), d = Number(date[1]), y = Number(date[2]);
    auto clock = ParseTimeOfDay(text.substr(blank + 1));
    if (!mo || !d || !y || !clock) return std::nullopt;
    year_month_day ymd{year(*y), month(unsigned(*mo)), day(unsigned(*d))};
    // Catches days that the month does not have, such as 02/30/2024.
    if (!ymd.ok()) return std::nullopt;
    return local_days(ymd) + *clock;
}

std::string DatePart(const std::string& timeText) {
    // Without a blank, find returns npos and the whole text is returned.
    return timeText.substr(0, timeText.find(' '));
}

std::string TimeOfDayPart(const std::string& timeText) {
    size_t blank = timeText.find(' ');
    return blank == std::string::npos ? std::string() : timeText.substr(blank + 1);
}

int32_t DateNumber(std::string_view datePart) {
    auto pieces = Split(datePart, '/');
    if (pieces.size() != 3) return 0;
    // Year, month and day are joined so that number order is date order: 01/31/2024 becomes
    // 20240131. This needs the two-digit month and day that FormatTimeText writes.
    std::string joined = std::string(pieces[2]) + std::string(pieces[0]) + std::string(pieces[1]);
    return Number(joined).value_or(0);
}

// The shortest accepted text has 20 characters, 19 for date and time and one for Z. Checking the
// length first keeps the fixed positions below within range.
std::optional<sys_seconds> ParseIsoWithOffset(std::string_view text) {
    // yyyy-mm-ddThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' '))
        return std::nullopt;
    auto y = Number(text.substr(0, 4)), mo = Number(text.substr(5, 2)),
         d = Number(text.substr(8, 2));
    auto clock = ParseTimeOfDay(text.substr(11, 8));
    if (!y || !mo || !d || !clock) return std::nullopt;
    year_month_day ymd{year(*y), month(unsigned(*mo)), day(unsigned(*d))};
    if (!ymd.ok()) return std::nullopt;
    // Position 19 is the first after the seconds. Digits of a fraction are skipped, so the result
    // is cut to the whole second.
    size_t i = 19;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    }
    std::string_view zone = text.substr(i);
    seconds offset{0};
    // Z means UTC and leaves the offset at zero.
    if (zone == "Z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto oh = Number(zone.substr(1, 2)), om = Number(zone.substr(4, 2));
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset = hours(*oh) + minutes(*om);
        if (zone[0] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    // Taking the offset away gives UTC: 12:00:00+02:00 becomes 10:00:00, and 12:00:00-05:00
    // becomes 17:00:00.
    return sys_days(ymd) + *clock - offset;
}

}  // namespace hr
