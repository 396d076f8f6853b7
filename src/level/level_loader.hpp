#pragma once
#include <string>
#include <vector>

#include "platform/component.hpp"
#include "rewards/store_page.hpp"

namespace hr {

class Building;
class ProgressBar;

// The root of one level: the buildings whose damage the progress bar counts.
class Level : public Component {
    HR_COMPONENT(Level)
public:
    const std::vector<Ref<Building>>& Buildings() const { return _buildings; }
    void Serialize(Archive& a) override;

    std::vector<Ref<Building>> _buildings;
};

// Decides which level is shown, advances (wrapping after the last) and restarts.
class LevelLoader : public Component {
    HR_COMPONENT(LevelLoader)
public:
    static inline const char* TournamentScore = "TournamentScore";
    static inline Ref<LevelLoader> Instance;

    void Awake() override;
    void Start() override;
    void LoadLevel();
    void LoadNextLevel();
    void SaveLevelInfo();
    void SetLevel();
    void RestartLevel();

    const std::vector<Ref<Level>>& levels() const { return _levels; }
    int currentLevel() const { return _currentLevel; }

    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view m) override;

    std::vector<Ref<Level>> _levels;
    int _levelForLoad = 0;
    Ref<ProgressBar> _progressBar;
    int _currentLevel = 0;

private:
    void ReadCurrentLevel();
};

// The menu shell: switches from the menu to play and shows the coin count.
class GameManager : public Component {
    HR_COMPONENT(GameManager)
public:
    static inline Ref<GameManager> instance;
    void Awake() override;
    void Update() override;
    void OnDisable() override;
    void Play();
    // The back key during a level: the menu again, with the level left unchanged in the store;
    // nothing during a tournament run.
    void BackToMenu();
    // Opens the tournament of a kind ("daily", "weekly", "monthly") on the tournament screen.
    void DisplayTournament(const std::string& value);
    void OpenURL(const std::string& address);
    void shareText();
    // Opens the panel with the player's own referral code.
    void DisplayReferAndEarn();
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view m) override;
    bool CallMethodWith(std::string_view m, const std::string& text) override;

    Ref<GameObject> Menu;
    Ref<GameObject> Gameplay;
    Ref<class Text> CoinText;
    Ref<GameObject> LevelLoader;
    Ref<GameObject> LevelGameObject;
    Ref<class Text> ZelnarText;
    // The second share action's texts: fixed, not scene values.
    std::string subject = "Crestmarch Earn BTC";
    std::string body = StorePage(kGamePackage);
};

// Narrows the camera's field of view for the 800 x 1000 screen format.
class GameSettings : public Component {
    HR_COMPONENT(GameSettings)
public:
    void Awake() override;
    void Serialize(Archive& a) override;
    bool _800x1000 = false;
};

// The start scene: loads the game scene two seconds after it starts.
class Splash : public Component {
    HR_COMPONENT(Splash)
public:
    void Start() override;
    void LoadScene();
};

// Goes back to the start scene.
class RestartButton : public Component {
    HR_COMPONENT(RestartButton)
public:
    void RestartLevel();
    bool CallMethod(std::string_view m) override;
};

// A marker that scene objects may carry.
class OnLevelComplete : public Component {
    HR_COMPONENT(OnLevelComplete)
};

}  // namespace hr
