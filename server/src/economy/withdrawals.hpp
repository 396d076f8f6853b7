/*
 * Declares the handlers that withdraw sats or wallet funds and report on the daily allowance;
 * CheckWalletWithdraw must pass before UserWithdraw debits anything.
 */
#pragma once
// The withdrawal functions.
#include "economy/function_call.hpp"

namespace hoserush::server::fn {

Json Withdraw(Context& ctx, const Args& args);
Json GetSatRedeemed(Context& ctx, const Args& args);
Json HasDayPassed(Context& ctx, const Args& args);
Json SetSatRedeemed(Context& ctx, const Args& args);
std::optional<Json> CheckWalletWithdraw(Context& ctx, const Args& args);
Json UserWithdraw(Context& ctx, const Args& args);

}  // namespace hoserush::server::fn
