// hoserush: the game. A desktop window by default; --headless runs the same game without one.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/backend.hpp"
#include "app/desktop_android_bridge.hpp"
#include "app/deep_link_socket.hpp"
#include "app/headless_browser.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "backend/backend_client.hpp"
#include "backend/wallet_withdraw.hpp"
#include "platform/data_folder.hpp"
#include "platform/deep_links.hpp"
#include "platform/desktop_url_opener.hpp"
#include "platform/platform.hpp"
#include "platform/url_opener.hpp"
#include "prefs/keys.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/run_recorder.hpp"
#include "tournament/run_watch.hpp"
#include "wallet/wallet_service.hpp"
#if HOSERUSH_HAS_DESKTOP
#include "app/desktop/desktop.hpp"
#endif
#if HOSERUSH_HAS_BOT
#include "app/bot.hpp"
#include "app/tournament_bot.hpp"
#endif

using namespace hr;

namespace {

// The command line's values, with the defaults used when an option is absent. An empty string
// means the option was not given, and level -1 leaves the stored level alone.
struct Args {
    bool headless = false;
    bool bot = false;
    uint64_t seed = 1;
    double frameTime = 1.0 / 60;
    double seconds = 120;
    int level = -1;
    std::string dataDir;
    std::string inputScript;
    std::string screenshot;
    int frames = 0;
    bool verbose = false;
    int width = 540, height = 960;
    std::string backend;
    std::string tournament;  // with --bot: the kind of tournament it plays through
    // Tells an explicit `--seconds 120` from the default 120, which a tournament run replaces with
    // its longer bound.
    bool secondsGiven = false;
    std::string deepLink;
    std::string recipe;  // where the tournament run's recipe goes
    std::string watch;   // a verified run to play back
};

// The embedded server's development wallet knows the game by a key made at its start; the game
// holds it in memory only.
void UseEmbeddedWalletKey(Engine& engine, const Backend& backend) {
    // With a remote backend nothing is set here, as the key belongs to the embedded server's
    // wallet.
    if (backend.embedded()) WalletService::Of(engine).SetApiKey(backend.walletApiKey());
}

// A tournament run earns its fee, enrols and plays 120 s; it ends when the bot has read the board,
// or fails at this bound unless --seconds names another.
constexpr double kTournamentSeconds = 3600;

// The development ZEBEDEE account a headless run links when the game asks for a login.
constexpr const char* kHeadlessGamertag = "headless-player";

// A null result has two meanings, so `ok` must be looked at first: false is a failure already
// printed to stderr, true means no driver was asked for. A script takes precedence over the bot
// when both are given.
std::unique_ptr<InputDriver> MakeDriver(const Args& a, bool& ok) {
    ok = true;
    if (!a.inputScript.empty()) {
        std::vector<ScriptDriver::Step> steps;
        std::string error;
        if (!ScriptDriver::Load(a.inputScript, steps, error)) {
            std::fprintf(stderr, "hoserush: %s\n", error.c_str());
            ok = false;
            return nullptr;
        }
        return std::make_unique<ScriptDriver>(std::move(steps));
    }
#if HOSERUSH_HAS_BOT
    // The tournament test has to come first, since the plain bot's condition is true for a
    // tournament as well.
    if (a.bot && !a.tournament.empty()) return std::make_unique<TournamentBot>(a.tournament);
    if (a.bot) return std::make_unique<BotDriver>();
#else
    if (a.bot) {
        std::fprintf(stderr, "hoserush: this build has no bot player\n");
        ok = false;
        return nullptr;
    }
#endif
    return nullptr;
}

// Plays the session as fast as it can be stepped, with no wait between frames, then prints the
// summary. Without a driver the idle one supplies the opening taps. The result becomes the exit
// status: 1 only when a tournament bot did not finish.
int RunHeadless(Session& session, InputDriver* driver, const Args& a) {
    Engine& engine = session.engine();
    session.SetEventPrinter([](const std::string& line) { std::printf("%s\n", line.c_str()); });
    IdleDriver idle;
    const bool tournament = !a.tournament.empty();
    const double seconds = tournament && !a.secondsGiven ? kTournamentSeconds : a.seconds;
    // A run is bounded by game time; frozen time (a window left open) is bounded by frame count.
    uint64_t maxFrames = uint64_t((seconds + 60) / a.frameTime);
    // Time short of the bound by rounding alone counts as reached, so no extra frame is played for
    // it. With the defaults, 120 s at 1/60 s takes about 7200 frames, and the frame bound lies
    // near 10800, which leaves 60 s worth of frames for windows that freeze the clock.
    while (engine.time().time + 1e-9 < seconds && engine.time().frameCount < maxFrames &&
           !(driver && driver->Finished())) {
        // Input is queued before the step, so that the same frame can act on it.
        if (driver)
            driver->BeforeFrame(engine);
        else
            idle.BeforeFrame(engine);
        engine.Step(a.frameTime);
    }
    int status = 0;
    // Uses the loop's own tolerance, so a run that ended by reaching its time is not reported as
    // cut short.
    bool frameLimit = engine.time().time + 1e-9 < seconds;
#if HOSERUSH_HAS_BOT
    // The cast gives null for a null driver as well as for other kinds, so those runs skip this
    // block.
    if (auto* bot = dynamic_cast<TournamentBot*>(driver)) {
        frameLimit = false;  // the tournament's own line says how far it got
        if (bot->Finished()) {
            for (const std::string& line : bot->Report()) std::printf("%s\n", line.c_str());
        } else {
            std::printf(
                "tournament %s not finished after %.2f game seconds (bound %g s, --seconds): the "
                "bot was %s\n",
                a.tournament.c_str(), engine.time().time, seconds, bot->Doing().c_str());
            // A non-zero status also keeps main from writing a recipe for this run.
            status = 1;
        }
    }
#endif
    if (frameLimit)
        std::printf(
            "frame limit reached after %llu frames: game time stood at %.2f of %g s (it stands "
            "still while a window waits for a touch, such as the start window)\n",
            static_cast<unsigned long long>(engine.time().frameCount), engine.time().time, seconds);
    engine.prefs().Save();
    // Fires, hits, wins and the like come from this session's tally, while level, coins and
    // balances are read from the preferences and so include what earlier runs left in the data
    // folder.
    const RunTally& t = session.tally();
    std::printf(
        "summary: seed=%llu frames=%llu game_seconds=%.2f level=%d fires_lit=%d fires_out=%d "
        "hits=%d "
        "arsonists_fallen=%d wins=%d losses=%d advances=%d coins=%d btc=%s zlr=%s\n",
        static_cast<unsigned long long>(a.seed),
        static_cast<unsigned long long>(engine.time().frameCount), engine.time().time,
        engine.prefs().GetInt(keys::CurrentLevel, 0), t.firesLit, t.firesOut, t.hits,
        t.arsonistsFallen, t.wins, t.losses, t.advances, engine.prefs().GetInt(keys::TotalCoins, 0),
        BalanceText(engine.prefs().GetFloat(keys::BTC, 0)).c_str(),
        BalanceText(engine.prefs().GetFloat(keys::ZLR, 0)).c_str());
    std::fflush(stdout);
    return status;
}

// A verified run played back once the game has logged in: its frames and score, as the
// verifier reported them, on one line. The watcher's own preferences are put back after.
int WatchHeadless(Session& session, const Args& a) {
    Engine& engine = session.engine();
    // Control passes through three stages in one loop: step until the login is done, ask for the
    // run once, then step until playback leaves its Playing state. The wall-clock limit covers all
    // three together.
    RunWatch& watch = RunWatch::Of(engine);
    bool asked = false;
    std::string error;
    // The login and the read wait on the network, not on game time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (error.empty() && std::chrono::steady_clock::now() < deadline) {
        // Looked up again in each pass, because there may be no client yet; `asked` keeps the run
        // from being opened a second time.
        BackendClient* client = BackendClient::Of(engine);
        if (!asked && client && client->loggedIn()) {
            asked = true;
            watch.Open(a.watch, [&error](const std::string& e) { error = e; });
        }
        RunWatch* w = RunWatch::Watching(engine);
        // Ended and failed runs both leave the loop here; which one it was is sorted out below.
        if (w && w->state() != RunWatch::State::Playing) break;
        // A watched run is stepped at its own frame time, not at --frame-time, so that it advances
        // in the steps it gives.
        if (w)
            engine.Step(w->frameTime());
        else
            engine.Step(a.frameTime);
    }
    // Fetched afresh, since the loop may have ended by its deadline or an error with no run being
    // watched, in which case this is null.
    RunWatch* w = RunWatch::Watching(engine);
    // The first cause found is kept: an error from opening, then the playback's own failure, and
    // only then the time limit. `asked` tells whether the limit ran out before the login or after
    // it.
    if (error.empty() && w && w->state() == RunWatch::State::Failed) error = w->failure();
    if (error.empty() && !(w && w->state() == RunWatch::State::Ended))
        error = asked ? "the run did not end within 60 s" : "the game did not log in within 60 s";
    if (!error.empty()) {
        std::fprintf(stderr, "hoserush: run %s: %s\n", a.watch.c_str(), error.c_str());
        // Leaving is needed on failure too, or the watcher's own preferences would not be put
        // back.
        if (w) w->Leave();
        return 1;
    }
    // `w` cannot be null here: a null would have set an error above. Frames and score are read
    // before the run is left.
    std::printf("{\"run_id\":\"%s\",\"frames\":%llu,\"score\":%d}\n", a.watch.c_str(),
                static_cast<unsigned long long>(w->frame()), int(w->score()));
    std::fflush(stdout);
    // Leaving comes before saving, so that the preferences written are the watcher's own and not
    // those of the played run.
    w->Leave();
    engine.prefs().SaveIfDirty();
    return 0;
}

// The run's recipe, for hoserush-verify; a run that did not reach its time-up has none.
int WriteRecipe(Engine& engine, const std::string& path) {
    RunRecorder& run = RunRecorder::Of(engine);
    // Only the Done state has a recipe to write; this is checked before the file is opened, so an
    // earlier recipe at that path is not emptied for nothing.
    if (run.state() != RunRecorder::State::Done) {
        std::fprintf(stderr,
                     "hoserush: no tournament run reached its time-up; no recipe written\n");
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << RecipeText(run.recipe()) << "\n";
    // The text may still sit in the stream's buffer, so it is flushed before the check. This
    // catches a full disk as well as a file that could not be opened, since a stream that failed
    // to open stays failed.
    if (!out.flush()) {
        std::fprintf(stderr, "hoserush: the recipe could not be written to %s\n", path.c_str());
        return 1;
    }
    return 0;
}

// Links from later starts (`--deep-link`) reach this game while the returned socket lives.
std::unique_ptr<DeepLinkSocket> ListenForLinks(Session& session, const std::filesystem::path& dir,
                                               const std::string& launch, bool ownFolder) {
    // The socket's callback keeps a reference to this object, so the returned socket must be
    // destroyed before the session. The launch address is set even when no socket is opened.
    DeepLinks& links = DeepLinks::Of(session.engine());
    if (!launch.empty()) links.SetLaunchAddress(launch);
    // Without the folder's lock another game may own its socket.
    if (!ownFolder) return nullptr;
    std::string error;
    auto socket = DeepLinkSocket::Listen(
        dir, [&links](std::string url) { links.Deliver(std::move(url)); }, error);
    // A null socket is not fatal: the game runs on, and only links from later starts are lost.
    if (!socket) LogWarning("deep links: ", error, "; links cannot reach this game");
    return socket;
}

}  // namespace

// Checks the options, claims the data folder, starts or names the backend, then runs one session,
// headless or in a window. Past option parsing, status 2 stands for a request that cannot be
// carried out as given and 1 for a failure while starting or running. Locals are destroyed in
// reverse order, and several of them refer to earlier ones, so the order of the declarations
// matters.
int main(int argc, char** argv) {
    CLI::App app{"Hoserush: aim the water, put the fires out, stop the arsonists."};
    Args a;
    app.add_flag("--headless", a.headless, "Run without a window at a fixed frame time");
    app.add_flag("--bot", a.bot, "Let the bot player aim the water");
    app.add_option("--seed", a.seed, "Seed of the random generator")->capture_default_str();
    // The range also keeps zero out of the division that works out the headless frame bound.
    app.add_option("--frame-time", a.frameTime, "Seconds per frame in headless runs")
        ->check(CLI::Range(0.001, 1.0))
        ->capture_default_str();
    // The option's handle is kept because the parsed value alone cannot show whether the user gave
    // it.
    CLI::Option* secondsOption =
        app.add_option("--seconds", a.seconds,
                       "Game seconds a headless run lasts (with --tournament: at most, default "
                       "3600)")
            ->check(CLI::PositiveNumber)
            ->capture_default_str();
    // Negative values are refused, so -1 can only mean that the option was absent.
    app.add_option("--level", a.level,
                   "Level to show, counting from 0 for the first (stored as the current level)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--data-dir", a.dataDir,
                   "Folder of the preference store (default: the user data folder)");
    // Parsing only checks that the file exists; its lines are read later by MakeDriver, which
    // reports a faulty one.
    app.add_option("--input", a.inputScript,
                   "Pointer script: '<frame> down|move|up <pointer> <x> <y>' per line; frames "
                   "count from 1; x and y are the game's screen pixels from its lower left "
                   "corner (0 0) to (540 960), the headless screen --width x --height")
        ->check(CLI::ExistingFile);
    app.add_option("--screenshot", a.screenshot,
                   "Write a PNG of the window after --frames frames and exit");
    app.add_option("--frames", a.frames, "Frames before the screenshot")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--width", a.width, "Window width in pixels")
        ->check(CLI::Range(180, 4096))
        ->capture_default_str();
    app.add_option("--height", a.height, "Window height in pixels")
        ->check(CLI::Range(320, 4096))
        ->capture_default_str();
    app.add_option("--backend", a.backend,
                   "Address of a separate hoserush-server (default: one embedded in the game)");
    app.add_option("--tournament", a.tournament,
                   "With --bot: earn the fee, enrol and play one run of this tournament, then "
                   "print the score and the board and end")
        ->check(CLI::IsMember({"daily", "weekly", "monthly"}));
    app.add_option("--deep-link", a.deepLink,
                   "Hand this address to the game running on the data folder and exit, or start "
                   "the game with it when none runs (the desktop entry passes the browser's "
                   "return from a login here)");
    app.add_option("--recipe", a.recipe,
                   "With --tournament: write the run's recipe (docs/replay.md) to this file");
    app.add_option("--watch", a.watch,
                   "With --headless: play back the verified tournament run of this id (from the "
                   "board) and print its frames and score");
    app.add_flag("--verbose", a.verbose, "Print informational log lines too");
    // This macro returns from main itself, on a parse error and also after --help, so nothing
    // below runs then.
    CLI11_PARSE(app, argc, argv);
    a.secondsGiven = secondsOption->count() > 0;
    // These combinations are refused before the data folder or the backend is touched.
    if (!a.watch.empty() && !a.headless) {
        std::fprintf(stderr,
                     "hoserush: --watch is headless; add --headless (in the window, tap "
                     "the run on the tournament board)\n");
        return 2;
    }
    if (!a.tournament.empty() && !a.bot) {
        std::fprintf(stderr, "hoserush: --tournament is played by the bot; add --bot\n");
        return 2;
    }

    // Set before the first log line, so that --verbose covers the assets message below too.
    Log::SetConsoleLevel(a.verbose ? LogLevel::Info : LogLevel::Warning);
    SessionOptions so;
    so.seed = a.seed;
    so.dataDir = a.dataDir.empty() ? DefaultDataDir() : std::filesystem::path(a.dataDir);
    so.assetsDir = FindAssetsDir(argv[0]);
    LogInfo("assets from ", so.assetsDir.string());
    if (a.level >= 0) {
        std::string why;
        // A negative count means the levels could not be counted, and the check is skipped. With 5
        // levels, --level 4 passes and --level 5 is refused with the range 0 to 4.
        int levels = CountLevels(so.assetsDir, why);
        // An unreadable scene is reported when the game loads it.
        if (levels >= 0 && a.level >= levels) {
            std::fprintf(stderr,
                         "hoserush: --level %d is out of range: levels count from 0, this game "
                         "has %d (0 to %d)\n",
                         a.level, levels, levels - 1);
            return 2;
        }
        so.level = a.level;
    }
    // These sizes hold for a headless session; the window branch sets them back to the defaults.
    so.width = a.width;
    so.height = a.height;

    bool ok = true;
    std::unique_ptr<InputDriver> driver = MakeDriver(a, ok);
    // Tests `ok` and not the pointer, because a null driver is normal when a person plays or the
    // idle run is used.
    if (!ok) return 2;

    // Owner-only before anything in it is opened, however an earlier version left it.
    std::string folderError;
    if (!TightenDataFolder(so.dataDir, folderError))
        LogWarning("the data folder is not owner-only (", folderError,
                   "); another user of this machine may read it");

    // One game per data folder: a later start hands its link over and ends.
    std::unique_ptr<InstanceLock> instance;
    std::string lockError;
    // The lock is taken before the embedded backend and the session open anything in the folder,
    // so a second start ends without disturbing the running game. When taken, it is held by
    // `instance` until main returns.
    switch (InstanceLock::Take(so.dataDir, instance, lockError)) {
        case InstanceLock::Outcome::Taken:
            break;
        case InstanceLock::Outcome::Busy:
            // A second start is an error only if it brings no link; one that hands its link over
            // has done its job and exits with 0.
            if (a.deepLink.empty()) {
                std::fprintf(stderr, "hoserush: a game is already running on the data folder %s\n",
                             so.dataDir.c_str());
                return 1;
            }
            if (!DeepLinkSocket::Forward(so.dataDir, a.deepLink, lockError)) {
                std::fprintf(stderr, "hoserush: the link did not reach the running game: %s\n",
                             lockError.c_str());
                return 1;
            }
            std::printf("hoserush: the link went to the game already running\n");
            return 0;
        // The game still runs without the lock, but a null `instance` makes ListenForLinks leave
        // the folder's socket alone.
        case InstanceLock::Outcome::Failed:
            LogWarning(lockError, "; other starts cannot find this game");
            break;
    }

    // Declared before the session and so destroyed after it: the in-process transport keeps a
    // reference to the embedded server and must not outlive it.
    Backend backend;
    std::string backendError;
    // A remote address that cannot be used ends the start, since the user asked for that server,
    // while a failed embedded one only leaves the game without a login.
    if (!a.backend.empty()) {
        if (!backend.UseRemote(a.backend, backendError)) {
            std::fprintf(stderr, "hoserush: %s\n", backendError.c_str());
            return 2;
        }
    } else if (!backend.StartEmbedded(so.dataDir, backendError)) {
        // The game cannot log in then: its loading overlay stays and says so in one line.
        LogError(backendError);
    }

    if (a.headless) {
        Session session(so);
        if (!session.started()) {
            std::fprintf(stderr, "hoserush: the game's scenes could not be loaded from %s\n",
                         so.assetsDir.c_str());
            return 1;
        }
        // Nobody is there to read a browser: addresses go to the log, and the development login
        // of the game's own backend is answered with the run's development account.
        session.engine().SetUrlOpener(
            std::make_unique<HeadlessBrowser>(session.engine(), backend.url(), kHeadlessGamertag));
        // Declared after the session, as are the links, so that both are gone before the engine
        // they refer to.
        DesktopAndroidBridgeScope bridge(session.engine());
        auto links = ListenForLinks(session, so.dataDir, a.deepLink, instance != nullptr);
        BackendConnection how;
        // In-process answers arrive after a set number of frames, which keeps a run with the same
        // seed and input repeatable; a separate server has to be reached over HTTP.
        how.route = backend.embedded() ? BackendRoute::InProcess : BackendRoute::Http;
        backend.Connect(session.engine(), how);
        UseEmbeddedWalletKey(session.engine(), backend);
        // Playback takes the place of a played run, so the driver and --recipe are not used with
        // --watch.
        if (!a.watch.empty()) return WatchHeadless(session, a);
        int status = RunHeadless(session, driver.get(), a);
        // The recipe's status becomes the exit status, so asking for one when no tournament run
        // reached its time-up ends with 1 even though the play itself went well.
        if (status == 0 && !a.recipe.empty()) status = WriteRecipe(session.engine(), a.recipe);
        return status;
    }
#if HOSERUSH_HAS_DESKTOP
    std::string why;
    // Asked before the session is built, so a machine without a display gets its answer without
    // loading the scenes.
    if (!desktop::DisplayAvailable(why)) {
        std::fprintf(stderr,
                     "hoserush: no display found (%s).\n"
                     "Run it on a desktop, or without a window: scripts/run --headless [--bot]\n",
                     why.c_str());
        return 1;
    }
    // The window scales the game's logical frame; its layout and aiming stay in those pixels.
    so.width = SessionOptions{}.width;
    so.height = SessionOptions{}.height;
    Session session(so);
    if (!session.started()) {
        std::fprintf(stderr, "hoserush: the game's scenes could not be loaded from %s\n",
                     so.assetsDir.c_str());
        return 1;
    }
    session.engine().SetUrlOpener(std::make_unique<DesktopUrlOpener>());
    DesktopAndroidBridgeScope bridge(session.engine());
    auto links = ListenForLinks(session, so.dataDir, a.deepLink, instance != nullptr);
    // The default connection is used here, whether the backend is embedded or remote.
    backend.Connect(session.engine(), BackendConnection{});
    UseEmbeddedWalletKey(session.engine(), backend);
    // Only the size and the screenshot settings are passed on. The time limit stays 0, so
    // --seconds does not close the window.
    desktop::Options d;
    // The size from the command line goes to the window alone, not to the session.
    d.width = a.width;
    d.height = a.height;
    d.screenshot = a.screenshot;
    d.frames = a.frames;
    return desktop::Run(session, driver.get(), d);
#else
    std::fprintf(stderr, "hoserush: this build has no window; run with --headless\n");
    return 1;
#endif
}
