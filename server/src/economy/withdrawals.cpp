// Withdrawals under the daily allowance, to a linked ZEBEDEE account or a connected wallet; each
// queues a payout for the outbox in the transaction that debits it.
#include "economy/withdrawals.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "economy/payouts.hpp"
#include "timeutil.hpp"

namespace hoserush::server {
namespace {

// Where a payout's sats count against an account's day: its folded gamer tag, or its wallet
// account apart from every gamer tag.
std::string AllowanceAccount(const std::string& kind, const std::string& destination) {
    return kind == "wallet" ? "wallet:" + destination : PayoutOutbox::AccountKey(destination);
}

}  // namespace

// Applies the same rule as Withdraw: a counter of another day reads as 0.
std::int64_t SatsRedeemedToday(Tx& tx, const std::string& player, TimePoint now) {
    auto counter = tx.GetWithdrawCounter(player);
    return counter && counter->day == DayOf(now) ? counter->amount : 0;
}

void ReleaseAllowance(Tx& tx, const PayoutRecord& payout) {
    if (payout.currency != kSats) return;
    const std::int64_t day = DayOf(FromMillis(payout.created_ms));
    auto counter = tx.GetWithdrawCounter(payout.player_id);
    if (counter && counter->day == day)
        tx.SetWithdrawCounter(payout.player_id,
                              {day, std::max<std::int64_t>(0, counter->amount - payout.amount)});
    tx.AddAccountWithdrawn(AllowanceAccount(payout.kind, payout.destination), day, -payout.amount);
}

}  // namespace hoserush::server

namespace hoserush::server::fn {
namespace {

// Both terms are whole seconds and the division drops the milliseconds of `now`, so the wait is
// rounded up: half a second before the day ends, the answer is 1 and not 0.
std::int64_t SecondsToNextDay(TimePoint now) {
    return NextPeriodStart(Period::Day, now) - ToMillis(now) / 1000;
}

// Said when today's allowance is used up; the game starts its timed wait on this answer.
std::string NextWithdrawal(Context& ctx, std::int64_t allowance) {
    return "All of today's " + Num(allowance) + " sats have been withdrawn. Your next " +
           "withdrawal is possible in " + FormatDuration(SecondsToNextDay(ctx.now)) + ".";
}

// Today's allowance of one withdrawal. Sats leave by two roads, "withdraw" and "UserWithdraw",
// and both count in the player's one withdraw counter and in the day of the account they go to,
// so neither road can take out what the other has used.
class DayAllowance {
public:
    DayAllowance(Context& ctx, Tx& tx, const std::string& kind, const std::string& destination,
                 std::int64_t allowance)
        : tx_(tx),
          player_(ctx.player),
          account_(AllowanceAccount(kind, destination)),
          day_(DayOf(ctx.now)),
          allowance_(allowance) {
        auto counter = tx.GetWithdrawCounter(player_);
        used_ = counter && counter->day == day_ ? counter->amount : 0;
        // The allowance holds per payout account too, or many fresh players could fill one.
        const std::int64_t account_used = tx.AccountWithdrawn(account_, day_);
        left_ = std::max<std::int64_t>(0, allowance - std::max(used_, account_used));
    }
    std::int64_t left() const { return left_; }
    // Why `amount` is more than is left, in the player's words.
    std::string Refusal(Context& ctx) const {
        return left_ == 0 ? NextWithdrawal(ctx, allowance_)
                          : "Only " + Num(left_) + " of today's " + Num(allowance_) +
                                " sats are left to withdraw.";
    }
    // Counted in the transaction that queues the payout; the outbox gives it back when the
    // payout fails (ReleaseAllowance).
    void Use(std::int64_t amount) {
        tx_.SetWithdrawCounter(player_, {day_, used_ + amount});
        tx_.AddAccountWithdrawn(account_, day_, amount);
    }

private:
    Tx& tx_;
    const std::string& player_;
    std::string account_;
    std::int64_t day_;
    std::int64_t allowance_;
    std::int64_t used_ = 0;
    std::int64_t left_ = 0;
};

}  // namespace

Json Withdraw(Context& ctx, const Args& args) {
    const std::int64_t amount = args.Int("amount");
    const std::int64_t allowance = ctx.core.settings.economy.withdraw_daily_allowance;
    const std::int64_t lease_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx.core.settings.payout_lease)
            .count();
    std::string refusal;
    bool used_up = false;
    // Sats left today although the game asked for none: its count is an earlier day's.
    std::optional<std::int64_t> day_open;
    std::optional<LinkedAccount> account;
    ctx.Write([&](Tx& tx) {
        refusal.clear();
        used_up = false;
        day_open.reset();
        account = tx.FindLinkedAccount(ctx.player);
        if (!account) {
            refusal = "please login with ZEBEDEE";
            return;
        }
        DayAllowance today(ctx, tx, "zebedee", account->gamertag, allowance);
        // The game asks for the rest of the allowance it counted, which is nothing once it is
        // used up, or once its count is yesterday's.
        if (amount == 0) {
            if (today.left() == 0)
                used_up = true;
            else
                day_open = today.left();
            return;
        }
        if (amount < 1) {
            refusal = "Withdraw at least 1 sat.";
            return;
        }
        std::int64_t balance = tx.Balance(ctx.player, kSats);
        if (amount > balance) {
            refusal = "NOT ENOUGH BALANCE! You have " + Num(balance) + " sats.";
            return;
        }
        if (amount > today.left()) {
            refusal = today.Refusal(ctx);
            return;
        }
        tx.Post(ctx.player, kSats, -amount, "withdraw", ctx.now_ms);
        today.Use(amount);
        PayoutRecord payout{0,     ctx.player, "zebedee", account->gamertag,
                            kSats, amount,     "pending", ctx.now_ms};
        payout.lease_owner = ctx.core.outbox->Owner();
        payout.lease_until_ms = ctx.now_ms + lease_ms;
        payout.reference = PayoutOutbox::NewReference();
        tx.InsertPayout(payout);
        tx.OnCommit([outbox = ctx.core.outbox] { outbox->Wake(); });
    });
    if (!refusal.empty()) {
        ctx.Log("withdraw refused: " + refusal);
        return Answer("withdraw", false, refusal);
    }
    if (used_up) {
        ctx.Log("nothing withdrawn: today's allowance is used up");
        return Answer("withdraw", true, NextWithdrawal(ctx, allowance));
    }
    if (day_open) {
        // The game clears its count on this answer, and its next request asks for sats.
        ctx.Log("nothing withdrawn: the game's count of today is out of date");
        return Answer(
            "hasDayPassed", true,
            "A new day has begun: you can withdraw up to " + Num(*day_open) + " sats today.");
    }
    ctx.Log("payout of " + Num(amount) + " sats to " + account->gamertag + " queued");
    return Answer(
        "withdraw", true,
        "Withdrawal of " + Num(amount) + " sats is on its way to " + account->gamertag + ".");
}

Json GetSatRedeemed(Context& ctx, const Args&) {
    std::int64_t today = 0;
    ctx.Read([&](Tx& tx) { today = SatsRedeemedToday(tx, ctx.player, ctx.now); });
    return Answer("getsatRedeemed", true, Num(today));
}

// A player without a counter has withdrawn nothing yet and counts as having a new day. A counter
// of today answers false even when its amount is 0.
Json HasDayPassed(Context& ctx, const Args&) {
    std::optional<WithdrawCounter> counter;
    ctx.Read([&](Tx& tx) { counter = tx.GetWithdrawCounter(ctx.player); });
    if (!counter || counter->day < DayOf(ctx.now))
        return Answer("hasDayPassed", true, "A new day has begun.");
    return Answer("hasDayPassed", false,
                  FormatDuration(SecondsToNextDay(ctx.now)) + " left until the next day.");
}

Json SetSatRedeemed(Context& ctx, const Args&) {
    const std::int64_t today = DayOf(ctx.now);
    bool reset = false;
    ctx.Write([&](Tx& tx) {
        auto counter = tx.GetWithdrawCounter(ctx.player);
        // Only a missing or older counter is replaced, so this call cannot give back what was
        // withdrawn today. Once the zero row is stored, HasDayPassed answers false until the next
        // day.
        reset = !counter || counter->day < today;
        if (reset) tx.SetWithdrawCounter(ctx.player, {today, 0});
    });
    if (!reset) return Answer("setsatRedeemed", false, "Today's allowance is still running.");
    return Answer("setsatRedeemed", true, "0");
}

// Whole units only: "25" or "25.00"; anything else is refused.
std::optional<std::int64_t> ParseWholeAmount(const std::string& text) {
    std::string digits = text;
    auto point = digits.find('.');
    if (point != std::string::npos) {
        // All digits after the first point must be zeros: "25.50" is refused, and so is "1.2.0",
        // while "25." passes as 25.
        if (digits.find_first_not_of('0', point + 1) != std::string::npos) return std::nullopt;
        digits.resize(point);
    }
    // ".00" leaves no digits and is refused, as are signs and spaces. The limit of 15 digits keeps
    // the number well inside 64 bits, so stoll cannot overflow.
    if (digits.empty() || digits.size() > 15 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(digits);
}

// Everything that asks the wallet service happens here, before any transaction.
std::optional<Json> CheckWalletWithdraw(Context& ctx, const Args& args) {
    const std::string token = args.Text("token");
    const std::string symbol = args.Text("symbol");
    auto refuse = [&](const std::string& why) { return Answer("UserWithdraw", false, why); };
    // The cheap checks come first, so a malformed request is answered without a call to the wallet
    // service.
    if (!KnownCurrency(symbol)) return refuse("Unknown currency " + symbol + ".");
    auto amount = ParseWholeAmount(args.Text("amount"));
    if (!amount) return refuse("Enter a whole amount.");
    if (*amount < 1) return refuse("Withdraw at least 1.");
    if (token.empty()) return refuse("Connect your wallet first.");

    WalletProvider::Account account;
    try {
        account = ctx.core.wallet->CheckToken(token);
    } catch (const std::exception& e) {
        // A failed call to the service is handled like a rejected token: nothing has been debited
        // yet and the player can try again.
        account.ok = false;
        account.error = e.what();
    }
    if (!account.ok) return refuse("Your wallet connection is not valid. Connect again.");
    // Hands the account to UserWithdraw, which writes it into the payout as the destination.
    ctx.wallet_account = account.account_id;
    return std::nullopt;
}

Json UserWithdraw(Context& ctx, const Args& args) {
    const std::string token = args.Text("token");
    const std::string symbol = args.Text("symbol");
    const std::int64_t amount = ParseWholeAmount(args.Text("amount")).value_or(0);
    const auto& economy = ctx.core.settings.economy;
    // Tokens have no daily allowance; sats share the one of "withdraw" unless a setting gives
    // this road its own.
    const std::int64_t allowance =
        economy.wallet_withdraw_daily_allowance.value_or(economy.withdraw_daily_allowance);
    const std::int64_t lease_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx.core.settings.payout_lease)
            .count();
    std::string refusal;
    // The id a run of the write that did not commit gave the token to.
    std::optional<std::int64_t> held;
    auto drop = [&] {
        if (held) ctx.core.outbox->DropToken(*held);
        held.reset();
    };
    try {
        ctx.Write([&](Tx& tx) {
            drop();
            refusal.clear();
            if (tx.Balance(ctx.player, symbol) < amount) {
                refusal = "Insufficient balance.";
                return;
            }
            if (symbol == kSats) {
                DayAllowance today(ctx, tx, "wallet", ctx.wallet_account, allowance);
                if (amount > today.left()) {
                    refusal = today.Refusal(ctx);
                    return;
                }
                today.Use(amount);
            }
            tx.Post(ctx.player, symbol, -amount, "wallet withdraw", ctx.now_ms);
            PayoutRecord payout{0,      ctx.player, "wallet",  ctx.wallet_account,
                                symbol, amount,     "pending", ctx.now_ms};
            payout.lease_owner = ctx.core.outbox->Owner();
            payout.lease_until_ms = ctx.now_ms + lease_ms;
            payout.reference = PayoutOutbox::NewReference();
            std::int64_t id = tx.InsertPayout(payout);
            // The token stays in memory; the deposit is sent by the outbox, never from here. It is
            // held before the commit: once committed, this instance's own workers may claim the
            // deposit at once, and one without its token would be looked up, not made.
            ctx.core.outbox->HoldToken(id, token);
            held = id;
            tx.OnCommit([outbox = ctx.core.outbox] { outbox->Wake(); });
        });
    } catch (...) {
        drop();
        throw;
    }
    if (!refusal.empty()) {
        ctx.Log("wallet withdraw refused: " + refusal);
        return Answer("UserWithdraw", false, refusal);
    }
    ctx.Log("wallet deposit of " + Num(amount) + " " + symbol + " queued");
    return Answer("UserWithdraw", true, "Sending " + Amount(amount, symbol) + " to your wallet.");
}

}  // namespace hoserush::server::fn
