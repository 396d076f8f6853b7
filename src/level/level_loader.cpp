/*
 * Keeps the index of the shown level in the preferences and switches on the level object that
 * matches it. Awake reads the index and shows its level. An advance stores the next index first,
 * then loads the game scene or, in a tournament, shows the level inside the running scene. The
 * menu, splash and restart components steer by scene loads and the same preferences, and several
 * methods can also be reached by name through the CallMethod functions.
 */
#include "level/level_loader.hpp"

#include "firefighting/building.hpp"
#include "backend/backend_game_controller.hpp"
#include "level/progress_bar.hpp"
#include "platform/android.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "prefs/sounds.hpp"
#include "rewards/share_manager.hpp"
#include "rewards/store_page.hpp"
#include "tournament/leaderboard_manager.hpp"

namespace hr {

namespace {
// Scene indices, so they must match the order of the game's scenes; Splash loads its scene by name
// instead.
constexpr int kGameScene = 1;
constexpr int kStartScene = 0;
}  // namespace

void Level::Serialize(Archive& a) {
    a("_buildings", _buildings);
}

void LevelLoader::Serialize(Archive& a) {
    a("_levels", _levels);
    a("_levelForLoad", _levelForLoad);
    a("_progressBar", _progressBar);
}

// The strings are matched exactly: a renamed method must keep its old string here, or calls by
// that name return false.
bool LevelLoader::CallMethod(std::string_view m) {
    if (m == "LoadNextLevel")
        LoadNextLevel();
    else if (m == "RestartLevel")
        RestartLevel();
    else if (m == "SetLevel")
        SetLevel();
    else if (m == "SaveLevelInfo")
        SaveLevelInfo();
    else if (m == "LoadLevel")
        LoadLevel();
    else
        return false;
    return true;
}

// Without a stored level it writes 0 back, so the key exists from then on. The range is not
// checked here but in LoadLevel, which knows the list.
void LevelLoader::ReadCurrentLevel() {
    auto& prefs = engine().prefs();
    if (prefs.HasKey(keys::CurrentLevel)) {
        _currentLevel = prefs.GetInt(keys::CurrentLevel);
    } else {
        _currentLevel = 0;
        prefs.SetInt(keys::CurrentLevel, 0);
    }
}

void LevelLoader::Awake() {
    Instance = this;
    ReadCurrentLevel();
    LoadLevel();
}

// The score is cleared here and not in LoadLevel, so moving to another level inside a tournament
// does not reset it.
void LevelLoader::Start() {
    engine().prefs().SetInt(TournamentScore, 0);
}

// Only switches a level on. When the scene keeps running, the caller must already have switched
// the old one off, as FinishAction does before it calls LoadNextLevel.
void LevelLoader::LoadLevel() {
    if (_levels.empty()) {
        LogError("LevelLoader on '", gameObject()->Path(), "' has no levels to show");
        return;
    }
    if (_currentLevel < 0 || size_t(_currentLevel) >= _levels.size()) {
        // Stored by a build with more levels, or by SetLevel past the end: start over at the first.
        LogWarning("stored level ", _currentLevel, " is outside the ", _levels.size(),
                   " levels; showing level 0");
        _currentLevel = 0;
        engine().prefs().SetInt(keys::CurrentLevel, 0);
    }
    Level* level = _levels[size_t(_currentLevel)].Get();
    if (!level) {
        LogError("level ", _currentLevel, " of the loader is missing from the scene");
        return;
    }
    level->gameObject()->SetActive(true);
    engine().Note("level shown", Cat(_currentLevel, " ", level->gameObject()->name));
    // A tournament keeps the same bar from level to level, so each level shown has to hand over
    // its own buildings and index.
    if (ProgressBar* bar = _progressBar.Get()) {
        bar->SetBuildings(level->Buildings());
        bar->SetFinishAction(_currentLevel);
    } else {
        LogError("LevelLoader has no progress bar; the level cannot be lost");
    }
}

void LevelLoader::LoadNextLevel() {
    auto& prefs = engine().prefs();
    _currentLevel += 1;
    // With 30 levels, index 29 goes to 30 and wraps to 0, while TotalLevel goes on counting every
    // advance.
    if (_currentLevel >= int(_levels.size())) _currentLevel = 0;
    prefs.SetInt(keys::TotalLevel, prefs.GetInt(keys::TotalLevel, 0) + 1);
    // Stored before the branch because SaveLevelInfo reads the index back from the preferences.
    prefs.SetInt(keys::CurrentLevel, _currentLevel);
    engine().Note("level advanced", Cat(_currentLevel));
    if (prefs.GetInt(keys::IsInTournament, 0) == 1) {
        SaveLevelInfo();
    } else {
        prefs.Save();  // the advance survives the app closing right after it
        engine().LoadScene(kGameScene);
    }
}

// Writes no progress of its own: it takes the stored index again and shows that level without a
// scene load.
void LevelLoader::SaveLevelInfo() {
    ReadCurrentLevel();
    LoadLevel();
}

// _levelForLoad counts from 1 and 0 means no choice, so 3 stores index 2. The shown level stays
// until the index is next read and loaded.
void LevelLoader::SetLevel() {
    if (_levelForLoad != 0) engine().prefs().SetInt(keys::CurrentLevel, _levelForLoad - 1);
}

// The stored index is left alone, so the same level comes up again.
void LevelLoader::RestartLevel() {
    engine().LoadScene(kGameScene);
}

void GameManager::Serialize(Archive& a) {
    a("Menu", Menu);
    a("Gameplay", Gameplay);
    a("CoinText", CoinText);
    a("LevelLoader", LevelLoader);
    a("LevelGameObject", LevelGameObject);
    a("ZelnarText", ZelnarText);
}

bool GameManager::CallMethod(std::string_view m) {
    return CallFromTable(*this, m,
                         {{"Play", &GameManager::Play},
                          {"BackToMenu", &GameManager::BackToMenu},
                          {"shareText", &GameManager::shareText},
                          {"DisplayReferAndEarn", &GameManager::DisplayReferAndEarn}});
}

bool GameManager::CallMethodWith(std::string_view m, const std::string& text) {
    using TextMethod = void (GameManager::*)(const std::string&);
    // These methods take a text, so they need a member pointer type and a table separate from
    // those in CallMethod.
    static constexpr std::pair<std::string_view, TextMethod> kTable[] = {
        {"DisplayTournament", &GameManager::DisplayTournament}, {"OpenURL", &GameManager::OpenURL}};
    for (const auto& [name, call] : kTable)
        if (name == m) {
            (this->*call)(text);
            return true;
        }
    return false;
}

void GameManager::OpenURL(const std::string& address) {
    engine().urlOpener().Open(address);
}

// The second share action: straight to the phone's sending apps, without a chooser.
void GameManager::shareText() {
    // A failed start is caught here, so it costs a warning and the game carries on.
    try {
        AndroidBridge::Current().StartActivity(
            SendIntent({{kExtraSubject, subject}, {kExtraText, body}}));
    } catch (const AndroidException& e) {
        LogWarning("share: the sending app did not open: ", e.what());
    }
}

void GameManager::DisplayReferAndEarn() {
    if (BackendGameController* c = BackendGameController::Instance.Get())
        if (GameObject* panel = c->MyRefrralCodePanel.Get()) panel->SetActive(true);
}

void GameManager::DisplayTournament(const std::string& value) {
    if (LeaderboardManager* screen = LeaderboardManager::instance.Get())
        screen->ShowTournament(value);
    else
        LogWarning("DisplayTournament: the tournament screen has not been opened yet");
}

void GameManager::Awake() {
    instance = this;
}

// Coins and music are polled every frame, so a pay-out or a menu hidden through its parent needs
// no call to this component.
void GameManager::Update() {
    if (Text* t = CoinText.Get())
        t->text = std::to_string(engine().prefs().GetInt(keys::TotalCoins, 0));
    // The music follows the menu, however it was hidden or shown.
    if (Menu && Menu->activeInHierarchy())
        engine().audio().PlayMusic(sounds::MenuMusic);
    else
        engine().audio().StopMusic();
}

// Update no longer runs once the component is disabled, so the menu music has to be stopped here.
void GameManager::OnDisable() {
    engine().audio().StopMusic();
}

void GameManager::Play() {
    if (Menu) Menu->SetActive(false);
    if (Gameplay) Gameplay->SetActive(true);
}

void GameManager::BackToMenu() {
    // A tournament run is paid for and timed: back does not leave it.
    if (engine().prefs().GetInt(keys::IsInTournament, 0) == 1) return;
    // The game scene opens on the menu; the stored level is the one the player left.
    engine().LoadScene(kGameScene);
}

void GameSettings::Serialize(Archive& a) {
    a("_800x1000", _800x1000);
}

// With the flag off, the camera keeps the field of view it has.
void GameSettings::Awake() {
    if (!_800x1000) return;
    if (Camera* c = Camera::main()) c->fieldOfView = 50;
}

void Splash::Start() {
    Invoke(2.0, [this] { LoadScene(); });
}

void Splash::LoadScene() {
    engine().LoadScene("test_level 2");
}

// Unlike LevelLoader::RestartLevel, which loads the game scene, this goes back to the start scene;
// the stored level does not change.
void RestartButton::RestartLevel() {
    engine().LoadScene(kStartScene);
}

bool RestartButton::CallMethod(std::string_view m) {
    if (m != "RestartLevel") return false;
    RestartLevel();
    return true;
}

}  // namespace hr
