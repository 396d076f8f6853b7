// Sats and tokens: reads, rule-checked credits and debits. Every change of money is a ledger
// entry; the client's figures are requests.
#include "economy/balances.hpp"

#include <algorithm>

namespace hoserush::server::fn {
namespace {

// Credits `amount` under `rule`, counted against the player's day. Empty message: credited.
std::string CreditUnderRule(Tx& tx, Context& ctx, const std::string& usage_key,
                            const CreditRule& rule, std::int64_t amount,
                            const std::string& reason) {
    // Also refuses a missing argument, which Args::Int reads as 0. A negative amount must not get
    // past this point, or the credit would be posted as a debit and lower the day's usage.
    if (amount < 1) return "The amount must be at least 1.";
    if (rule.max_per_call > 0 && amount > rule.max_per_call)
        return "At most " + Amount(rule.max_per_call, rule.currency) + " per call.";
    std::int64_t day = DayOf(ctx.now);
    DailyUsage used = tx.Usage(ctx.player, usage_key, day);
    if (rule.max_calls_per_day > 0 && used.calls >= rule.max_calls_per_day)
        return "Daily limit of " + Num(rule.max_calls_per_day) + " reached; try again tomorrow.";
    // Reaching the cap exactly is allowed: with a cap of 200 and 150 used, 50 is credited, while
    // 60 is refused with "50 left today". The max keeps the message from showing a negative rest
    // when the usage is already above the cap, as after the cap was lowered.
    if (rule.max_per_day > 0 && used.amount + amount > rule.max_per_day)
        return "Daily limit of " + Amount(rule.max_per_day, rule.currency) + ": " +
               Num(std::max<std::int64_t>(0, rule.max_per_day - used.amount)) + " left today.";
    // The credit and its usage are written in the transaction that read the usage, so they stand
    // or fall together. Refusals return before this, so they do not count towards the daily calls.
    tx.Post(ctx.player, rule.currency, amount, reason, ctx.now_ms);
    tx.AddUsage(ctx.player, usage_key, day, amount);
    return {};
}

Json CreditAnswer(Context& ctx, const std::string& type, const std::string& usage_key,
                  const CreditRule& rule, std::int64_t amount, const std::string& reason) {
    std::string refusal;
    // A refusal is a value and not an exception: the transaction ends normally, with nothing
    // written by the rule check.
    ctx.Write([&](Tx& tx) { refusal = CreditUnderRule(tx, ctx, usage_key, rule, amount, reason); });
    if (!refusal.empty()) {
        ctx.Log("refused " + Num(amount) + " " + rule.currency + ": " + refusal);
        return Answer(type, false, refusal);
    }
    ctx.Log("credited " + Num(amount) + " " + rule.currency + " for " + reason);
    return Answer(type, true, "Credited " + Amount(amount, rule.currency) + ".");
}

// Inside a call's own transaction the balance is read through it, so changes not yet committed are
// seen. That figure is not put in the shared cache, since a rollback would leave other requests
// reading a balance that never existed.
std::int64_t BalanceOf(Context& ctx, const char* currency) {
    std::int64_t balance = 0;
    if (ctx.tx) {
        balance = ctx.tx->Balance(ctx.player, currency);
        return balance;
    }
    // Taken before the snapshot, so the snapshot is at least as new as the stamp.
    const std::optional<CommitStamp> stamp = ctx.core.store->Stamp();
    if (stamp)
        if (auto kept = ctx.core.balances.Find(ctx.player, currency, *stamp)) return *kept;
    ctx.core.store->Read([&](Tx& tx) { balance = tx.Balance(ctx.player, currency); });
    // If a commit lands between the stamp and the read, a newer balance is kept under the older
    // stamp; a later call with a newer stamp misses and reads again. With the order reversed, an
    // old balance could be kept under the new stamp and served as current.
    if (stamp) ctx.core.balances.Keep(ctx.player, currency, *stamp, balance);
    return balance;
}

}  // namespace

Json CreateUser(Context& ctx, const Args&) {
    // Both currencies are opened in one transaction, so a player cannot be left with only one of
    // them.
    ctx.Write([&](Tx& tx) {
        tx.OpenBalance(ctx.player, kSats);
        tx.OpenBalance(ctx.player, kTokens);
    });
    return Answer("createUser", true, "ready");
}

Json GetBalance(Context& ctx, const Args& args) {
    std::string symbol = args.Text("symbol");
    if (!KnownCurrency(symbol)) {
        Json answer = Answer("GetBalance", false, 0);
        answer["message"] = "Unknown currency symbol.";
        return answer;
    }
    // KnownCurrency has passed, so anything other than sats can only be tokens here.
    return Answer("GetBalance", true, BalanceOf(ctx, symbol == kSats ? kSats : kTokens));
}

Json GetZelnar(Context& ctx, const Args&) {
    return Answer("getZelnar", true, BalanceOf(ctx, kTokens));
}

// The label chooses the rule, and the rule's currency is what gets credited; the client's symbol
// only has to agree with it. The label is also part of the usage key, so each label has daily
// limits of its own, apart from an addZelnar type of the same name.
Json UpdateBalance(Context& ctx, const Args& args) {
    std::string label = args.Text("type");
    std::string symbol = args.Text("symbol");
    const auto& rules = ctx.core.settings.economy.balance_rules;
    auto rule = rules.find(label);
    if (rule == rules.end())
        return Answer("UpdateBalance", false, "Nothing is credited for \"" + label + "\".");
    if (rule->second.currency != symbol)
        return Answer("UpdateBalance", false,
                      "\"" + label + "\" credits only " + rule->second.currency + ".");
    return CreditAnswer(ctx, "UpdateBalance", "UpdateBalance:" + label, rule->second,
                        args.Int("amount"), label);
}

Json AddPoint(Context& ctx, const Args& args) {
    return CreditAnswer(ctx, "addPoint", "addPoint", ctx.core.settings.economy.add_point,
                        args.Int("amount"), "addPoint");
}

Json SubtractPoint(Context& ctx, const Args& args) {
    std::int64_t amount = args.Int("amount");
    // Must come before the negation below: an amount of -50 would otherwise be posted as +50 and
    // credit the player.
    if (amount < 1) return Answer("subtractPoint", false, "The amount must be at least 1.");
    bool done = false;
    ctx.Write(
        [&](Tx& tx) { done = tx.Post(ctx.player, kSats, -amount, "subtractPoint", ctx.now_ms); });
    // Post's result decides the answer, so the balance is not read beforehand and no other debit
    // can slip in between a check and the posting.
    if (!done) return Answer("subtractPoint", false, "NOT ENOUGH BALANCE!");
    ctx.Log("debited " + Num(amount) + " BTC");
    return Answer("subtractPoint", true, "Debited " + Num(amount) + " sats.");
}

Json GetPoints(Context& ctx, const Args&) {
    // Sent as text, such as "150", where GetBalance and GetZelnar send a number.
    return Answer("getPoints", true, Num(BalanceOf(ctx, kSats)));
}

// The amount comes from "score", and no symbol is asked for: the rule found by type settles the
// currency.
Json AddZelnar(Context& ctx, const Args& args) {
    std::string type = args.Text("type");
    const auto& rules = ctx.core.settings.economy.add_zelnar_rules;
    auto rule = rules.find(type);
    if (rule == rules.end())
        return Answer("addZelnar", false, "Nothing is credited for \"" + type + "\".");
    return CreditAnswer(ctx, "addZelnar", "addZelnar:" + type, rule->second, args.Int("score"),
                        type);
}

}  // namespace hoserush::server::fn
