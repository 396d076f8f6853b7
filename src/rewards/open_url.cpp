/*
 * Pays for a followed link in two stages: the press arms it, and a change of focus pays. VisitUrl
 * sets isVisiting and opens the address; OnApplicationFocus then credits the points, writes the
 * preference stored under the address and calls Follow, which tells the backend and, on success,
 * asks for the BTC balance again. Awake finds the controller that takes the credit and shows the
 * check mark of a link already paid.
 */
#include "rewards/open_url.hpp"

#include "backend/backend_access.hpp"
#include "backend/backend_game_controller.hpp"
#include "backend/wallet_withdraw.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"

namespace hr {

void OpenUrl::Serialize(Archive& a) {
    a("url", url);
    a("isRewarding", isRewarding);
    a("moreGamesURL", moreGamesURL);
    a("checkImage", checkImage);
    a("followString", followString);
}

bool OpenUrl::CallMethod(std::string_view method) {
    return CallFromTable(
        *this, method,
        {{"VisitUrl", &OpenUrl::VisitUrl}, {"MoreGamesLink", &OpenUrl::MoreGamesLink}});
}

bool OpenUrl::Rewarded() {
    return engine().prefs().GetInt(url, 0) != 0;
}

void OpenUrl::Awake() {
    // The live controller: a copy that a reload made is on its way out.
    BackendGameController* found = BackendGameController::Instance.Get();
    if (!found) {
        auto all = engine().FindObjectsOfType<BackendGameController>(true);
        if (!all.empty()) found = all.front();
    }
    _backendGameController = found;
    if (found)
        LogError(found->gameObject()->name);
    else
        LogError("OpenUrl: the scene has no BackendGameController");
    if (GameObject* check = checkImage.Get()) check->SetActive(Rewarded());
}

void OpenUrl::VisitUrl() {
    // Set before the address is opened, since opening it may take the focus away at once.
    if (isRewarding) isVisiting = true;
    engine().urlOpener().Open(url);
}

void OpenUrl::MoreGamesLink() {
    engine().urlOpener().Open(moreGamesURL);
}

// Losing the focus and gaining it again count alike.
void OpenUrl::OnApplicationFocus(bool /*focused*/) {
    LogError("11");
    // isVisiting stays set after the payment, so later focus changes get past this line too, and
    // the stored preference is what prevents a second credit. Leaving for the page pays 10; coming
    // back then only shows the check mark.
    if (!isVisiting) return;
    GameObject* check = checkImage.Get();
    if (Rewarded()) {
        LogError("33");
        if (check) check->SetActive(true);
        LogInfo("Share Reward: Already Granted");
        return;
    }
    LogError("22");
    if (check) check->SetActive(false);
    // The credit goes out before the flag is written; a refused credit still marks the link.
    if (BackendGameController* c = _backendGameController.Get()) c->AddPoint(kReward);
    engine().prefs().SetInt(url, 1);
    Follow();
    LogInfo("Share Reward: Granted");
}

void OpenUrl::Follow() {
    auto failed = [](const BackendError&) { LogInfo("Follow Failed"); };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    client->ExecuteFunction(
        *this, {"follow", nlohmann::ordered_json{{"name", followString}}, false},
        [](const FunctionResult&) {
            LogInfo("Follow Success");
            if (WalletWithdraw* wallet = WalletWithdraw::Instance.Get()) wallet->GetBalance("BTC");
        },
        failed);
}

}  // namespace hr
