#pragma once
// The fortune wheel: eight pieces on a wheel that a spin turns for 5 seconds through 5 to 7 full
// turns, a pointer over the piece that lands, a reward popup for pieces 1, 3, 5 and 7 and a
// try-again panel for the others. A claim pays coins into "TotalCoins" or sats through the
// backend's balance update ("SPIN WHEEL"); a rewarded advert claims the same prize.
#include <array>
#include <string>
#include <vector>

#include "platform/ad_mediation.hpp"
#include "platform/component.hpp"
#include "platform/particles.hpp"
#include "platform/routine.hpp"
#include "platform/ui.hpp"

namespace hr::FortuneWheel {

enum class RewardEnum {
    None = 0,
    Gold = 1,
    Life = 2,
    Energy = 3,
    Gem1 = 4,
    Gem2 = 5,
    Gem3 = 6,
    Gem4 = 7,
    Money = 8
};

// One piece's designer data.
struct PieceFeatures {
    RewardEnum rewardCategory = RewardEnum::None;
    Color backgroundColor{1, 1, 1, 1};
    std::string backgroundSprite;
    std::string rewardIcon;  // replaced at wheel creation by its category's icon
    int rewardAmount = 0;
    int rewardChance = 0;  // a threshold against a draw of 0..99, not a weight
    std::string confetiIcon;
};

struct CategoryIcons {
    RewardEnum category = RewardEnum::None;
    std::string rewardIcon;
};

inline constexpr int kPieces = 8;
inline constexpr float kSpinSeconds = 5;

// The eased share of the spin done at t (0..1 of the spin): ease-out for curve 0, smootherstep
// for 1 and 2; clamped to 0..1.
float SpinEase(int randomChange, float t);
// The rotation a spin that ended at `finalAngle` rests at: below one turn, with the sign of the
// turn (-1890 gives -90, -2160 gives 0).
float RestingAngle(float finalAngle);
// The piece under the pointer at a resting angle, or -1 for an angle of no piece.
int PieceAtAngle(float angle);
// Pieces whose landing opens the reward popup (the others open the try-again panel).
constexpr bool IsRewardPiece(int piece) {
    return piece % 2 == 1;
}

class GameController : public Component, public RewardedAdListener {
    HR_COMPONENT(GameController)
public:
    // The first controller created.
    static inline Ref<GameController> instance;
    static GameController* ins() { return instance.Get(); }

    std::vector<PieceFeatures> PiecesOfWheel;
    Ref<GameObject> wheelParent;
    Ref<GameObject> pieceTemplate;
    std::vector<std::string> CustomBackgrounds;
    std::vector<CategoryIcons> categoryIcons;
    int turnCost = 0;
    bool controlResultReward = true;
    bool useCustomBackgrounds = false;
    Ref<GameObject> popupPanel;
    Ref<GameObject> TryAgainPanel;
    Ref<Button> turnButton;
    Ref<Image> rewardImageHeader;
    Ref<Text> rewardTextHeader;
    Ref<Image> rewardImagePopup;
    Ref<Text> rewardTextPopup;
    Ref<Text> turnCostText;
    Ref<ParticleSystem> confetiEffect;
    std::array<float, kPieces> sectorsAngles{-90, -135, -180, -225, -270, -315, -360, -45};
    float startAngle = 0;
    float finalAngle = 0;
    float currentLerpRotationTime = 0;
    float maxLerpRotationTime = kSpinSeconds;
    int rewardIndex = 0;
    int randomChange = 0;
    int rewardMultiplier = 1;
    int selectedRewardIndex = 0;
    bool isStarted = false;
    bool firstSpin = true;
    Ref<GameObject> WheelPanel;
    int retryAttempt = 0;
    std::string adUnitId;

    void Awake() override;
    void Start() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    void TurnWheel();
    int GetRewardIndex();
    void GiveAwardByAngle();
    void ClaimReward();
    void CallRewardedAd();
    void DoubleReward();
    void ClosePanel();
    void ClaimTurnCost();
    void InitializeRewardedAds();

    // The wheel's rotation now, degrees about z.
    float WheelAngle() const;
    // A landed prize that no claim has paid yet.
    bool prizePending() const { return _prizePending; }

    void OnRewardedAdLoaded(const std::string& adUnitId) override;
    void OnRewardedAdLoadFailed(const std::string& adUnitId, int errorCode) override;
    void OnRewardedAdDisplayed(const std::string& adUnitId) override;
    void OnRewardedAdDisplayFailed(const std::string& adUnitId, int errorCode) override;
    void OnRewardedAdClicked(const std::string& adUnitId) override;
    void OnRewardedAdHidden(const std::string& adUnitId) override;
    void OnRewardedAdReceivedReward(const std::string& adUnitId) override;
    void OnRewardedAdRevenuePaid(const std::string& adUnitId) override;

private:
    void BuildWheel();
    void SetWheelAngle(float degrees);
    void RequestRewardedAd();
    Routine Spin();
    Routine ShowResult(int piece, bool reward);

    bool _prizePending = false;
    RoutineHandle _spin;
};

}  // namespace hr::FortuneWheel
