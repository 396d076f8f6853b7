#pragma once
// A float read from and written to text as <charconv> does (no locale, no leading space or '+',
// the shortest text that reads back as the same float). A standard library without charconv's
// floating-point overloads (libc++ 13, the browser build's) gets them from the C library.
#include <charconv>
#include <system_error>

namespace hr::compat {

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value);
std::to_chars_result FloatToChars(char* first, char* last, float value);

}  // namespace hr::compat
