// The game's kept files on the page's own file system (emscripten's in-memory one, which the page
// mounts IndexedDB over): under node, without node's files, each writer of the data folder keeps
// its value and reads it back as a restart of the game would, and the write hook sees each file.
// Usage: node data_folder_test.js
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/data_folder.hpp"
#include "platform/device_id.hpp"
#include "platform/preferences.hpp"
#include "platform/private_value.hpp"

using namespace hr;

namespace {

int failures = 0;
void Expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

int hooked = 0;
void Count(const std::filesystem::path&) {
    ++hooked;
}

}  // namespace

int main() {
    const std::filesystem::path folder = "/data";
    std::string error;
    Expect(MakeOwnerOnlyFolder(folder, error), "the data folder: " + error);
    SetFileWrittenHook(Count);

    const std::string id = LoadOrCreateDeviceId(folder);
    Expect(IsDeviceId(id), "a device identifier is made");
    Expect(LoadOrCreateDeviceId(folder) == id, "the device identifier is kept, not made anew");
    Expect(CreateFileAtomically(folder / "once", "first", error) == CreateResult::Created,
           "a new file is created: " + error);
    Expect(CreateFileAtomically(folder / "once", "second", error) == CreateResult::Existed,
           "a file that is there is not replaced");

    {
        Preferences prefs(folder);
        prefs.SetInt("level", 7);
        prefs.SetString("name", "Hosemaster");
        Expect(prefs.Save(), "the preferences are saved");
    }
    Preferences again(folder);
    Expect(again.GetInt("level") == 7 && again.GetString("name") == "Hosemaster",
           "the preferences read back");

    Expect(PrivateValue(folder / "token").Set("secret-1"), "a private value is kept");
    Expect(PrivateValue(folder / "token").Get() == "secret-1", "the private value reads back");

    Expect(TightenDataFolder(folder, error), "the folder is tightened at a start: " + error);
    Expect(hooked == 4,
           "the hook saw the identifier, the new file, the preferences and the "
           "private value, not " +
               std::to_string(hooked));
    std::printf("%s\n", failures ? "data folder: FAILED" : "data folder: ok");
    return failures ? 1 : 0;
}
