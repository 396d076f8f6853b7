#pragma once
// The four fields of the countdown to a tournament's end: whole days, then the hours, minutes
// and seconds parts, each with at least two digits; after the end they turn negative
// ("-01" a second past it).
#include <chrono>
#include <string>

namespace hr {

struct CountdownTexts {
    std::string days, hours, minutes, seconds;  // "03 :", "04 :", "05 :", "06"
};

CountdownTexts CountdownOf(std::chrono::seconds remaining);

}  // namespace hr
