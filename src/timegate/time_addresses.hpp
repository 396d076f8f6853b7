#pragma once
// Where network time comes from: the settings "time.worldTimeUrl" and "time.pageUrl", by default
// the game's own server (its stand-ins answer both), so the game's days and the server's days
// come from one clock.
#include <string>

namespace hr {

class Engine;

std::string WorldTimeAddress(Engine& engine);
std::string TimePageAddress(Engine& engine);

}  // namespace hr
