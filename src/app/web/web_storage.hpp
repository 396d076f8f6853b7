#pragma once
// The page's data folder (preferences, private values, the device identifier) kept in the
// browser's IndexedDB. OpenStorage first claims the game for this tab: one tab of the same game
// plays at a time, as one desktop start does per data folder, and a second one is told so and
// touches nothing. The owning tab mounts IndexedDB (emscripten's IDBFS) at the folder and loads
// it; after every file the game writes (the hook of platform/atomic_file.hpp) the folder is
// synced back, a burst of writes as one sync, a write during a sync in one more after it. The
// browser is asked once to keep the storage (navigator.storage.persist), and says in the log
// whether it will. The JavaScript half is web_storage.js; the page's tests read its state in
// window.hoserush.storage (docs/web.md).
#include <filesystem>
#include <functional>
#include <string>

namespace hr::web {

enum class StorageOutcome {
    Kept,        // this tab owns the game and its files are loaded, and synced after each write
    NotKept,     // this tab owns the game, but the browser's storage could not be read: the game
                 // plays on files that last until the page closes, and never writes over the
                 // stored ones
    AnotherTab,  // another tab plays this game: this one must not start it
};

// The page's storage, called once at its start, before the game: `ready` runs once, from the
// browser's callback, when the outcome is known (start the game there).
void OpenStorage(const std::filesystem::path& folder, std::function<void(StorageOutcome)> ready);

// True once this tab holds the game (OpenStorage said Kept or NotKept).
bool OwnsGame();

// The tab leaves the game for `url` once every file written so far is in IndexedDB (at once
// when nothing waits), so that what the game stored before leaving is there when it comes back.
void LeaveAfterSync(const std::string& url);

// What the page says in place of the game when another tab holds it, as a second desktop start
// does.
inline constexpr const char* kAnotherTabMessage =
    "A game is already running in another tab of this browser.";

}  // namespace hr::web
