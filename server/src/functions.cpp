// The server side of the game's economy. The client's figures are requests: every credit is
// checked against a rule from the settings, and every change of money is a ledger entry.
#include "functions.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>

#include "crypto.hpp"
#include "payouts.hpp"
#include "text.hpp"
#include "tournaments.hpp"

namespace hoserush::server {
namespace {

// The two integer types differ only in the range HasType accepts; Args::Int reads both as 64-bit
// values.
enum class ArgType { Int32, Int64, Text, Bool };

// One declared argument of a function. An optional one may be missing or null, but when present it
// must still have the declared type.
struct Param {
    const char* name;
    ArgType type;
    bool required;
};

// Checked arguments; only the ones the function declared can be read.
class Args {
public:
    // Keeps a reference and copies nothing, so the JSON must outlive this object. CallFunction
    // builds one for each handler or preparation call from arguments it has already checked.
    explicit Args(const Json& json) : json_(json) {}
    // A null value counts as absent, and when the arguments as a whole are null, nothing is
    // present.
    bool Has(const char* name) const {
        return json_.is_object() && json_.contains(name) && !json_.at(name).is_null();
    }
    // An absent argument reads as 0 here, as an empty string in Text and as false in Bool. The
    // getters do not test the type; that was done by HasType for declared arguments, and a wrong
    // type would throw.
    std::int64_t Int(const char* name) const {
        return Has(name) ? json_.at(name).get<std::int64_t>() : 0;
    }
    std::string Text(const char* name) const {
        return Has(name) ? json_.at(name).get<std::string>() : std::string();
    }
    bool Bool(const char* name) const { return Has(name) && json_.at(name).get<bool>(); }

private:
    const Json& json_;
};

// The state of one call. The time is taken once, so the day, the week and the milliseconds used by
// a handler agree even if the clock passes midnight meanwhile or the transaction is run again.
struct Context {
    Core& core;
    const std::string& player;
    TimePoint now;
    std::int64_t now_ms;
    Json logs = Json::array();
    // A function that changes money, scores or enrolment runs whole inside this one transaction,
    // so that its answer can be kept with its changes under the call's Idempotency-Key.
    Tx* tx = nullptr;
    // What the function's preparation learnt from outside services, for the transaction.
    std::string wallet_account;

    // These entries travel back to the caller in the outcome and are stored with a kept answer, so
    // they are part of what a repeated request receives.
    void Log(const std::string& message) {
        logs.push_back(Json{{"level", "info"}, {"message", message}});
    }
    // Joins the open transaction if there is one; otherwise the store opens one for `fn` alone. In
    // the joined case the return of Write does not mean that anything is committed: that happens
    // when CallFunction's own write ends.
    template <class F>
    void Write(F&& fn) {
        if (tx)
            fn(*tx);
        else
            core.store->Write(fn);
    }
    // Inside an open transaction the read goes through it too, instead of starting a second one
    // beside it.
    template <class F>
    void Read(F&& fn) {
        if (tx)
            fn(*tx);
        else
            core.store->Read(fn);
    }
};

// The common shape of an answer. IsRefusal looks at `success` and Refuse takes the reason from
// `data`, so a handler that refuses puts its text there.
Json Answer(const std::string& type, bool success, Json data) {
    return Json{{"type", type}, {"success", success}, {"data", std::move(data)}};
}

std::string Num(std::int64_t v) {
    return std::to_string(v);
}

bool KnownCurrency(const std::string& symbol) {
    return symbol == kSats || symbol == kTokens;
}

// How an amount reads to the player: sats for BTC, the symbol otherwise.
std::string Amount(std::int64_t amount, const std::string& currency) {
    return Num(amount) + (currency == kSats ? " sats" : " " + currency);
}

// Credits `amount` under `rule`, counted against the player's day. Empty message: credited.
std::string CreditUnderRule(Tx& tx, Context& ctx, const std::string& usage_key,
                            const CreditRule& rule, std::int64_t amount,
                            const std::string& reason) {
    // Stops zero and negative amounts before the ledger: a negative credit would be a debit.
    if (amount < 1) return "The amount must be at least 1.";
    // For each of the three limits in a rule, 0 or less means that there is no such limit.
    if (rule.max_per_call > 0 && amount > rule.max_per_call)
        return "At most " + Amount(rule.max_per_call, rule.currency) + " per call.";
    std::int64_t day = DayOf(ctx.now);
    DailyUsage used = tx.Usage(ctx.player, usage_key, day);
    if (rule.max_calls_per_day > 0 && used.calls >= rule.max_calls_per_day)
        return "Daily limit of " + Num(rule.max_calls_per_day) + " reached; try again tomorrow.";
    // With a limit of 100 and 80 used, 20 more is credited but 30 is refused with "20 left today";
    // nothing is credited in part. The floor of 0 covers a limit lowered during the day.
    if (rule.max_per_day > 0 && used.amount + amount > rule.max_per_day)
        return "Daily limit of " + Amount(rule.max_per_day, rule.currency) + ": " +
               Num(std::max<std::int64_t>(0, rule.max_per_day - used.amount)) + " left today.";
    // The ledger entry and the usage count are written in the same transaction. The next call's
    // limits read that count, so one without the other would let the two drift apart.
    tx.Post(ctx.player, rule.currency, amount, reason, ctx.now_ms);
    tx.AddUsage(ctx.player, usage_key, day, amount);
    return {};
}

// `usage_key` names the counter the limits are measured against, while `reason` goes into the
// ledger and the log. Functions that should have separate daily limits therefore need different
// keys.
Json CreditAnswer(Context& ctx, const std::string& type, const std::string& usage_key,
                  const CreditRule& rule, std::int64_t amount, const std::string& reason) {
    std::string refusal;
    // Each run assigns `refusal` anew, an empty text included, so a repeated run leaves nothing
    // behind from the one before.
    ctx.Write([&](Tx& tx) { refusal = CreditUnderRule(tx, ctx, usage_key, rule, amount, reason); });
    if (!refusal.empty()) {
        ctx.Log("refused " + Num(amount) + " " + rule.currency + ": " + refusal);
        return Answer(type, false, refusal);
    }
    ctx.Log("credited " + Num(amount) + " " + rule.currency + " for " + reason);
    return Answer(type, true, "Credited " + Amount(amount, rule.currency) + ".");
}

std::int64_t BalanceOf(Context& ctx, const char* currency) {
    std::int64_t balance = 0;
    ctx.Read([&](Tx& tx) { balance = tx.Balance(ctx.player, currency); });
    return balance;
}

// ---- balances --------------------------------------------------------------------------------

Json CreateUser(Context& ctx, const Args&) {
    // Both currencies are opened in one write, so a player is not left with only one of them.
    ctx.Write([&](Tx& tx) {
        tx.OpenBalance(ctx.player, kSats);
        tx.OpenBalance(ctx.player, kTokens);
    });
    return Answer("createUser", true, "ready");
}

Json GetBalance(Context& ctx, const Args& args) {
    std::string symbol = args.Text("symbol");
    if (!KnownCurrency(symbol)) {
        // Unlike the other refusals, this one keeps `data` a number and puts the reason in a
        // separate `message`, so a reader of `data` finds a number in either case.
        Json answer = Answer("GetBalance", false, 0);
        answer["message"] = "Unknown currency symbol.";
        return answer;
    }
    // The balance is returned as a JSON number here and in GetZelnar, whereas GetPoints returns it
    // as text.
    return Answer("GetBalance", true, BalanceOf(ctx, symbol == kSats ? kSats : kTokens));
}

Json GetZelnar(Context& ctx, const Args&) {
    return Answer("getZelnar", true, BalanceOf(ctx, kTokens));
}

Json UpdateBalance(Context& ctx, const Args& args) {
    std::string label = args.Text("type");
    std::string symbol = args.Text("symbol");
    // The label sent as `type` selects a rule from the settings, and a label without a rule
    // credits nothing. The amount is the caller's, bounded by that rule's limits.
    const auto& rules = ctx.core.settings.economy.balance_rules;
    auto rule = rules.find(label);
    if (rule == rules.end())
        return Answer("UpdateBalance", false, "Nothing is credited for \"" + label + "\".");
    // The rule fixes the currency; the symbol sent must match it and cannot choose another.
    if (rule->second.currency != symbol)
        return Answer("UpdateBalance", false,
                      "\"" + label + "\" credits only " + rule->second.currency + ".");
    // The label is part of the usage key, so each label has its own daily count, separate from an
    // addZelnar rule of the same name.
    return CreditAnswer(ctx, "UpdateBalance", "UpdateBalance:" + label, rule->second,
                        args.Int("amount"), label);
}

Json AddPoint(Context& ctx, const Args& args) {
    return CreditAnswer(ctx, "addPoint", "addPoint", ctx.core.settings.economy.add_point,
                        args.Int("amount"), "addPoint");
}

Json SubtractPoint(Context& ctx, const Args& args) {
    std::int64_t amount = args.Int("amount");
    // Needed because the amount is negated below: -5 would become a credit of 5.
    if (amount < 1) return Answer("subtractPoint", false, "The amount must be at least 1.");
    bool done = false;
    ctx.Write(
        [&](Tx& tx) { done = tx.Post(ctx.player, kSats, -amount, "subtractPoint", ctx.now_ms); });
    // Post reports false when the balance does not cover the debit.
    if (!done) return Answer("subtractPoint", false, "NOT ENOUGH BALANCE!");
    ctx.Log("debited " + Num(amount) + " BTC");
    return Answer("subtractPoint", true, "Debited " + Num(amount) + " sats.");
}

Json GetPoints(Context& ctx, const Args&) {
    return Answer("getPoints", true, Num(BalanceOf(ctx, kSats)));
}

// ---- withdrawals -----------------------------------------------------------------------------

std::int64_t SecondsToNextDay(TimePoint now) {
    // Whole seconds on both sides. Dropping the milliseconds of `now` rounds the wait up, so 1.2
    // seconds before the day ends it reads 2.
    return NextPeriodStart(Period::Day, now) - ToMillis(now) / 1000;
}

// Said when today's allowance is used up; the game starts its timed wait on this answer.
std::string NextWithdrawal(Context& ctx, std::int64_t allowance) {
    return "All of today's " + Num(allowance) + " sats have been withdrawn. Your next " +
           "withdrawal is possible in " + FormatDuration(SecondsToNextDay(ctx.now)) + ".";
}

Json Withdraw(Context& ctx, const Args& args) {
    const std::int64_t amount = args.Int("amount");
    const std::int64_t allowance = ctx.core.settings.economy.withdraw_daily_allowance;
    const std::int64_t day = DayOf(ctx.now);
    const std::int64_t lease_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx.core.settings.payout_lease)
            .count();
    std::string refusal;
    bool used_up = false;
    std::optional<LinkedAccount> account;
    // Everything from the account lookup to the payout row happens in one write. A refusal returns
    // before the first change, so it has nothing to undo.
    ctx.Write([&](Tx& tx) {
        // The lambda may run more than once, and what it leaves in the outer variables decides the
        // answer, so each run starts by clearing them.
        refusal.clear();
        used_up = false;
        account = tx.FindLinkedAccount(ctx.player);
        if (!account) {
            refusal = "please login with ZEBEDEE";
            return;
        }
        auto counter = tx.GetWithdrawCounter(ctx.player);
        // A counter of another day is treated as empty: 500 sats withdrawn yesterday leave `used`
        // at 0 today.
        std::int64_t used = counter && counter->day == day ? counter->amount : 0;
        // The allowance holds per payout account too, or many fresh players could fill one.
        const std::string account_key = PayoutOutbox::AccountKey(account->gamertag);
        std::int64_t account_used = tx.AccountWithdrawn(account_key, day);
        // Two players may share one payout account. If the allowance is 1000 and the other player
        // has already sent 900 there, only 100 is left here, even with this player's own counter
        // at 0.
        std::int64_t left =
            std::max<std::int64_t>(0, std::min(allowance - used, allowance - account_used));
        // The game asks for the rest of the allowance, which is nothing once it is used up.
        used_up = amount == 0 && left == 0;
        // A success without a payout: nothing is written, and the answer below carries the waiting
        // time.
        if (used_up) return;
        if (amount < 1) {
            refusal = "Withdraw at least 1 sat.";
            return;
        }
        // Read in the same transaction as the debit below, so the amount posted has been compared
        // with the balance this transaction sees.
        std::int64_t balance = tx.Balance(ctx.player, kSats);
        if (amount > balance) {
            refusal = "NOT ENOUGH BALANCE! You have " + Num(balance) + " sats.";
            return;
        }
        if (amount > left) {
            refusal = left == 0 ? NextWithdrawal(ctx, allowance)
                                : "Only " + Num(left) + " of today's " + Num(allowance) +
                                      " sats are left to withdraw.";
            return;
        }
        // Debit, player counter, account counter and payout row stand or fall together; leaving
        // one out would either pay without a debit or let the allowance be used twice.
        tx.Post(ctx.player, kSats, -amount, "withdraw", ctx.now_ms);
        tx.SetWithdrawCounter(ctx.player, {day, used + amount});
        tx.AddAccountWithdrawn(account_key, day, amount);
        PayoutRecord payout{0,     ctx.player, "zebedee", account->gamertag,
                            kSats, amount,     "pending", ctx.now_ms};
        // Storing the owner and the end of the lease with the row means there is no moment at
        // which the new payout is visible without a holder. The time counts from the start of the
        // call.
        payout.lease_owner = ctx.core.outbox->Owner();
        payout.lease_until_ms = ctx.now_ms + lease_ms;
        payout.reference = PayoutOutbox::NewReference();
        tx.InsertPayout(payout);
        // Runs after the commit, when the payout can be found. If the transaction is rolled back,
        // there is nothing to wake the outbox for.
        tx.OnCommit([outbox = ctx.core.outbox] { outbox->Wake(); });
    });
    if (!refusal.empty()) {
        ctx.Log("withdraw refused: " + refusal);
        // The table lists this function as a Record, so the refusal goes back as an ordinary
        // answer with `success` false and the call still counts as carried out.
        return Answer("withdraw", false, refusal);
    }
    if (used_up) {
        ctx.Log("nothing withdrawn: today's allowance is used up");
        return Answer("withdraw", true, NextWithdrawal(ctx, allowance));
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

Json HasDayPassed(Context& ctx, const Args&) {
    std::optional<WithdrawCounter> counter;
    ctx.Read([&](Tx& tx) { counter = tx.GetWithdrawCounter(ctx.player); });
    // No counter, or one from an earlier day, means the allowance is whole again. The day alone is
    // compared, so a counter of today with amount 0 still answers false.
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
        // Moves the counter to today only if it is not there yet; a total already built up today
        // is left alone, and the call is then refused.
        reset = !counter || counter->day < today;
        if (reset) tx.SetWithdrawCounter(ctx.player, {today, 0});
    });
    if (!reset) return Answer("setsatRedeemed", false, "Today's allowance is still running.");
    return Answer("setsatRedeemed", true, "0");
}

// ---- scores and tournaments ------------------------------------------------------------------

Json UpdateHighScore(Context& ctx, const Args& args) {
    std::int64_t score = args.Int("amount");
    // Zero is accepted; only negative scores are refused.
    if (score < 0) return Answer("UpdateHighScore", false, "A score cannot be negative.");
    ctx.Write([&](Tx& tx) {
        for (const char* name : {"PlayerScoreDaily", "PlayerScore", "PlayerScoreMonthly"}) {
            // The optional is dereferenced without a test, so a name in this list must be one that
            // StatisticPeriod knows. The period's start then identifies the board.
            auto period = PeriodStart(*StatisticPeriod(name), ctx.now);
            // The boards close independently: when the day's is already settled, the score still
            // goes to the weekly and monthly ones.
            if (BoardClosed(tx, name, period)) continue;
            ctx.core.boards->Raise(tx, ctx.player, name, period, score, ctx.now_ms);
        }
    });
    ctx.Log("high score " + Num(score));
    // Repeats the score that was sent, which need not be the one standing on the boards.
    return Answer("UpdateHighScore", true, Num(score));
}

Json IsEnrolledInTournament(Context& ctx, const Args&) {
    bool enrolled = false;
    std::int64_t week = PeriodStart(Period::Week, ctx.now);
    ctx.Read([&](Tx& tx) { enrolled = tx.IsEnrolled(ctx.player, week); });
    // Here `success` carries the yes or no itself. The function is read as a Record, so "Not
    // enrolled." is not turned into an error.
    return Answer("isEnrolledInTournament", enrolled,
                  enrolled ? "Enrolled in this week's tournament." : "Not enrolled.");
}

Json EnrollTournament(Context& ctx, const Args&) {
    const std::int64_t fee = ctx.core.settings.economy.tournament_fee;
    const std::int64_t week = PeriodStart(Period::Week, ctx.now);
    std::string refusal;
    ctx.Write([&](Tx& tx) {
        refusal.clear();
        // Looked up before the fee is taken, so enrolling twice in a week is not charged twice.
        if (tx.IsEnrolled(ctx.player, week)) {
            refusal = "Already enrolled in this week's tournament.";
            return;
        }
        // A fee of 0 skips the ledger altogether. Otherwise the debit must succeed before the
        // enrolment is written, and both are in the same transaction.
        if (fee > 0 && !tx.Post(ctx.player, kTokens, -fee, "tournament fee", ctx.now_ms)) {
            refusal = "You Need " + Num(fee) + " ZELNARS to Participate in Tournament";
            return;
        }
        // Made before midnight but stored after a tournament of that day was settled, it counts
        // from the day's end, or it would join a tournament already paid.
        tx.Enrol(
            ctx.player, week,
            SettledSince(tx, ctx.now) ? NextPeriodStart(Period::Day, ctx.now) * 1000 : ctx.now_ms);
    });
    if (!refusal.empty()) return Answer("enrollTournament", false, refusal);
    ctx.Log("enrolled for the week of " + FormatIsoUtc(week));
    return Answer("enrollTournament", true, "Enrolled.");
}

Json AddZelnar(Context& ctx, const Args& args) {
    std::string type = args.Text("type");
    const auto& rules = ctx.core.settings.economy.add_zelnar_rules;
    auto rule = rules.find(type);
    if (rule == rules.end())
        return Answer("addZelnar", false, "Nothing is credited for \"" + type + "\".");
    // The credited amount arrives under the name `score`. The prefix in the usage key keeps these
    // daily counts apart from those of UpdateBalance.
    return CreditAnswer(ctx, "addZelnar", "addZelnar:" + type, rule->second, args.Int("score"),
                        type);
}

// ---- social ----------------------------------------------------------------------------------

Json Follow(Context& ctx, const Args& args) {
    std::string name = args.Text("name");
    // The length is counted in bytes, so a name with non-ASCII characters reaches the limit of 200
    // with fewer characters.
    if (name.empty() || name.size() > 200) return Answer("follow", false, "Unknown follow name.");
    bool recorded = false;
    // AddFollow reports whether the name was new for the player. A repeat is answered as a
    // refusal, which CallFunction turns into an error.
    ctx.Write([&](Tx& tx) { recorded = tx.AddFollow(ctx.player, name, ctx.now_ms); });
    return Answer("follow", recorded, recorded ? "Followed." : "Already followed.");
}

Json RedeemReferral(Context& ctx, const Args& args) {
    const auto& economy = ctx.core.settings.economy;
    std::string code = args.Text("referralCode");
    std::string refusal;
    ItemRecord badge;
    ctx.Write([&](Tx& tx) {
        refusal.clear();
        // A referral code is the id of the player who gave it, so it can be compared with the
        // caller's id and looked up directly.
        if (code == ctx.player) {
            refusal = "You cannot redeem your own referral code.";
            return;
        }
        auto referrer = tx.FindPlayer(code);
        if (!referrer) {
            refusal = "This referral code does not exist.";
            return;
        }
        auto self = tx.FindPlayer(ctx.player);
        // SetReferredBy below fills this field, which limits a player to one referral. The test
        // and the change share a transaction, so a repeated request finds the field set.
        if (!self || self->referred_by) {
            refusal = "You have already redeemed a referral code.";
            return;
        }
        // Each run makes a new instance id of 8 random bytes, written as 16 hex digits. The
        // annotation holds the referrer's display name, or the id if there is none.
        badge = ItemRecord{Hex(RandomBytes(8), true),
                           economy.referral_badge,
                           "badge",
                           "Referral Badge",
                           referrer->display_name.value_or(referrer->id),
                           ctx.now_ms,
                           "main",
                           0};
        tx.GrantItem(ctx.player, badge);
        tx.SetReferredBy(ctx.player, referrer->id);
        // The reward goes to the player who redeems the code, not to the referrer. At 0 no ledger
        // entry is made.
        if (economy.referral_reward > 0)
            tx.Post(ctx.player, kSats, economy.referral_reward, "referral reward", ctx.now_ms);
    });
    // This answer has a shape of its own: an object with `errorDetails` for a refusal, and an
    // array holding the granted badge for a success.
    if (!refusal.empty()) return Json{{"errorDetails", refusal}};
    ctx.Log("referred by " + code + "; granted " + badge.item_id);
    return Json::array({ItemJson(badge)});
}

// ---- outside services ------------------------------------------------------------------------

Json GetUserData(Context& ctx, const Args& args) {
    auto failed = [&](const std::string& why) { return Answer("getUserData", false, why); };
    IdentityProvider::Exchange exchange{args.Text("client_id"), args.Text("code_verifier"),
                                        args.Text("grant_type"), args.Text("redirect_uri"),
                                        args.Text("code")};
    // These three checks need no outside help, so a request that cannot succeed ends before the
    // identity service is asked.
    if (exchange.grant_type != "authorization_code")
        return failed("grant_type must be authorization_code");
    if (exchange.code.empty()) return failed("the login returned no code");
    if (exchange.client_id != ctx.core.settings.zbd_client_id) return failed("unknown client_id");
    IdentityProvider::Result user;
    try {
        // This entry is of kind Outside and has no preparation, so CallFunction opens no
        // transaction around it. The exchange over the network therefore runs without holding one.
        user = ctx.core.identity->ExchangeCode(exchange);
    } catch (const std::exception& e) {
        user.ok = false;
        user.error = e.what();
    }
    if (!user.ok) return failed(user.error);
    const std::int64_t most = ctx.core.settings.max_players_per_payout_account;
    bool linked = false;
    ctx.Write([&](Tx& tx) {
        // Counting and linking share one write, so the count is still the one seen when the link
        // is made. With a limit of 3, a count of 2 lets the player in and a count of 3 does not.
        linked = tx.PlayersLinkedTo(user.gamertag, ctx.player) < most;
        if (linked) tx.LinkAccount(ctx.player, {user.gamertag, user.email}, ctx.now_ms);
    });
    if (!linked) return failed("This ZEBEDEE account is linked to too many players already.");
    ctx.Log("linked ZEBEDEE account " + user.gamertag);
    return Answer("getUserData", true, Json{{"email", user.email}, {"gamertag", user.gamertag}});
}

// Whole units only: "25" or "25.00"; anything else is refused.
std::optional<std::int64_t> ParseWholeAmount(const std::string& text) {
    std::string digits = text;
    auto point = digits.find('.');
    if (point != std::string::npos) {
        // The fraction may contain zeros only. "7.0" and "7." both give 7; "7.05" and "7.0.0" give
        // nothing.
        if (digits.find_first_not_of('0', point + 1) != std::string::npos) return std::nullopt;
        digits.resize(point);
    }
    // A text such as ".0" is empty once it is cut at the point. Minus signs fail the digit test,
    // so the result cannot be negative, and 15 digits stay far below the 64-bit limit.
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
    // Currency, amount and token are checked in this order before the wallet service is contacted,
    // and the first failure decides the answer.
    if (!KnownCurrency(symbol)) return refuse("Unknown currency " + symbol + ".");
    auto amount = ParseWholeAmount(args.Text("amount"));
    if (!amount) return refuse("Enter a whole amount.");
    if (*amount < 1) return refuse("Withdraw at least 1.");
    if (token.empty()) return refuse("Connect your wallet first.");

    WalletProvider::Account account;
    try {
        account = ctx.core.wallet->CheckToken(token);
    } catch (const std::exception& e) {
        // An exception from the provider becomes an invalid account, so the player gets a normal
        // refusal and the call does not fail.
        account.ok = false;
        account.error = e.what();
    }
    if (!account.ok) return refuse("Your wallet connection is not valid. Connect again.");
    // The context is the only path from here to the transaction: UserWithdraw reads the
    // destination from this field and does not ask the service again.
    ctx.wallet_account = account.account_id;
    return std::nullopt;
}

Json UserWithdraw(Context& ctx, const Args& args) {
    const std::string token = args.Text("token");
    const std::string symbol = args.Text("symbol");
    // By now the preparation has parsed the same text and refused anything below 1, so the
    // fallback of 0 is not expected to reach the debit.
    const std::int64_t amount = ParseWholeAmount(args.Text("amount")).value_or(0);
    auto refuse = [&](const std::string& why) { return Answer("UserWithdraw", false, why); };
    const std::int64_t lease_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx.core.settings.payout_lease)
            .count();
    bool debited = false;
    // The id a run of the write that did not commit gave the token to.
    std::optional<std::int64_t> held;
    // Clearing `held` after the drop makes a second call harmless, so it can be used both at the
    // start of a run and in the error path.
    auto drop = [&] {
        if (held) ctx.core.outbox->DropToken(*held);
        held.reset();
    };
    try {
        ctx.Write([&](Tx& tx) {
            drop();
            // Without enough balance nothing is debited, and the run returns before it creates a
            // payout or holds a token.
            debited = tx.Post(ctx.player, symbol, -amount, "wallet withdraw", ctx.now_ms);
            if (!debited) return;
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
        // Drops the token held by this attempt, then passes the exception on unchanged so that the
        // surrounding transaction fails too.
        drop();
        throw;
    }
    if (!debited) return refuse("Insufficient balance.");
    ctx.Log("wallet deposit of " + Num(amount) + " " + symbol + " queued");
    return Answer("UserWithdraw", true, "Sending " + Amount(amount, symbol) + " to your wallet.");
}

// ---- the table -------------------------------------------------------------------------------

using Handler = Json (*)(Context&, const Args&);
// Runs before the function's transaction: the place for calls to outside services. An answer
// ends the call there.
using Preparation = std::optional<Json> (*)(Context&, const Args&);

using Kind = FunctionKind;

// What the game reads of a function's answer. A function it reads as a record tells a refusal
// in the record (`success` false, the reason in `data`); one whose answer it reads only as
// success or failure is refused with an error answer, so that the refusal reaches the game's
// failure handler.
enum class Reads { Record, Outcome };

// The defaults describe a plain query: an entry with just a handler and arguments opens no
// transaction in CallFunction, keeps no answer, and returns a refusal as a record.
struct FunctionEntry {
    Handler handler;
    std::vector<Param> args;
    Kind kind = Kind::Read;
    Reads reads = Reads::Record;
    Preparation prepare = nullptr;
};

// The static table is built on the first call, which C++ makes safe for several threads at once,
// and is constant afterwards. References and iterators into it stay valid for the life of the
// program.
const std::unordered_map<std::string, FunctionEntry>& Functions() {
    using T = ArgType;
    using R = Reads;
    // The keys must match the requested name exactly, including case. The argument lists drive the
    // checks in CallFunction, so a handler can rely on a type only if it is declared here.
    static const std::unordered_map<std::string, FunctionEntry> table = {
        {"createUser", {CreateUser, {}, Kind::Change}},
        {"GetBalance", {GetBalance, {{"symbol", T::Text, true}}}},
        {"getZelnar", {GetZelnar, {}}},
        {"UpdateBalance",
         {UpdateBalance,
          {{"amount", T::Int32, true}, {"type", T::Text, true}, {"symbol", T::Text, true}},
          Kind::Change,
          R::Outcome}},
        {"addPoint", {AddPoint, {{"amount", T::Int32, true}}, Kind::Change, R::Outcome}},
        {"subtractPoint", {SubtractPoint, {{"amount", T::Int32, true}}, Kind::Change, R::Outcome}},
        {"getPoints", {GetPoints, {}}},
        {"withdraw", {Withdraw, {{"amount", T::Int32, true}}, Kind::Change}},
        {"getsatRedeemed", {GetSatRedeemed, {}}},
        {"hasDayPassed", {HasDayPassed, {}}},
        {"setsatRedeemed", {SetSatRedeemed, {}, Kind::Change, R::Outcome}},
        {"UpdateHighScore",
         {UpdateHighScore, {{"amount", T::Int32, true}}, Kind::Change, R::Outcome}},
        {"isEnrolledInTournament", {IsEnrolledInTournament, {}}},
        {"enrollTournament", {EnrollTournament, {}, Kind::Change, R::Outcome}},
        {"addZelnar",
         {AddZelnar,
          {{"score", T::Int32, true},
           {"type", T::Text, true},
           {"timestamp", T::Int64, false},
           {"isTournamentFee", T::Bool, false}},
          Kind::Change,
          R::Outcome}},
        {"follow", {Follow, {{"name", T::Text, true}}, Kind::Change, R::Outcome}},
        {"RedeemReferral", {RedeemReferral, {{"referralCode", T::Text, true}}, Kind::Change}},
        {"getUserData",
         {GetUserData,
          {{"client_id", T::Text, false},
           {"code_verifier", T::Text, false},
           {"grant_type", T::Text, false},
           {"redirect_uri", T::Text, false},
           {"code", T::Text, false}},
          Kind::Outside,
          R::Outcome}},
        {"UserWithdraw",
         {UserWithdraw,
          {{"token", T::Text, false}, {"amount", T::Text, true}, {"symbol", T::Text, true}},
          Kind::Outside,
          R::Record,
          CheckWalletWithdraw}},
    };
    return table;
}

// Each text completes the sentence "Argument ... must be" in the error for a wrong type.
const char* TypeName(ArgType type) {
    switch (type) {
        case ArgType::Int32:
            return "a 32-bit integer";
        case ArgType::Int64:
            return "a 64-bit integer";
        case ArgType::Text:
            return "a string";
        case ArgType::Bool:
            return "a boolean";
    }
    return "?";
}

bool HasType(const Json& v, ArgType type) {
    switch (type) {
        case ArgType::Int32:
            // The JSON library counts unsigned values as integers too, so they are compared as
            // unsigned first. Read as signed, 18446744073709551615 would become -1 and pass the
            // range test below.
            if (v.is_number_unsigned())
                return v.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
            // Floating-point numbers are not integers to the library, so 5.0 is refused although
            // its value is whole.
            return v.is_number_integer() &&
                   v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                   v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        case ArgType::Int64:
            // The upper half of the unsigned range has no 64-bit signed value; Args::Int would
            // read it as a negative number.
            if (v.is_number_unsigned())
                return v.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            return v.is_number_integer();
        case ArgType::Text:
            return v.is_string();
        case ArgType::Bool:
            return v.is_boolean();
    }
    return false;
}

// A function whose answer the game reads only as success or failure said no.
bool IsRefusal(const FunctionEntry& entry, const Json& result) {
    // A result that is no object, or has no `success` field, counts as success. Functions read as
    // a Record are left out even when they say no.
    return entry.reads == Reads::Outcome && result.is_object() && !result.value("success", true);
}

void Refuse(FunctionOutcome& outcome) {
    // The reason moves from the answer to the error text. A text is used as it stands, anything
    // else is written out as JSON, and a result without `data` gives "null".
    const Json& data = outcome.result.is_object() ? outcome.result.value("data", Json()) : Json();
    outcome.status = FunctionOutcome::Status::Refused;
    outcome.error = data.is_string() ? data.get<std::string>() : data.dump();
}

// Thrown inside the function's transaction to roll back whatever a refused call wrote.
struct Refusal {};

}  // namespace

// Lets a caller learn the kind without running the function; an unknown name gives nullopt.
std::optional<FunctionKind> KindOfFunction(const std::string& name) {
    auto it = Functions().find(name);
    if (it == Functions().end()) return std::nullopt;
    return it->second.kind;
}

// The record keeps the purchase time in milliseconds, while the formatter takes seconds.
Json ItemJson(const ItemRecord& item) {
    return Json{{"item_id", item.item_id},
                {"item_instance_id", item.item_instance_id},
                {"item_class", item.item_class},
                {"display_name", item.display_name},
                {"annotation", item.annotation},
                {"purchase_date", FormatIsoUtc(item.purchase_ms / 1000)},
                {"catalog_version", item.catalog_version},
                {"unit_price", item.unit_price}};
}

// Looks the function up, checks its arguments, runs its preparation if it has one, and then its
// handler. A function that changes something runs in one transaction with its event and its kept
// answer; the others run without one and ignore the idempotency key. Unknown names, wrong
// arguments and refusals come back in the outcome's status and error, while other exceptions from
// a handler or the store reach the caller.
FunctionOutcome CallFunction(Core& core, const std::string& player, const std::string& name,
                             const Json& args, bool record_event,
                             const std::string& idempotency_key) {
    FunctionOutcome outcome;
    auto it = Functions().find(name);
    if (it == Functions().end()) {
        outcome.status = FunctionOutcome::Status::UnknownFunction;
        outcome.error = "There is no function named \"" + name + "\".";
        return outcome;
    }
    if (!args.is_null() && !args.is_object()) {
        outcome.status = FunctionOutcome::Status::BadArgument;
        outcome.error = "args must be an object or null.";
        return outcome;
    }
    // Only declared arguments are checked. Additional ones cause no error, but they do enter the
    // request hash further down.
    for (const Param& param : it->second.args) {
        bool present =
            args.is_object() && args.contains(param.name) && !args.at(param.name).is_null();
        if (!present) {
            if (param.required) {
                outcome.status = FunctionOutcome::Status::BadArgument;
                outcome.error = std::string("Missing argument \"") + param.name + "\".";
                return outcome;
            }
            continue;
        }
        if (!HasType(args.at(param.name), param.type)) {
            outcome.status = FunctionOutcome::Status::BadArgument;
            outcome.error = std::string("Argument \"") + param.name + "\" must be " +
                            TypeName(param.type) + ".";
            return outcome;
        }
    }
    const FunctionEntry& entry = it->second;
    // The clock is read once, here, and the milliseconds are derived from that reading, so both
    // describe the same instant.
    Context ctx{core, player, core.Now(), 0};
    ctx.now_ms = ToMillis(ctx.now);
    if (entry.prepare) {
        // `ctx.tx` is still null, so a slow outside service holds no transaction open. This step
        // comes before the idempotency lookup and therefore runs again for a repeated request, and
        // an early answer is not kept under the key.
        if (auto early = entry.prepare(ctx, Args(args))) {
            outcome.result = std::move(*early);
            outcome.logs = std::move(ctx.logs);
            if (IsRefusal(entry, outcome.result))
                Refuse(outcome);
            else if (record_event)
                core.store->Write([&](Tx& tx) { tx.RecordEvent(player, name, ctx.now_ms); });
            return outcome;
        }
    }
    // Having a preparation is what makes an Outside function transactional: UserWithdraw runs in
    // the transaction below, while getUserData takes the branch that follows and opens its own
    // write after its network call.
    const bool changes = entry.kind == Kind::Change || entry.prepare;
    if (!changes) {
        outcome.result = entry.handler(ctx, Args(args));
        outcome.logs = std::move(ctx.logs);
        // A refusal changes nothing, not even the event stream.
        if (IsRefusal(entry, outcome.result)) {
            Refuse(outcome);
            return outcome;
        }
        // The event gets its own write, since the handler had no shared transaction to put it in.
        if (record_event)
            core.store->Write([&](Tx& tx) { tx.RecordEvent(player, name, ctx.now_ms); });
        return outcome;
    }
    // The same key with other arguments is another request under a used name: refused.
    const std::string request_hash =
        idempotency_key.empty()
            ? std::string()
            : Sha256Hex(name + '\n' + args.dump() + '\n' + (record_event ? "1" : "0"));
    // The idempotency lookup, the handler, the event and the kept answer form one unit. Either all
    // of it is committed or none, so a request sent again finds its finished answer or starts
    // afresh.
    auto run = [&](Tx& tx) {
        // The store may run this again after a conflict: start from nothing each time.
        ctx.tx = &tx;
        // Without this, a second run would return the log lines of the first one as well.
        ctx.logs = Json::array();
        outcome.status = FunctionOutcome::Status::Ok;
        outcome.replayed.reset();
        if (!idempotency_key.empty()) {
            // Found in the same transaction that would make the change: a known key with the same
            // hash returns the stored body and the handler does not run, so nothing is debited or
            // credited twice.
            if (auto seen = tx.FindAnswer(player, idempotency_key)) {
                if (seen->request_hash != request_hash)
                    outcome.status = FunctionOutcome::Status::KeyReused;
                else
                    outcome.replayed = seen->body;
                return;
            }
        }
        // While the handler runs, its calls to Context::Write and Read use this transaction
        // through `ctx.tx`.
        outcome.result = entry.handler(ctx, Args(args));
        // Nothing of a refusal is kept, its answer neither: sent again, the call runs again.
        if (IsRefusal(entry, outcome.result)) throw Refusal{};
        if (record_event) tx.RecordEvent(player, name, ctx.now_ms);
        // Without a key there is nothing to find the answer by, so it is not stored and a repeated
        // call does its work again.
        if (!idempotency_key.empty())
            tx.KeepAnswer(player, idempotency_key, request_hash,
                          AnswerBody(outcome.result, ctx.logs), ctx.now_ms);
    };
    try {
        core.store->Write(run);
    } catch (const Refusal&) {
        Refuse(outcome);
    }
    // The transaction ended with the write, so the pointer would otherwise refer to an object that
    // is gone.
    ctx.tx = nullptr;
    if (outcome.status == FunctionOutcome::Status::KeyReused)
        outcome.error = "This Idempotency-Key was used for another request.";
    // The logs of a refused run are returned although its changes were rolled back. For a replayed
    // answer they are empty, because the stored body already contains the original ones.
    outcome.logs = std::move(ctx.logs);
    return outcome;
}

std::string AnswerBody(const Json& result, const Json& logs) {
    // Writes compact JSON and replaces invalid UTF-8 with the replacement character. In its
    // default mode the library would throw there, which inside the transaction would undo the call
    // over a badly encoded text.
    return Json{{"result", result}, {"logs", logs}}.dump(-1, ' ', false,
                                                         Json::error_handler_t::replace);
}

// The names are compared exactly, and anything else gives nullopt. UpdateHighScore dereferences
// the result directly, so renaming a statistic here means renaming it there too.
std::optional<Period> StatisticPeriod(std::string_view name) {
    if (name == "PlayerScore") return Period::Week;
    if (name == "PlayerScoreDaily") return Period::Day;
    if (name == "PlayerScoreMonthly") return Period::Month;
    return std::nullopt;
}

// A counter is valid only for its own day: one of 200 sats from yesterday reads as 0 today, as
// does a missing one.
std::int64_t SatsRedeemedToday(Tx& tx, const std::string& player, TimePoint now) {
    auto counter = tx.GetWithdrawCounter(player);
    return counter && counter->day == DayOf(now) ? counter->amount : 0;
}

}  // namespace hoserush::server
