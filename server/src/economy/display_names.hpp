#pragma once
// Display names: what a name may be, and when two names are the same one. Names are kept as
// typed, for display; they are compared by their key, the NFKC case folding of the text, so
// "STRASSE" and "straße", "ΦΩΣ" and "φως", or a name in full-width letters and in plain ones are
// one name. Keys made by an older rule are made again when the store opens, in the order the
// players registered: where two names became one, the first registered keeps it and the other
// player names themself again at the next login (the game's name form opens for a player
// without a name).
#include <cstdint>
#include <string>
#include <string_view>

#include "core.hpp"

namespace hoserush::server {

// 3 to 25 characters (code points), none of them control characters.
bool ValidDisplayName(std::string_view name);
// The text two names are compared by; the text itself when it is not well-formed UTF-8.
std::string DisplayNameKey(std::string_view name);
// Makes the keys again when the store asks for it (once, after the migration that brought the
// rule in); returns how many players lost their name to one registered before. Each is named in
// a log line and kept in `display_name_resets`.
int RekeyDisplayNames(Core& core);

}  // namespace hoserush::server
