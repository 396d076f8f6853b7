/*
 * Builds a wheel of pieces set 45 degrees apart, spins it to an angle drawn beforehand and pays
 * the prize of the piece it lands on. TurnWheel draws the landing, Spin eases the wheel there over
 * fixed steps, GiveAwardByAngle turns the resting angle into a piece, and ShowResult opens the
 * matching panel. ClaimReward then pays, also when reached through an advert. The landed piece and
 * the pending mark carry the prize from landing to claim, and the mark limits it to one payment.
 */
#include "rewards/wheel_game_controller.hpp"

#include <algorithm>
#include <cmath>

#include "backend/wallet_withdraw.hpp"
#include "platform/app_settings.hpp"
#include "platform/float_math.hpp"
#include "platform/log.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "rewards/wheel_piece_object.hpp"
#include "shell/ads_controller.hpp"

namespace hr::FortuneWheel {

namespace {
const char* kNoReward = "There is no reward for this angle, please check angles";

// The pieces' data as parallel lists, one per field: the scene format has no nested records.
template <class T, class Get>
void PieceField(Archive& a, const char* name, std::vector<PieceFeatures>& pieces, Get get) {
    // One path serves saving and loading: the list is filled from the pieces, passed to the
    // archive, and copied back only when reading.
    std::vector<T> values;
    for (auto& p : pieces) values.push_back(get(p));
    a(name, values);
    if (!a.IsReading()) return;
    // The pieces only grow, so lists of unequal length can be read one after another. With 8
    // categories and then 5 amounts there are still 8 pieces, and the last three keep the amounts
    // they had.
    if (values.size() > pieces.size()) pieces.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) get(pieces[i]) = values[i];
}
}  // namespace

// Maps the spin's elapsed share to the share of the way turned. Curve 0 starts fast and slows
// down, so t = 0.5 gives 0.75; any other curve starts and ends gently and gives 0.5 there. The
// clamp keeps the wheel from passing its landing angle.
float SpinEase(int curve, float t) {
    float e = curve == 0 ? 1 - (1 - t) * (1 - t) : t * t * t * (t * (6 * t - 15) + 10);
    return std::clamp(e, 0.0f, 1.0f);
}

// Strips whole turns and keeps the sign, as fmod does: -1890 becomes -90. PieceAtAngle relies on
// that, since its cases are 0 and negative angles.
float RestingAngle(float finalAngle) {
    return std::fmod(finalAngle, 360.0f);
}

// Piece i is on the pointer when the wheel stands at -90 - 45 * i, less whole turns: piece 6 gives
// -360 and piece 7 gives -405, which is -45. The cast cuts towards zero, so -44.9 becomes -44 and
// matches nothing; the angle has to be a multiple of 45. This table and the placing in BuildWheel
// must change together.
int PieceAtAngle(float angle) {
    switch (int(angle)) {
        case 0:
        case -360:
            return 6;
        case -45:
            return 7;
        case -90:
            return 0;
        case -135:
            return 1;
        case -180:
            return 2;
        case -225:
            return 3;
        case -270:
            return 4;
        case -315:
            return 5;
        default:
            return -1;
    }
}

void GameController::Serialize(Archive& a) {
    PieceField<RewardEnum>(a, "PiecesOfWheel.rewardCategory", PiecesOfWheel,
                           [](PieceFeatures& p) -> RewardEnum& { return p.rewardCategory; });
    PieceField<Color>(a, "PiecesOfWheel.backgroundColor", PiecesOfWheel,
                      [](PieceFeatures& p) -> Color& { return p.backgroundColor; });
    PieceField<std::string>(a, "PiecesOfWheel.backgroundSprite", PiecesOfWheel,
                            [](PieceFeatures& p) -> std::string& { return p.backgroundSprite; });
    PieceField<std::string>(a, "PiecesOfWheel.rewardIcon", PiecesOfWheel,
                            [](PieceFeatures& p) -> std::string& { return p.rewardIcon; });
    PieceField<int>(a, "PiecesOfWheel.rewardAmount", PiecesOfWheel,
                    [](PieceFeatures& p) -> int& { return p.rewardAmount; });
    PieceField<int>(a, "PiecesOfWheel.rewardChance", PiecesOfWheel,
                    [](PieceFeatures& p) -> int& { return p.rewardChance; });
    PieceField<std::string>(a, "PiecesOfWheel.confetiIcon", PiecesOfWheel,
                            [](PieceFeatures& p) -> std::string& { return p.confetiIcon; });
    a("wheelParent", wheelParent);
    a("pieceTemplate", pieceTemplate);
    a("CustomBackgrounds", CustomBackgrounds);
    {
        // Split into two lists for the archive in the same way as the pieces.
        std::vector<RewardEnum> categories;
        std::vector<std::string> icons;
        for (auto& c : categoryIcons) {
            categories.push_back(c.category);
            icons.push_back(c.rewardIcon);
        }
        a("categoryIcons.category", categories);
        a("categoryIcons.rewardIcon", icons);
        if (a.IsReading()) {
            categoryIcons.clear();
            // Pairs are made only as far as both lists reach: 6 categories with 4 icons give 4
            // entries.
            for (size_t i = 0; i < categories.size() && i < icons.size(); ++i)
                categoryIcons.push_back({categories[i], icons[i]});
        }
    }
    a("turnCost", turnCost);
    a("controlResultReward", controlResultReward);
    a("useCustomBackgrounds", useCustomBackgrounds);
    a("popupPanel", popupPanel);
    a("TryAgainPanel", TryAgainPanel);
    a("turnButton", turnButton);
    a("rewardImageHeader", rewardImageHeader);
    a("rewardTextHeader", rewardTextHeader);
    a("rewardImagePopup", rewardImagePopup);
    a("rewardTextPopup", rewardTextPopup);
    a("turnCostText", turnCostText);
    a("confetiEffect", confetiEffect);
    a("WheelPanel", WheelPanel);
    a("adUnitId", adUnitId);
}

bool GameController::CallMethod(std::string_view method) {
    return CallFromTable<GameController>(*this, method,
                                         {{"TurnWheel", &GameController::TurnWheel},
                                          {"ClaimReward", &GameController::ClaimReward},
                                          {"CallRewardedAd", &GameController::CallRewardedAd},
                                          {"ClosePanel", &GameController::ClosePanel},
                                          {"ClaimTurnCost", &GameController::ClaimTurnCost}});
}

void GameController::Awake() {
    // The first controller to wake keeps the place; a later one does not take it over.
    if (!instance) instance = this;
    if (Text* t = turnCostText.Get()) t->text = std::to_string(turnCost);
    BuildWheel();
}

void GameController::BuildWheel() {
    GameObject* parent = wheelParent.Get();
    GameObject* original = pieceTemplate.Get();
    if (!parent || !original) {
        LogError("The wheel has no ", parent ? "piece template" : "wheel object", "; no pieces");
        return;
    }
    // Only a warning: the loop still builds kPieces pieces, whatever the data holds.
    if (PiecesOfWheel.size() != kPieces)
        LogWarning("The wheel has ", PiecesOfWheel.size(), " pieces; it needs ", kPieces);
    for (int i = 0; i < kPieces; ++i) {
        GameObject* piece = engine().Instantiate(original, parent, Vec3{}, Quat::Identity());
        if (!piece) continue;
        // Position and rotation are reset so that an offset of the template does not carry over
        // into the copies.
        piece->localPosition = {};
        piece->localRotation = Quat::Identity();
        piece->SetActive(true);
        piece->name = "Piece " + std::to_string(i + 1);
        // The turn is applied on top of the parent's rotation, so piece 0 stays level with the
        // wheel and piece 2 stands 90 degrees round.
        piece->SetRotation(Quat::AngleAxis(45.0f * float(i), Vec3::Forward()) * piece->rotation());
        if (auto* p = piece->GetComponent<PieceObject>()) p->SetValues(i);
    }
}

void GameController::Start() {
    // The deployment's key and unit id; a malformed one only fails the loads, never the wheel.
    AppSettings& settings = AppSettings::Of(engine());
    // A unit id set in the scene wins over the one in the settings.
    if (adUnitId.empty()) adUnitId = settings.GetString("mediation.rewardedAdUnitId");
    AdMediation& mediation = AdMediation::Of(engine());
    mediation.SetSdkKey(settings.GetString("mediation.sdkKey"));
    mediation.LoadRewardedAd(adUnitId);
}

// Reads the angle back from where the wheel's right-hand axis points. The result lies between -180
// and 180, so a wheel set to -270 reads as 90 and does not suit PieceAtAngle.
float GameController::WheelAngle() const {
    GameObject* wheel = wheelParent.Get();
    if (!wheel) return 0;
    Vec3 v = wheel->localRotation * Vec3::Right();
    return Atan2(v.y, v.x) * 180.0f / kPi;
}

void GameController::SetWheelAngle(float degrees) {
    if (GameObject* wheel = wheelParent.Get())
        wheel->localRotation = Quat::AngleAxis(degrees, Vec3::Forward());
}

void GameController::TurnWheel() {
    // One spin at a time: a second call would draw a new pick under the running one. A spin
    // cut short by closing the screen has ended with its routine, so the next one may start.
    if (_spin.Running()) return;
    // Stays off until ClaimReward or ClosePanel turns it on again.
    if (Button* b = turnButton.Get()) b->interactable = false;
    Random& random = engine().random();
    // Curve, turns and piece are drawn from the engine's generator in this order; moving a draw
    // changes what a given seed produces.
    randomChange = random.Range(0, 3);
    currentLerpRotationTime = 0;
    if (firstSpin) {
        // The header starts on piece 6, the piece under the pointer before the first turn.
        if (PiecesOfWheel.size() > 6) {
            if (Image* img = rewardImageHeader.Get()) {
                img->sprite = PiecesOfWheel[6].rewardIcon;
                img->gameObject()->SetActive(true);
            }
            if (Text* t = rewardTextHeader.Get()) {
                t->text = std::to_string(PiecesOfWheel[6].rewardAmount);
                t->gameObject()->SetActive(true);
            }
        }
        firstSpin = false;
    }
    int turns = random.Range(5, 8);
    int index = controlResultReward ? GetRewardIndex() : random.Range(0, kPieces);
    // Whole turns are taken off the sector's angle, so they lengthen the spin without moving the
    // landing: a sector at -90 with 5 turns gives -90 - 1800 = -1890. The clamp keeps the index
    // inside the table.
    finalAngle = sectorsAngles[size_t(std::clamp(index, 0, kPieces - 1))] - 360.0f * float(turns);
    // A prize still unclaimed from the last landing lapses when a new spin begins.
    _prizePending = false;
    // Has to be set before the routine starts, because Spin loops only while it is true.
    isStarted = true;
    engine().Note("wheel spin", std::to_string(index));
    _spin = StartRoutine(Spin());
}

// Takes the first piece whose chance is at least the drawn number, so the chances act as rising
// limits, not as separate weights. With chances 20, 50 and 100, a draw of 35 picks piece 1. A
// piece whose chance is no higher than an earlier one's is never picked, and when no chance
// reaches the draw the previous pick stands.
int GameController::GetRewardIndex() {
    int r = engine().random().Range(0, 100);
    for (size_t i = 0; i < PiecesOfWheel.size(); ++i)
        if (PiecesOfWheel[i].rewardChance >= r) {
            selectedRewardIndex = int(i);
            break;
        }
    return selectedRewardIndex;
}

Routine GameController::Spin() {
    while (isStarted) {
        float t = currentLerpRotationTime / maxLerpRotationTime;
        float e = SpinEase(randomChange, t);
        // Computed from the two end angles on each step instead of adding up small turns, so
        // rounding does not build up. From -90 to -1890, a share of 0.75 gives -1440.
        SetWheelAngle(startAngle + (finalAngle - startAngle) * e);
        // Advances by the fixed step's length, in keeping with the wait for the next fixed step
        // below.
        currentLerpRotationTime += float(engine().time().fixedDeltaTime);
        if (currentLerpRotationTime > maxLerpRotationTime) {
            currentLerpRotationTime = maxLerpRotationTime;
            isStarted = false;
            // Also the start of the next spin, so the wheel goes on from where it rests;
            // GiveAwardByAngle reads it, so it must be set before that call.
            startAngle = RestingAngle(finalAngle);
            // The wheel rests exactly on its landing angle, not one step short of it.
            SetWheelAngle(startAngle);
            GiveAwardByAngle();
        }
        co_await NextFixedStep();
    }
}

void GameController::GiveAwardByAngle() {
    LogInfo(int(startAngle));
    int piece = PieceAtAngle(startAngle);
    if (piece < 0) {
        LogInfo(kNoReward);
        return;
    }
    // Written only for an angle that matches a piece; otherwise the method has returned with no
    // prize pending and no panel to open.
    rewardIndex = piece;
    _prizePending = true;
    engine().Note("wheel landed", std::to_string(piece));
    // The result runs as a routine of its own, since Spin is about to end.
    StartRoutine(ShowResult(piece, IsRewardPiece(piece)));
}

Routine GameController::ShowResult(int piece, bool reward) {
    LogInfo(piece);
    co_await WaitSeconds(0.1);
    // A landing beyond the listed pieces still opens a panel, with the icon and amount it already
    // had.
    if (size_t(piece) < PiecesOfWheel.size()) {
        if (Image* img = rewardImagePopup.Get())
            img->sprite = PiecesOfWheel[size_t(piece)].rewardIcon;
        if (Text* t = rewardTextPopup.Get())
            t->text = std::to_string(PiecesOfWheel[size_t(piece)].rewardAmount);
    }
    if (GameObject* panel = reward ? popupPanel.Get() : TryAgainPanel.Get()) panel->SetActive(true);
}

void GameController::ClaimReward() {
    // A negative index becomes a huge number in the cast, so this one comparison covers both ends
    // of the range.
    const PieceFeatures* piece =
        size_t(rewardIndex) < PiecesOfWheel.size() ? &PiecesOfWheel[size_t(rewardIndex)] : nullptr;
    if (ParticleSystem* confetti = confetiEffect.Get()) {
        if (piece) confetti->texture = piece->confetiIcon;
        confetti->Play();
    }
    if (GameObject* panel = popupPanel.Get()) panel->SetActive(false);
    // One payment per landing: a second claim (a press that came twice, the advert's road after
    // a plain claim) pays nothing more.
    if (!_prizePending) {
        LogWarning("No wheel prize is waiting to be claimed");
    } else if (piece) {
        // Cleared before the payment, so nothing that follows can pay this landing again.
        _prizePending = false;
        switch (piece->rewardCategory) {
            case RewardEnum::Gold: {
                // Coins are added straight to the saved total, while sats go through the wallet.
                Preferences& prefs = engine().prefs();
                prefs.SetInt(keys::TotalCoins,
                             prefs.GetInt(keys::TotalCoins, 0) + piece->rewardAmount);
                engine().Note("wheel prize", "coins " + std::to_string(piece->rewardAmount));
                break;
            }
            case RewardEnum::Money:
                engine().Note("wheel prize", "sats " + std::to_string(piece->rewardAmount));
                if (WalletWithdraw* wallet = WalletWithdraw::Instance.Get())
                    wallet->UpdateBalance(keys::BTC, piece->rewardAmount, "SPIN WHEEL");
                else
                    LogError("No balance controller to credit the wheel's sats");
                break;
            // These categories pay nothing here and use up the landing without a message.
            case RewardEnum::Life:
            case RewardEnum::Energy:
            case RewardEnum::Gem1:
            case RewardEnum::Gem2:
            case RewardEnum::Gem3:
            case RewardEnum::Gem4:
                break;
            default:
                LogInfo(kNoReward);
                break;
        }
    }
    rewardMultiplier = 1;
    if (Button* b = turnButton.Get()) b->interactable = true;
}

void GameController::CallRewardedAd() {
    if (AdsController* ads = AdsController::Instance.Get())
        ads->ShowRewardAd();
    else
        LogWarning("No advert controller; the wheel's prize is claimed without an advert");
    // The prize does not wait for the advert to finish or succeed.
    DoubleReward();
}

// The advert button and the advert's reward callback both end here. When both come for one
// landing, the first claim pays and the second finds nothing pending.
void GameController::DoubleReward() {
    rewardMultiplier = 1;
    LogInfo("Rewards multiplier setted as ", rewardMultiplier);
    ClaimReward();
}

void GameController::ClosePanel() {
    rewardMultiplier = 1;
    // Closing in mid-spin leaves no claim to turn the button on again, so it is done here.
    if (Button* b = turnButton.Get()) b->interactable = true;
    // Hidden rather than destroyed: the screen lives on the backend's canvas, which outlasts
    // scene loads, so a destroyed wheel could not be opened again in this run.
    if (GameObject* panel = WheelPanel.Get()) panel->SetActive(false);
}

void GameController::ClaimTurnCost() {
    LogInfo("some");
    LogInfo("should show reward");
    LogWarning(
        "Here you should call your show rewarded ad function and when rewarded ad completed call "
        "DoubleReward() function as result.");
}

void GameController::InitializeRewardedAds() {
    // The listener is set before the request, so that it is in place when the first answer comes.
    AdMediation::Of(engine()).SetRewardedAdListener(this);
    RequestRewardedAd();
}

void GameController::RequestRewardedAd() {
    AdMediation::Of(engine()).LoadRewardedAd(adUnitId);
}

void GameController::OnRewardedAdLoaded(const std::string&) {
    // A successful load starts the waiting times over from the shortest.
    retryAttempt = 0;
}

void GameController::OnRewardedAdLoadFailed(const std::string&, int) {
    retryAttempt += 1;
    // The wait doubles with each failure in a row: 2, 4, 8, 16, 32, then 64 seconds, where it
    // stays.
    double delay = std::pow(2.0, std::min(6, retryAttempt));
    Invoke(delay, [this] { RequestRewardedAd(); });
}

void GameController::OnRewardedAdDisplayed(const std::string&) {}

void GameController::OnRewardedAdDisplayFailed(const std::string&, int) {
    // Asks for the next advert at once; the growing wait applies to failed loads only.
    RequestRewardedAd();
}

void GameController::OnRewardedAdClicked(const std::string&) {
    LogInfo("clciked");
}

void GameController::OnRewardedAdHidden(const std::string&) {
    // The advert has been shown by now, so another is loaded ahead for the next time.
    RequestRewardedAd();
}

void GameController::OnRewardedAdReceivedReward(const std::string&) {
    // Among the advert callbacks only this one claims the prize; being shown, clicked or closed
    // does not.
    DoubleReward();
}

void GameController::OnRewardedAdRevenuePaid(const std::string&) {
    LogInfo("NOW WORK1");
}

}  // namespace hr::FortuneWheel
