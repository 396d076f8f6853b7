#pragma once
// Settings from the command line, a configuration file (JSON or INI) and the environment.
// Precedence: command line, then the environment, then the file, then the defaults.
#include <optional>
#include <string>
#include <vector>

#include "hoserush/server/server.hpp"

namespace hoserush::server {

struct ParsedCommandLine {
    Settings settings;
    std::optional<int> exit_code;  // set when the process should end at once (help, bad input)
    std::string output;            // what to print before ending (help text or the error)
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// "CUR:PER_CALL:PER_DAY:CALLS_PER_DAY", e.g. "ZLR:1:200:0"; 0 means no cap.
std::optional<CreditRule> ParseCreditRule(const std::string& text);

// "COUNT/UNIT[:BURST]" with UNIT s, min or h, e.g. "60/min:120" (burst defaults to COUNT);
// "off" or "0" for no limit.
std::optional<RateLimit> ParseRateLimit(const std::string& text);
std::string FormatRateLimit(const RateLimit& limit);

}  // namespace hoserush::server
