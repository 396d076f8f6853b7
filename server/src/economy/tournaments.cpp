#include "economy/tournaments.hpp"

#include <limits>
#include <set>

#include "economy/runs.hpp"

namespace hoserush::server {
namespace {

struct Tournament {
    const char* kind;  // as the game names it, and the settlement's key
    Period period;
    const char* statistic;  // ranks the players
    std::int64_t TournamentPrizes::*prize;
};

constexpr Tournament kTournaments[] = {
    {"daily", Period::Day, "PlayerScoreDaily", &TournamentPrizes::daily},
    {"weekly", Period::Week, "PlayerScore", &TournamentPrizes::weekly},
    {"monthly", Period::Month, "PlayerScoreMonthly", &TournamentPrizes::monthly},
};

constexpr std::int64_t kDaySeconds = 86400;

TimePoint AtSecond(std::int64_t unix_seconds) {
    return FromMillis(unix_seconds * 1000);
}

// The periods that overlap a week someone enrolled for and ended by `today`.
std::set<std::int64_t> EndedPeriods(Period period, const std::vector<std::int64_t>& weeks,
                                    std::int64_t today) {
    std::set<std::int64_t> ended;
    for (std::int64_t week : weeks)
        for (int day = 0; day < 7; ++day) {
            const TimePoint t = AtSecond(week + day * kDaySeconds);
            if (NextPeriodStart(period, t) <= today) ended.insert(PeriodStart(period, t));
        }
    return ended;
}

bool Settled(Tx& tx, const Tournament& t, std::int64_t start) {
    return tx.SettledAfter(t.kind, start, NextPeriodStart(t.period, AtSecond(start)) * 1000);
}

}  // namespace

std::optional<Period> TournamentPeriod(std::string_view kind) {
    for (const Tournament& t : kTournaments)
        if (kind == t.kind) return t.period;
    return std::nullopt;
}

bool BoardClosed(Tx& tx, std::string_view statistic, std::int64_t period) {
    for (const Tournament& t : kTournaments)
        if (statistic == t.statistic) return Settled(tx, t, period);
    return false;
}

bool SettledSince(Tx& tx, TimePoint at) {
    for (const Tournament& t : kTournaments)
        if (Settled(tx, t, PeriodStart(t.period, at))) return true;
    return false;
}

bool TournamentsToSettle(Core& core) {
    const TimePoint now = core.Now();
    // Every period ends at the start of a day: once a day is settled, so is all that ended by it.
    return core.settled_before.load() < PeriodStart(Period::Day, now) &&
           ToMillis(now) >= core.settle_again_ms.load();
}

void SettleTournaments(Core& core) {
    if (!TournamentsToSettle(core)) return;
    const TimePoint now = core.Now();
    const std::int64_t today = PeriodStart(Period::Day, now);
    const std::int64_t now_ms = ToMillis(now);
    const bool verified = core.settings.prizes_need_verified_runs;
    const std::int64_t grace_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(core.settings.verify_grace).count();
    bool held_back = false;
    core.store->Write([&](Tx& tx) {
        held_back = false;
        const std::vector<std::int64_t> weeks = tx.EnrolmentWeeks();
        for (const Tournament& t : kTournaments) {
            const std::vector<std::int64_t> done = tx.SettledTournaments(t.kind);
            const std::set<std::int64_t> settled(done.begin(), done.end());
            const std::int64_t prize = core.settings.economy.tournament_prize.*t.prize;
            for (std::int64_t start : EndedPeriods(t.period, weeks, today)) {
                if (settled.contains(start)) continue;
                const std::int64_t end = NextPeriodStart(t.period, AtSecond(start));
                // A run uploaded before the end and not re-played yet may still win: the prize
                // waits for its verdict, within the grace.
                if (verified && now_ms < end * 1000 + grace_ms &&
                    tx.RunsAwaitingVerdict(start * 1000, end * 1000) > 0) {
                    held_back = true;
                    continue;
                }
                // Only a score a verifier reproduced wins, unless the operator pays reported ones.
                const std::string statistic =
                    verified ? VerifiedStatistic(t.statistic) : std::string(t.statistic);
                auto winner = tx.TopEnrolledPlayer(statistic, start, end);
                // Settled with no prize too, so that a prize set later is never paid backwards.
                if (tx.MarkTournamentSettled(t.kind, start, winner, prize, now_ms) && winner &&
                    prize > 0)
                    tx.Post(*winner, kSats, prize, std::string(t.kind) + " tournament prize",
                            now_ms);
            }
        }
    });
    if (held_back) {
        // Looked at again shortly, not on every call meanwhile.
        core.settle_again_ms = now_ms + 5000;
        return;
    }
    std::int64_t known = core.settled_before.load();
    while (known < today && !core.settled_before.compare_exchange_weak(known, today)) {
    }
}

std::optional<Period> StatisticPeriod(std::string_view name) {
    if (name == "PlayerScore") return Period::Week;
    if (name == "PlayerScoreDaily") return Period::Day;
    if (name == "PlayerScoreMonthly") return Period::Month;
    return std::nullopt;
}

bool FitsInt32(const Json& value) {
    // Unsigned first: one past the signed range reads as negative once taken as signed.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
    return value.is_number_integer() &&
           value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
           value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace hoserush::server

// ---- the tournament functions ----------------------------------------------------------------

namespace hoserush::server::fn {

Json UpdateHighScore(Context& ctx, const Args& args) {
    std::int64_t score = args.Int("amount");
    if (score < 0) return Answer("UpdateHighScore", false, "A score cannot be negative.");
    ctx.Write([&](Tx& tx) {
        for (const char* name : kScoreStatistics) {
            auto period = PeriodStart(*StatisticPeriod(name), ctx.now);
            if (BoardClosed(tx, name, period)) continue;
            ctx.core.boards->Raise(tx, ctx.player, name, period, score, ctx.now_ms);
        }
    });
    ctx.Log("high score " + Num(score));
    return Answer("UpdateHighScore", true, Num(score));
}

Json IsEnrolledInTournament(Context& ctx, const Args&) {
    bool enrolled = false;
    std::int64_t week = PeriodStart(Period::Week, ctx.now);
    ctx.Read([&](Tx& tx) { enrolled = tx.IsEnrolled(ctx.player, week); });
    return Answer("isEnrolledInTournament", enrolled,
                  enrolled ? "Enrolled in this week's tournament." : "Not enrolled.");
}

Json EnrollTournament(Context& ctx, const Args&) {
    const std::int64_t fee = ctx.core.settings.economy.tournament_fee;
    const std::int64_t week = PeriodStart(Period::Week, ctx.now);
    std::string refusal;
    ctx.Write([&](Tx& tx) {
        refusal.clear();
        if (tx.IsEnrolled(ctx.player, week)) {
            refusal = "Already enrolled in this week's tournament.";
            return;
        }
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

}  // namespace hoserush::server::fn
