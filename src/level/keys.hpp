#pragma once
// Preference keys shared by the level flow, the buildings and the tournament run.
namespace hr::keys {
inline constexpr const char* CurrentLevel = "CurrentLevel";
inline constexpr const char* TotalLevel = "TotalLevel";
inline constexpr const char* TotalCoins = "TotalCoins";
inline constexpr const char* IsInTournament = "IsInTournament";
inline constexpr const char* TournamentScore = "TournamentScore";
}  // namespace hr::keys
