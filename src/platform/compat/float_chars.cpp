/*
 * Turns floats into text and back, with one of two sets of bodies picked at compile time. Where
 * the library reports floating-point charconv, both calls are passed straight on; otherwise strtof
 * and snprintf do the work behind the same result types.
 */
#include "platform/compat/float_chars.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hr::compat {

#if defined(__cpp_lib_to_chars)

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
    return std::from_chars(first, last, value);
}

std::to_chars_result FloatToChars(char* first, char* last, float value) {
    return std::to_chars(first, last, value);
}

#else

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
    // strtof takes more than from_chars does: leading space, a '+' and hexadecimal.
    const std::string text(first, last);
    const char* start = text.c_str();
    // Skips one minus sign, so "-.5" is judged by its '.', while "+1" and " 1" are refused.
    const char* body = start + (*start == '-');
    if (text.empty() ||
        !(std::isdigit((unsigned char)*body) || *body == '.' || *body == 'i' || *body == 'I' ||
          *body == 'n' || *body == 'N') ||
        text.find_first_of("xX") != std::string::npos)
        return {first, std::errc::invalid_argument};
    char* end = nullptr;
    errno = 0;
    const float parsed = std::strtof(start, &end);
    if (end == start) return {first, std::errc::invalid_argument};
    const char* stop = first + (end - start);
    // Only overflow is an error: strtof may also set ERANGE for a tiny result, which is kept. On
    // any error `value` stays untouched.
    if (errno == ERANGE && std::isinf(parsed)) return {stop, std::errc::result_out_of_range};
    value = parsed;
    return {stop, std::errc()};
}

std::to_chars_result FloatToChars(char* first, char* last, float value) {
    char buffer[48];
    int n = 0;
    // The fewest significant digits that read back as the same float (at most 9).
    for (int digits = 1; digits <= 9; ++digits) {
        // 0.1f ends at one digit, 16777216 needs eight. NaN equals nothing, itself included, hence
        // its own test.
        n = std::snprintf(buffer, sizeof buffer, "%.*g", digits, double(value));
        if (std::strtof(buffer, nullptr) == value || std::isnan(value)) break;
    }
    // Nothing is written when the text does not fit, and no terminating zero is added when it
    // does.
    if (n < 0 || n > last - first) return {last, std::errc::value_too_large};
    std::memcpy(first, buffer, std::size_t(n));
    return {first + n, std::errc()};
}

#endif

}  // namespace hr::compat
