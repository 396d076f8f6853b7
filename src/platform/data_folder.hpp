#pragma once
// The game's data folder is owner-only: it holds what logs the player in (the device identifier,
// and the embedded backend's store, which knows that identifier), so another user of the machine
// may not even list it. The folder is 0700, and no file in it keeps a permission for the group or
// for others; a folder or files that an earlier version made looser are tightened at start.
#include <filesystem>
#include <string>

namespace hr {

// Makes `folder` (and any missing parent) with the folder itself 0700, or takes the group's and
// others' permissions off a folder that is there. False with `error` naming the path and why.
bool MakeOwnerOnlyFolder(const std::filesystem::path& folder, std::string& error);

// MakeOwnerOnlyFolder, then every file in it loses the group's and others' permissions. Links
// are left as they are, never followed out of the folder, and so are folders inside it (the game
// makes none; a folder the player put there is theirs). Every file is tried; false with `error`
// naming the first that could not be tightened.
bool TightenDataFolder(const std::filesystem::path& folder, std::string& error);

}  // namespace hr
