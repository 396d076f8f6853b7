/*
 * ShowPolicy, which the scene reaches by name through CallMethod, reads the address from the
 * settings, checks it with IsPolicyAddress and only then passes it to the opener.
 */
#include "shell/pp_shower.hpp"

#include <algorithm>

#include "platform/app_settings.hpp"
#include "platform/engine.hpp"
#include "platform/log.hpp"
#include "platform/method_table.hpp"
#include "platform/url_opener.hpp"

namespace hr {

bool PPShower::IsPolicyAddress(const std::string& url) {
    const std::string scheme = "https://";
    if (url.size() <= scheme.size() || url.size() > 2048 || url.compare(0, scheme.size(), scheme))
        return false;
    // Printable ASCII without spaces or quotes: nothing an opener could read as more than one
    // argument or as an option.
    return std::all_of(url.begin(), url.end(), [](char c) {
        return c > ' ' && c < 127 && c != '"' && c != '\'' && c != '\\' && c != '`';
    });
}

bool PPShower::CallMethod(std::string_view m) {
    return CallFromTable<PPShower>(*this, m, {{"ShowPolicy", &PPShower::ShowPolicy}});
}

void PPShower::ShowPolicy() {
    std::string url = AppSettings::Of(engine()).GetString("privacyPolicyUrl");
    // A missing or empty setting also ends here, because it fails the length check.
    if (!IsPolicyAddress(url)) {
        LogError("privacy policy: the setting privacyPolicyUrl is not an https address ('", url,
                 "'); nothing is opened");
        return;
    }
    if (!engine().urlOpener().Open(url)) LogWarning("privacy policy: the page could not be opened");
}

}  // namespace hr
