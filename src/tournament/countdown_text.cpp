#include "tournament/countdown_text.hpp"

#include <cstdio>

namespace hr {

namespace {
// At least two digits, the sign before them: 3 -> "03", -1 -> "-01", 123 -> "123".
std::string TwoDigits(long long part) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, part < 0 ? "-%02lld" : "%02lld", part < 0 ? -part : part);
    return buffer;
}
}  // namespace

CountdownTexts CountdownOf(std::chrono::seconds remaining) {
    // Each part keeps the sign of the whole span, as a span's own parts do.
    const long long total = remaining.count();
    const long long days = total / 86400, hours = total % 86400 / 3600, minutes = total % 3600 / 60,
                    seconds = total % 60;
    return {TwoDigits(days) + " :", TwoDigits(hours) + " :", TwoDigits(minutes) + " :",
            TwoDigits(seconds)};
}

}  // namespace hr
