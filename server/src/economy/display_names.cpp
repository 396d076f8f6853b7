/*
 * Checks names, reduces them to comparison keys and rebuilds the stored keys. RekeyDisplayNames
 * passes each stored name through DisplayNameKey within one write transaction, and logs the
 * players who lost their name only after that transaction is over. Length is checked on the name
 * as typed, not on its key.
 */
#include "economy/display_names.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "text.hpp"
#include "timeutil.hpp"

namespace hoserush::server {

bool ValidDisplayName(std::string_view name) {
    auto decoded = DecodeUtf8(name);
    if (!decoded || decoded->size() < 3 || decoded->size() > 25) return false;
    for (char32_t c : *decoded)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
    return true;
}

std::string DisplayNameKey(std::string_view name) {
    if (!DecodeUtf8(name)) return std::string(name);
    // utf8proc reads a NUL-terminated text; a name holds no NUL (a control character).
    const std::string text(name);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> folded(
        utf8proc_NFKC_Casefold(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str())),
        &std::free);
    if (!folded) return text;
    return std::string(reinterpret_cast<const char*>(folded.get()));
}

int RekeyDisplayNames(Core& core) {
    const std::int64_t now_ms = ToMillis(core.Now());
    std::vector<DisplayNameReset> resets;
    core.store->Write([&](Tx& tx) {
        // The list outlives the lambda, so it is emptied first; a second run would otherwise
        // report the same players twice.
        resets.clear();
        if (!tx.DisplayNameKeysPending()) return;
        std::vector<DisplayNameKeyOf> keys;
        std::map<std::string, std::string> holders;  // key -> the player who registered first
        for (const PlayerRecord& p : tx.NamedPlayers()) {
            std::string key = DisplayNameKey(*p.display_name);
            // emplace leaves an existing holder in place: after "STRASSE", "straße" gives the same
            // key and is reset, with `held` naming the earlier player.
            auto [held, first] = holders.emplace(key, p.id);
            if (first)
                keys.push_back({p.id, std::move(key)});
            else
                resets.push_back({p.id, *p.display_name, held->second});
        }
        tx.ReplaceDisplayNameKeys(keys, resets, now_ms);
    });
    for (const DisplayNameReset& r : resets)
        core.Log("display names: player " + r.player_id + " must choose a name again: \"" +
                 r.display_name + "\" is one name with that of player " + r.kept_by +
                 ", registered first");
    return static_cast<int>(resets.size());
}

}  // namespace hoserush::server
