#pragma once
// The daily, weekly and monthly tournaments: one per period of the score statistics, all entered
// by one enrolment per week, each paying its top enrolled player when its period ends.
#include <optional>
#include <string_view>

#include "core.hpp"
#include "economy/function_call.hpp"
#include "timeutil.hpp"

namespace hoserush::server {

// The score statistics, one per tournament: a score raises all three, reported ("UpdateHighScore")
// or verified (a run re-played).
inline constexpr const char* kScoreStatistics[] = {"PlayerScoreDaily", "PlayerScore",
                                                   "PlayerScoreMonthly"};

// Pays every ended tournament that is not paid yet; exactly once per tournament across
// instances and restarts.
void SettleTournaments(Core& core);
// Whether SettleTournaments has anything to do now: a day has ended since the last settlement,
// and no failed try waits to be made again later. Reads nothing but memory.
bool TournamentsToSettle(Core& core);

// Whether the board of `statistic` for the period starting at `period` is final: its tournament
// was settled, so a score that reaches the store only now (made before the end, slow to commit)
// no longer counts for it and cannot stand above the winner already paid.
bool BoardClosed(Tx& tx, std::string_view statistic, std::int64_t period);

// Whether a tournament running at `t` has been settled already: the day of `t` is over then, though
// a write made at `t` may reach the store only now.
bool SettledSince(Tx& tx, TimePoint t);

// The period of a tournament kind ("daily", "weekly", "monthly"); nullopt for any other.
std::optional<Period> TournamentPeriod(std::string_view kind);

}  // namespace hoserush::server

namespace hoserush::server::fn {

// Scores and enrolment.
Json UpdateHighScore(Context& ctx, const Args& args);
Json IsEnrolledInTournament(Context& ctx, const Args& args);
Json EnrollTournament(Context& ctx, const Args& args);

}  // namespace hoserush::server::fn
