/*
 * Registers component types on an engine, brings up its systems and names its scenes, and
 * separately works out folders and the level count from the environment and the disk. SetUpGame
 * does the engine part in order: both registration passes, then the systems, then the scene list.
 * The remaining functions take no engine, so a caller can use them before one exists. CountLevels
 * reads the scene under the folder it is given, which may come from FindAssetsDir, and both depend
 * on the game scene lying at the same relative path.
 */
#include "scenes/game_setup.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "backend/account_recovery.hpp"
#include "backend/backend_game_controller.hpp"
#include "backend/fetch_balance.hpp"
#include "backend/wallet_withdraw.hpp"
#include "firefighting/aim_hint.hpp"
#include "firefighting/building.hpp"
#include "firefighting/health_text_area.hpp"
#include "firefighting/player_input.hpp"
#include "firefighting/pump.hpp"
#include "level/finish_action.hpp"
#include "level/coin_flight.hpp"
#include "level/fire_budget_text.hpp"
#include "level/level_indicator.hpp"
#include "level/level_loader.hpp"
#include "level/progress_bar.hpp"
#include "platform/ad_mediation.hpp"
#include "platform/ads.hpp"
#include "platform/analytics.hpp"
#include "platform/animation.hpp"
#include "platform/navigation.hpp"
#include "platform/physics.hpp"
#include "platform/platform.hpp"
#include "platform/scene_data.hpp"
#include "platform/social_sdk.hpp"
#include "rewards/open_url.hpp"
#include "rewards/referral_code_demo.hpp"
#include "rewards/share_manager.hpp"
#include "rewards/wheel_game_controller.hpp"
#include "rewards/wheel_piece_object.hpp"
#include "rewards/prize_tabs.hpp"
#include "rewards/wheel_profile_controller.hpp"
#include "rewards/wheel_stopper.hpp"
#include "shell/ads_controller.hpp"
#include "shell/analytics_initializer.hpp"
#include "shell/link_notice.hpp"
#include "shell/press_echo.hpp"
#include "shell/notice_timer.hpp"
#include "shell/panel_queue.hpp"
#include "shell/pp_shower.hpp"
#include "shell/settings.hpp"
#include "shell/social_sdk_initializer.hpp"
#include "shell/toast.hpp"
#include "timegate/time_cash_out_mnager.hpp"
#include "timegate/time_manger.hpp"
#include "timegate/day_checker.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/leaderboard_ui.hpp"
#include "tournament/timer.hpp"
#include "units/bad_unit_mover.hpp"
#include "units/good_unit_mover.hpp"
#include "units/unit_animator.hpp"
#include "wallet/main_script_zelnar_wallet.hpp"
#include "wallet/mithdraw.hpp"
#include "wallet/panel_properties.hpp"
#include "wallet/wallet_connect_link.hpp"
#include "wallet/withdraw.hpp"
#include "wallet/withdraw_panel_ui.hpp"
#include "wallet/zbd_login_controller.hpp"
#include "backend/cloud_database_controller.hpp"
#include "wallet/zelnar_wallet_manager.hpp"

#ifndef HOSERUSH_SOURCE_ASSETS
#define HOSERUSH_SOURCE_ASSETS "assets"
#endif

namespace hr {

namespace {
constexpr const char* kGameSceneFile = "scenes/game.json";

// The first LevelLoader in the node or under it, depth first.
const nlohmann::json* FindLevelLoader(const nlohmann::json& node) {
    // A node's own components are searched before its descendants, so a loader on a parent wins
    // over one further down. The is_object test must come first because value() throws on anything
    // that is not an object.
    if (auto cs = node.find("components"); cs != node.end() && cs->is_array())
        for (const auto& c : *cs)
            if (c.is_object() && c.value("type", "") == LevelLoader::kTypeName) return &c;
    // Trying both keys lets one function handle the scene's top level and the objects nested in
    // it. The result points into the caller's document and is valid only while that document lives
    // unchanged.
    for (const char* key : {"objects", "children"})
        if (auto list = node.find(key); list != node.end() && list->is_array())
            for (const auto& child : *list)
                if (child.is_object())
                    if (auto found = FindLevelLoader(child)) return found;
    return nullptr;
}
}  // namespace

// Each type is passed as a template argument, so a new component that scenes name needs its own
// line here as well as its include above.
void RegisterGameComponents(ComponentRegistry& r) {
    // Level flow.
    r.Register<Level>();
    r.Register<LevelLoader>();
    r.Register<GameManager>();
    r.Register<GameSettings>();
    r.Register<Splash>();
    r.Register<RestartButton>();
    r.Register<OnLevelComplete>();
    r.Register<FinishAction>();
    r.Register<ProgressBar>();
    r.Register<FireBudgetText>();
    r.Register<CoinFlight>();
    r.Register<LevelIndicator>();
    r.Register<LoseAction>();
    // Firefighting.
    r.Register<Building>();
    r.Register<BuildingEffects>();
    r.Register<BuildingTextureFire>();
    r.Register<FirePoint>();
    r.Register<HealthTextSpawner>();
    r.Register<HealthTextArea>();
    r.Register<TextAnimation>();
    r.Register<DelayObjectDestroyer>();
    r.Register<PlayerInput>();
    r.Register<StartWindow>();
    r.Register<AimHint>();
    r.Register<TargetMover>();
    r.Register<PumpActivator>();
    r.Register<NewPumpRotator>();
    r.Register<Water>();
    // Characters.
    r.Register<BadUnitMover>();
    r.Register<GoodUnitMover>();
    r.Register<WayPoint>();
    r.Register<GoodUnitsPool>();
    r.Register<UnitAnimator>();
    r.Register<UnitEffects>();
    // Backend account and economy.
    r.Register<BackendGameController>();
    r.Register<WalletWithdraw>();
    r.Register<fetchBalance>();
    // Tournaments, time gates, wallets and rewards: what the login and withdrawals call so far.
    r.Register<LeaderboardManager>();
    r.Register<LeaderboardUI>();
    r.Register<Timer>();
    r.Register<TimeCashOutMnager>();
    r.Register<TimeManger>();
    r.Register<DayChecker>();
    r.Register<ZBDLoginController>();
    r.Register<AccountRecovery>();
    r.Register<CloudDatabaseController>();
    r.Register<ReferralCodeDemo>();
    r.Register<OpenUrl>();
    r.Register<ShareManager>();
    // The wallet screen: the wallet app road and the wallet web road.
    r.Register<ZelnarWalletManager>();
    r.Register<WithdrawPanelUI>();
    r.Register<WithdrawPanelProperties>();
    r.Register<InstallPanelProperties>();
    r.Register<Withdraw>();
    r.Register<mithdraw>();
    r.Register<MainScriptZelnarWallet>();
    r.Register<WalletConnectLink>();
    // The fortune wheel.
    r.Register<FortuneWheel::GameController>();
    r.Register<FortuneWheel::PieceObject>();
    r.Register<FortuneWheel::Stopper>();
    r.Register<FortuneWheel::UIProfileController>();
    r.Register<FortuneWheel::PrizeTabs>();
    // Shell.
    r.Register<VibroControl>();
    r.Register<SettingsWindow>();
    r.Register<SettingsButton>();
    r.Register<PressEcho>();
    r.Register<AdsController>();
    r.Register<SocialSdkInitializer>();
    r.Register<AnalyticsInitializer>();
    r.Register<PPShower>();
    r.Register<Toast>();
    r.Register<ToastUIController>();
    r.Register<ToastUI>();
    r.Register<NoticeTimer>();
    r.Register<LinkNotice>();
    r.Register<PanelQueue>();
}

void SetUpGame(Engine& engine) {
    RegisterPlatformComponents(engine.registry());
    RegisterGameComponents(engine.registry());
    // A fixed order of the frame's systems keeps runs reproducible.
    PhysicsWorld::Of(engine);
    // The returned references are dropped here; what counts is the sequence of the calls, so
    // insert a new system with that in mind.
    PhysicsWorld2D::Of(engine);
    ParticleSimulation::Of(engine);
    NavigationSystem::Of(engine);
    // The outside SDKs answer at the completions step in this order too.
    Analytics::Of(engine);
    SocialSdk::Of(engine);
    AdNetwork::Of(engine);
    AdMediation::Of(engine);
    // The position in this list is the scene's index, so reordering the entries changes which
    // scene an index loads. The second entry shares its path constant with CountLevels, which
    // keeps the count tied to the scene listed here.
    engine.SetSceneList({{"start", "scenes/start.json"}, {"test_level 2", kGameSceneFile}});
}

std::filesystem::path FindAssetsDir(const std::filesystem::path& programPath) {
    namespace fs = std::filesystem;
    // An empty variable counts as unset. A set one is returned without looking at the disk, so a
    // mistyped folder shows only when something is read from it.
    if (const char* env = std::getenv("HOSERUSH_ASSETS_DIR"); env && *env) return env;
    // With an error code the filesystem calls below report failure instead of throwing, so a
    // system without /proc moves on to the next way of finding the program.
    std::error_code ec;
    // The running program itself: started through PATH its argv[0] is a bare name.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // This call resets ec when it succeeds, so the test below judges whichever lookup ran last.
    if (ec) exe = fs::canonical(programPath, ec);
    if (!ec) {
        // For /work/build/bin/game the first candidate resolves to /work/assets; for /usr/bin/game
        // the second resolves to /usr/share/hoserush/assets. The first match wins.
        for (fs::path candidate :
             {exe.parent_path() / "../../assets", exe.parent_path() / "../share/hoserush/assets"})
            if (fs::exists(candidate / "scenes/game.json", ec))
                return fs::weakly_canonical(candidate, ec);
    }
    // Also returned unchecked. If the build does not define the macro it is the relative path
    // "assets", which depends on the working directory.
    return HOSERUSH_SOURCE_ASSETS;
}

int CountLevels(const std::filesystem::path& assetsDir, std::string& error) {
    nlohmann::json scene;
    if (!LoadSceneData(assetsDir, kGameSceneFile, scene, error)) return -1;
    // The pointer refers into the local scene, so the count has to be taken before returning.
    const nlohmann::json* loader = FindLevelLoader(scene);
    if (!loader) {
        error = std::string(kGameSceneFile) + " has no LevelLoader";
        return -1;
    }
    auto levels = loader->find("_levels");
    // A loader whose list is absent or not an array gives 0, not -1, and sets no error here.
    // Twelve entries give 12, whatever each entry holds.
    return levels != loader->end() && levels->is_array() ? int(levels->size()) : 0;
}

std::filesystem::path DefaultDataDir() {
    // Empty variables are skipped at each step, so XDG_DATA_HOME="" with HOME=/home/u gives
    // /home/u/.local/share/hoserush. The folder is only named here, not created.
    if (const char* env = std::getenv("HOSERUSH_DATA_DIR"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "hoserush";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local/share/hoserush";
    // With none of the variables set, the data folder is relative, so starting from another
    // directory uses different data.
    return ".hoserush";
}

}  // namespace hr
