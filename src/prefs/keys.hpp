#pragma once
// Preference keys that several subsystems read and write (the level flow, the buildings, the
// tournament run, the balances). Every game folder may include this one; it includes nothing of
// the game.
namespace hr::keys {
inline constexpr const char* CurrentLevel = "CurrentLevel";
inline constexpr const char* TotalLevel = "TotalLevel";
inline constexpr const char* TotalCoins = "TotalCoins";
inline constexpr const char* IsInTournament = "IsInTournament";
inline constexpr const char* TournamentScore = "TournamentScore";
// The last fetched balances, each under its currency symbol: the symbol is the key.
inline constexpr const char* BTC = "BTC";
inline constexpr const char* ZLR = "ZLR";
// Present once the tournament tutorial has been shown.
inline constexpr const char* Tutorial = "Tutorial";
inline constexpr const char* zelnarWalletTutorial = "zelnarWalletTutorial";
}  // namespace hr::keys
