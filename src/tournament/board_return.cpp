/*
 * Holds back the reopening of the board until the awaited answers are counted down to zero and the
 * engine's scene load count has passed the one noted in Await. Update then opens the screen once.
 */
#include "tournament/board_return.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/platform.hpp"

namespace hr {

BoardReturn& BoardReturn::Of(Engine& engine) {
    if (auto* r = engine.system<BoardReturn>()) return *r;
    return engine.AddSystem(std::make_unique<BoardReturn>(engine));
}

void BoardReturn::Await() {
    waiting_ = true;
    pending_ = 1;
    loadsAtUpload_ = engine_.sceneLoadCount();
}

void BoardReturn::Answered() {
    if (pending_ > 0) --pending_;
}

void BoardReturn::Update(double) {
    if (!waiting_ || pending_ > 0 || engine_.sceneLoadCount() <= loadsAtUpload_) return;
    // Cleared before the search, so a scene without the screen gives one warning and is not
    // searched again on each update.
    waiting_ = false;
    auto screens = engine_.FindObjectsOfType<LeaderboardManager>(true);
    if (screens.empty()) {
        LogWarning("after the upload: the scene has no tournament screen; the menu stays");
        return;
    }
    LeaderboardManager* screen = screens.front();
    screen->gameObject()->SetActive(true);
    // The menu's own way in: "daily", "weekly" or "monthly".
    std::string kind = LeaderboardManager::NameOf(kind_);
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    screen->ShowTournament(kind);
}

}  // namespace hr
