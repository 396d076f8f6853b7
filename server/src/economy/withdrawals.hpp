#pragma once
// The withdrawal functions, and the day's allowance their payouts give back when they fail.
#include "economy/function_call.hpp"

namespace hoserush::server {

// A failed payout's sats no longer count against the day they were withdrawn on, for the
// player nor for the account they were going to.
void ReleaseAllowance(Tx& tx, const PayoutRecord& payout);

}  // namespace hoserush::server

namespace hoserush::server::fn {

Json Withdraw(Context& ctx, const Args& args);
Json GetSatRedeemed(Context& ctx, const Args& args);
Json HasDayPassed(Context& ctx, const Args& args);
Json SetSatRedeemed(Context& ctx, const Args& args);
std::optional<Json> CheckWalletWithdraw(Context& ctx, const Args& args);
Json UserWithdraw(Context& ctx, const Args& args);

}  // namespace hoserush::server::fn
