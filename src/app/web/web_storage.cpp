/*
 * Connects the game's start and its file writes to the browser's storage. OpenStorage parks the
 * caller's function in whenReady and returns at once; the browser later calls hr_storage_ready,
 * which records ownership, sets the write hook and runs that function.
 */
#include "app/web/web_storage.hpp"

#include <emscripten.h>

#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/log.hpp"

// web_storage.js
extern "C" {
void hr_storage_open(const char* folder);
void hr_storage_written();
void hr_storage_leave_for(const char* url);
}

namespace hr::web {
namespace {

std::function<void(StorageOutcome)> whenReady;
// Stays false until hr_storage_ready reports, so OwnsGame also answers false while the claim is
// pending.
bool owner = false;

void Written(const std::filesystem::path&) {
    hr_storage_written();
}

}  // namespace

void OpenStorage(const std::filesystem::path& folder, std::function<void(StorageOutcome)> ready) {
    whenReady = std::move(ready);
    hr_storage_open(folder.c_str());
}

bool OwnsGame() {
    return owner;
}

void LeaveAfterSync(const std::string& url) {
    hr_storage_leave_for(url.c_str());
}

}  // namespace hr::web

// The claim's and the load's outcome, from the browser's callback.
extern "C" EMSCRIPTEN_KEEPALIVE void hr_storage_ready(int outcome) {
    using namespace hr;
    using web::StorageOutcome;
    const auto said = static_cast<StorageOutcome>(outcome);
    web::owner = said != StorageOutcome::AnotherTab;
    // The hook is in place before the ready function runs, so files the game writes while starting
    // are synced too. Without the hook no write asks for a sync.
    if (said == StorageOutcome::Kept) SetFileWrittenHook(web::Written);
    switch (said) {
        case StorageOutcome::Kept:
            LogInfo("storage: the data folder is loaded from the browser's storage");
            break;
        case StorageOutcome::NotKept:
            LogWarning(
                "storage: the browser's storage cannot be read; this visit's progress "
                "lasts until the page closes");
            break;
        case StorageOutcome::AnotherTab:
            LogWarning("storage: another tab plays this game; this one does not start it");
            break;
    }
    // The exchange empties whenReady before the call, so a repeated report from the browser runs
    // nothing.
    if (auto ready = std::exchange(web::whenReady, nullptr)) ready(said);
}
