#pragma once
// The amount checks of the wallet screen: the diagnostic of the wallet app road (log only) and
// the validation before a web withdrawal, with the texts the player sees.
#include <optional>
#include <string>
#include <string_view>

namespace hr {

inline constexpr const char* kInvalidInput = "Invalid Input";
inline constexpr const char* kInsufficientBalance = "Insuffiecient Balance";

// The whole text as a 32-bit integer, or as a finite single-precision float.
std::optional<int> ParseWholeInt(std::string_view text);
std::optional<float> ParseFloatText(std::string_view text);
// A float as the log writes it: the shortest text that reads back the same (1.5, 0.1, 20).
std::string FloatText(float value);

struct AmountCheck {
    std::string error;  // empty when the amount passed
    float amount = 0;
    bool ok() const { return error.empty(); }
};

// Empty, starting with "0", holding "-", not a finite float, or no more than 0 (".0"):
// "Invalid Input"; sats are whole, so for them also anything but digits with at most a point and
// zeros after it (".5", "1.5", "1e2"). Then against the limit of the currency: `tokens` compares
// with `tokenLimit` (more than it fails), sats with `satsBalance`; over it: "Insuffiecient
// Balance".
AmountCheck ValidateWithdrawAmount(std::string_view text, bool tokens, double tokenLimit,
                                   int satsBalance);

}  // namespace hr
