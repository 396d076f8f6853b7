/*
 * Turns typed text into numbers and decides whether an amount may be withdrawn.
 * ValidateWithdrawAmount first applies rules to the raw text, then parses it with ParseFloatText,
 * and only then compares it with the limit, so a malformed amount is reported as invalid even when
 * it is also too large.
 */
#include "wallet/amount_check.hpp"

#include <charconv>
#include <cmath>

#include "platform/compat/float_chars.hpp"

namespace hr {

std::optional<int> ParseWholeInt(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "12a" stops after "12" and gives nullopt, as does
    // 2147483648, which overflows an int.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<float> ParseFloatText(std::string_view text) {
    float value = 0;
    auto [end, ec] = compat::FloatFromChars(text.data(), text.data() + text.size(), value);
    // "inf" and "nan" read as floats too, and a NaN would pass every limit below.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {
// Whole, as the backend reads an amount of sats: "25" or "25.00".
bool IsWholeText(std::string_view text) {
    // "25.00" splits into "25" and ".00", and the search from index 1 skips the point and finds
    // only zeros. "25." passes too; "25.0.0" fails on its second point.
    std::string_view digits = text.substr(0, text.find('.'));
    std::string_view rest = text.substr(digits.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
           (rest.empty() || rest.find_first_not_of('0', 1) == std::string_view::npos);
}
}  // namespace

std::string FloatText(float value) {
    char buffer[32];
    auto [end, ec] = compat::FloatToChars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

AmountCheck ValidateWithdrawAmount(std::string_view text, bool tokens, double tokenLimit,
                                   int satsBalance) {
    AmountCheck check;
    // The empty test must come first, since front() needs a character. A minus anywhere is
    // refused, so "1e-5" fails here too.
    if (text.empty() || text.front() == '0' || text.find('-') != std::string_view::npos) {
        check.error = kInvalidInput;
        return check;
    }
    std::optional<float> amount = ParseFloatText(text);
    // ".0" gets past the leading-zero rule and would send nothing.
    if (!amount || *amount <= 0 || (!tokens && !IsWholeText(text))) {
        check.error = kInvalidInput;
        return check;
    }
    check.amount = *amount;
    // An amount equal to the limit passes: with 25 sats, 25 is accepted and 26 is over.
    // check.amount stays set even then.
    bool over = tokens ? tokenLimit < double(*amount) : double(*amount) > double(satsBalance);
    if (over) check.error = kInsufficientBalance;
    return check;
}

}  // namespace hr
