/*
 * Builds a plain-text send intent for the phone's share sheet and shows the invited-friends count
 * with its locks. ShareBtn composes greeting and store link from the deployment's settings and
 * hands them to ShareTextAndURL; UpdateStatus works apart from that, on the stored count alone.
 */
#include "rewards/share_manager.hpp"

#include "platform/android.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "rewards/store_page.hpp"

namespace hr {

AndroidIntent SendIntent(std::vector<std::pair<std::string, std::string>> extras) {
    AndroidIntent intent;
    intent.action = kActionSend;
    intent.type = "text/plain";
    intent.extras = std::move(extras);
    return intent;
}

void ShareManager::Serialize(Archive& a) {
    a("Locks", Locks);
    a("RewardSats", RewardSats);
    a("TotalInvitedTxt", TotalInvitedTxt);
}

bool ShareManager::CallMethod(std::string_view method) {
    return CallFromTable(
        *this, method,
        {{"ShareBtn", &ShareManager::ShareBtn}, {"UpdateStatus", &ShareManager::UpdateStatus}});
}

void ShareManager::ShareBtn() {
    ShareTextAndURL("Hello, This is " + ProductName(engine()),
                    StorePage(PackageIdentifier(engine())));
}

void ShareManager::ShareTextAndURL(const std::string& text, const std::string& url) {
    LogInfo(text, " ", url);
    AndroidIntent intent = SendIntent({{kExtraText, text + "\n\n" + url}});
    intent.chooserTitle = "Share via";
    // A sheet that does not open costs only a warning; the exception must not reach the button's
    // caller.
    try {
        AndroidBridge::Current().StartActivity(intent);
    } catch (const AndroidException& e) {
        LogWarning("share: the share sheet did not open: ", e.what());
    }
}

void ShareManager::UpdateStatus() {
    // A missing count reads as 0. With thresholds 1, 5 and 10 and 5 friends invited, the first two
    // locks open; no lock is ever closed again here.
    int invited = engine().prefs().GetInt(kTotalInvited, 0);
    if (Text* t = TotalInvitedTxt.Get()) t->text = std::to_string(invited);
    // A lock without a threshold of its own stays as it is.
    for (size_t i = 0; i < Locks.size() && i < RewardSats.size(); ++i)
        if (invited >= RewardSats[i])
            if (GameObject* lock = Locks[i].Get()) lock->SetActive(false);
}

}  // namespace hr
