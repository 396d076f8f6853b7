#pragma once
// The game's sounds by name: the files of assets/sounds/ (tools/make_sounds.py writes them).
// Shared here, beside the preference keys, because several subsystems play them.
#include <array>

namespace hr::sounds {
inline constexpr const char* WaterLoop = "water_loop";  // while the stream runs
inline constexpr const char* WaterHiss = "water_hiss";  // water on a burning house
inline constexpr const char* FireStart = "fire_start";
inline constexpr const char* FireCrackle = "fire_crackle";  // loops while a house burns
inline constexpr const char* BuildingLost = "building_lost";
inline constexpr const char* Steam = "steam";  // a fire put out
inline constexpr const char* ArsonistLaugh = "arsonist_laugh";
inline constexpr const char* ArsonistFall = "arsonist_fall";
inline constexpr const char* CivilianShout = "civilian_shout";
inline constexpr const char* Win = "win";
inline constexpr const char* Lose = "lose";
inline constexpr const char* Button = "button";  // the engine plays it on every click
inline constexpr const char* Advert = "advert";
inline constexpr const char* Reward = "reward";
inline constexpr const char* MenuMusic = "menu_music";

inline constexpr std::array All{WaterLoop,    WaterHiss,     FireStart,    FireCrackle,
                                BuildingLost, ArsonistLaugh, ArsonistFall, CivilianShout,
                                Win,          Lose,          Button,       Advert,
                                Reward,       MenuMusic,     Steam};
}  // namespace hr::sounds
