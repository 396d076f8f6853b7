// The shipped game scene against the real server, over loopback HTTP and in process: the
// start-up chain, names, the level-end pay-outs, the header, withdrawals, and a server that
// stops in the middle of a level.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/bot.hpp"
#include "app/in_process_transport.hpp"
#include "backend/backend_client.hpp"
#include "backend/backend_game_controller.hpp"
#include "backend/fetch_balance.hpp"
#include "backend/wallet_withdraw.hpp"
#include "level/finish_action.hpp"
#include "level/level_loader.hpp"
#include "platform/curl_transport.hpp"
#include "platform/device_id.hpp"
#include "platform/platform.hpp"
#include "platform/url_opener.hpp"
#include "prefs/keys.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/leaderboard_ui.hpp"
#include "server/tests/support.hpp"
#include "support/settle.hpp"
#include "support/fake_http.hpp"
#include "wallet/zbd_login_controller.hpp"

using namespace hr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The two ways a game reaches the test server: over a loopback socket, or by direct calls into the
// server object. GameBackendTest runs with both, so a test there must hold whether answers come in
// wall-clock time or after a fixed number of frames.
enum class Route { Http, InProcess };
// GoogleTest finds this by argument-dependent lookup when it prints the parameter of a failed
// test, so it has to stay in the same namespace as Route.
void PrintTo(Route route, std::ostream* os) {
    *os << (route == Route::Http ? "Http" : "InProcess");
}

// Passes requests on and remembers what went out (method and path), so a test sees the order.
class RequestLog : public Transport {
public:
    // Takes over the real transport; apart from noting requests, every call is handed to it
    // unchanged.
    explicit RequestLog(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
    void Start(uint64_t id, HttpRequest request) override {
        std::string path = request.url.substr(request.url.find('/', request.url.find("//") + 2));
        // The network time source asks the same server at start; it is not the backend's chain.
        if (path == "/api/ip") return inner_->Start(id, std::move(request));
        std::string line = std::string(HttpMethodName(request.method)) + " " + path;
        // Both balances are asked for through the same path, so the symbol from the JSON body is
        // added: "POST /v1/functions/GetBalance ZLR". Without it the start-up test could not tell
        // which of the two went first.
        if (path == "/v1/functions/GetBalance")
            line += " " + Json::parse(request.body)["args"]["symbol"].get<std::string>();
        // Noted before it is passed on, so a request counts as sent even when the server is
        // stopped and the call fails.
        sent.push_back(line);
        // Runs before the inner transport has the request, so the callback sees the game as it was
        // when no answer could have come yet.
        if (onSend) onSend(line);
        inner_->Start(id, std::move(request));
    }
    std::vector<Answer> Collect() override { return inner_->Collect(); }
    std::size_t Waiting() const override { return inner_->Waiting(); }
    // Compares whole lines: method, path, query and, for GetBalance, the symbol must all match.
    size_t Count(const std::string& line) const {
        return size_t(std::count(sent.begin(), sent.end(), line));
    }
    std::vector<std::string> sent;
    std::function<void(const std::string&)> onSend;  // as each request goes out

private:
    // Owned here; the log itself belongs to the HTTP client once Game has installed it.
    std::unique_ptr<Transport> inner_;
};

// The game as it ships (its assets, its game scene) on a headless engine whose backend is the
// test server, reached the way `route` says.
class Game {
public:
    // Takes the address and the in-process server object from the same test server, so both routes
    // lead to the same accounts and clock. The test server must outlive the game.
    Game(hrtest::TestServer& server, Route route, const fs::path& data, uint64_t seed = 1)
        : Game(route, data, seed, "http://127.0.0.1:" + std::to_string(server.port()),
               &server.server()) {}
    // The game over HTTP to whatever listens at `base`.
    Game(const std::string& base, const fs::path& data)
        : Game(Route::Http, data, 1, base, nullptr) {}

private:
    // All constructors end here. `server` is used on the in-process route only, which is why the
    // constructor for a bare address, fixed to HTTP, may pass null.
    Game(Route route, const fs::path& data, uint64_t seed, const std::string& base,
         hoserush::server::Server* server) {
        EngineOptions o;
        o.seed = seed;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.dataDir = data;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        std::unique_ptr<Transport> transport;
        // The in-process transport takes the engine's frame count as its clock and answers two
        // frames after a request, so its timing is the same on each run. Its lambda captures
        // `this`; that holds because a Game can be neither copied nor moved.
        if (route == Route::Http)
            transport = std::make_unique<CurlTransport>();
        else
            transport = std::make_unique<InProcessTransport>(
                *server, base, [this] { return engine->time().frameCount; }, 2);
        auto logged = std::make_unique<RequestLog>(std::move(transport));
        // Taken before the move below, which leaves `logged` empty. The pointer is borrowed and
        // good only as long as the installed client exists.
        requests = logged.get();
        http = &HttpClient::Install(*engine, std::move(logged));
        BackendClient::Install(*engine, *http, base);
        // Flattens each notable event to "kind: detail", for example "withdraw: 200". NoteCount
        // and the prefix checks in the tests rely on this form.
        notes_ =
            engine->notable().Subscribe([this](const std::string& kind, const std::string& detail) {
                notes.push_back(kind + ": " + detail);
            });
    }

public:
    // The subscription is dropped while the engine that issued it still exists, and the engine
    // goes while the notes and the other members are still there. Doing both by hand keeps that
    // order independent of how the members are declared.
    ~Game() {
        notes_.Reset();
        engine.reset();
    }

    // The game scene, loaded at once; its components start with the next frame.
    void Open() { ASSERT_TRUE(engine->LoadSceneNow(1)); }
    // Each step is a fixed 1/60 s, so game time follows from the number of frames and not from the
    // speed of the machine: 120 frames make two seconds.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) engine->Step(1.0 / 60);
    }
    // Steps the engine until the HTTP client is at rest. A false result means that it never was,
    // so callers assert on it before they look at any answer.
    bool Settle() { return hrtest::SettleHttp(*engine, *http); }
    // An ASSERT in a void helper leaves only the helper: after a failure here the calling test
    // still goes on.
    void OpenAndSettle() {
        Open();
        ASSERT_TRUE(Settle()) << "the start-up chain never came to rest";
    }
    // There is one controller for the whole engine, and reloading the game scene keeps it, so a
    // reference taken once stays good across a reload.
    BackendGameController& controller() {
        BackendGameController* c = BackendGameController::Instance.Get();
        EXPECT_NE(c, nullptr);
        return *c;
    }
    // An object counts as shown only if its parents are active as well. A path that finds nothing
    // also counts as not shown.
    bool Shown(const std::string& path) {
        GameObject* o = engine->Find(path);
        return o && o->activeInHierarchy();
    }
    // A missing object or text component gives a message with the path instead of a crash, so the
    // failed comparison says what was looked for.
    std::string TextOf(const std::string& path) {
        GameObject* o = engine->Find(path);
        Text* t = o ? o->GetComponent<Text>() : nullptr;
        return t ? t->text : "<no text at " + path + ">";
    }
    // Counts notes equal to the whole string; kind and detail must both match, as in "balance: ZLR
    // 1".
    size_t NoteCount(const std::string& note) const {
        return size_t(std::count(notes.begin(), notes.end(), note));
    }
    Preferences& prefs() { return engine->prefs(); }
    // The menu's play control, as a finger presses it: the loader shows the stored level.
    void PressPlay() {
        engine->Find("UI/Menu/Play")->GetComponent<Button>()->Click();
        Frames(1);
    }
    // The level the loader shows and its outcome controller.
    FinishAction& ShownLevel() {
        // Looked up afresh on each call. Ending a level can move the loader on, so a test that
        // ends one level several times must keep the first reference.
        LevelLoader* loader = LevelLoader::Instance.Get();
        EXPECT_NE(loader, nullptr);
        return *loader->levels()[size_t(loader->currentLevel())]->GetComponent<FinishAction>();
    }

    std::unique_ptr<Engine> engine;
    HttpClient* http = nullptr;
    // Borrowed: ownership went to HttpClient::Install in the constructor.
    RequestLog* requests = nullptr;
    // Filled in the order the events happen and never cleared, so counts cover the game's whole
    // life, start-up included.
    std::vector<std::string> notes;

private:
    // Keeps the callback that fills `notes` registered until the destructor resets it.
    Subscription notes_;
};

// Hierarchy paths as Engine::Find takes them. They must follow any renaming in the scene: Shown
// reads an unknown path as hidden, so an expectation that a panel is closed would hold without
// testing anything.
const char* kOverlay = "Backend/Canvas/Loading";
const char* kNameForm = "Backend/Canvas/User Name Panel";
const char* kNameField = "Backend/Canvas/User Name Panel/Card/Name Field";
const char* kNameNotice = "Backend/Canvas/User Name Panel/Card/Notice";
const char* kNameReason = "Backend/Canvas/User Name Panel/Card/Reason";
const char* kTutorial = "Backend/Canvas/Zelnar Wallet Tutorial";
const char* kReferral = "Backend/Canvas/Referral Panel";
const char* kNotice = "Backend/Canvas/Notice";
const char* kNoticeText = "Backend/Canvas/Notice/Card/Message";
// Reads as sats taken today over the daily allowance, for example "100/200".
const char* kFillText = "Backend/Canvas/Withdraw Panel/Card/Fill Text";
// Shows the controller's Totalsats, for example "100 sats", which can differ from the header's
// stored balance until GetPoint has run.
const char* kSatsText = "Backend/Canvas/Withdraw Panel/Card/Balance";
const char* kHeaderSats = "UI/Menu/Header/Sats Badge/Value";
const char* kHeaderZelnar = "UI/Menu/Header/Zelnar Badge/Value";

// Each test gets its own server, folder and log, and may start several games on them. Accounts and
// the server's clock last for the whole test, so the cases of a table share them and need separate
// folders and tags. Games are locals of the test body and are gone before the server is.
class GameBackendTest : public ::testing::TestWithParam<Route> {
protected:
    hrtest::TestServer server;  // its clock stands at Wednesday 2025-03-05 10:00 UTC
    hrtest::TempDir dir;
    LogCapture log;
    // Counts the folders handed out. Tests also build ZEBEDEE tags from it after calling
    // NewDataDir, so the first case gets "tag1", the next "tag2", and no two cases share one.
    int folders = 0;

    // The device id lives in the data folder, so a new folder means a new player, and using a
    // folder again brings the same player back.
    fs::path NewDataDir() { return dir.path() / ("data" + std::to_string(folders++)); }
    std::unique_ptr<Game> NewGame(const fs::path& data, uint64_t seed = 1) {
        return std::make_unique<Game>(server, GetParam(), data, seed);
    }
    // The player of a data folder as the server sees it, for setting the scene up past the game.
    hrtest::Player PlayerOf(const fs::path& data) {
        // Creates the device id if the folder has none yet. A game opened on the folder later
        // finds that id and logs in to the same account, so credits and links made beforehand are
        // there at its start.
        return server.client().Login(LoadOrCreateDeviceId(data));
    }
    // Confirms the name as the form's button would, but runs no frames. The caller settles before
    // looking at the server's answer, or checks first what the confirmation does at once.
    void TypeName(Game& game, const std::string& name) {
        game.engine->Find(kNameField)->GetComponent<InputField>()->SetText(name);
        game.controller().SetName();
    }
    // A linked player with 300 sats whose game has just withdrawn the day's 200, its panel open.
    std::unique_ptr<Game> GameThatTookTheDaysAllowance(hrtest::Player& p) {
        // `p` is filled in so that the test can go on asking the server about the same player.
        // Three credits of 100 make 300; the withdrawal takes the allowance of 200 and leaves 100.
        const fs::path data = NewDataDir();
        p = PlayerOf(data);
        server.LinkZebedee(p, "hosemaster");
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(server.client().Succeeds(
                p, "UpdateBalance", {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
        auto game = NewGame(data);
        game->OpenAndSettle();
        // Stands for a ZEBEDEE login in this run. The link on the server is not enough: without
        // this flag WithdrawAll asks for a login and sends nothing.
        ZBDLoginController::instance->LoggedIn = true;
        // The login took Totalsats from the cache, which is empty in a new folder. This fetches
        // the server's 300, without which there would be nothing to withdraw.
        game->controller().GetPoint();
        EXPECT_TRUE(game->Settle());
        game->controller().OpenWithdrawPanel();
        game->controller().WithdrawAll();
        EXPECT_TRUE(game->Settle());
        return game;
    }
    // Reads the board as a separate account, "reader", which posts no score and so adds no entry
    // of its own.
    Json Board() {
        return server.client()
            .Send("GET", "/v1/leaderboards/PlayerScore?start=0&count=50", "",
                  server.client().Login("reader").ticket)
            .json;
    }
};

// The rivals score 1000 down to 989 and the player 500, which puts the player 13th. The game has
// to show that row twice: in its place in the top list and again below the separator.
TEST_P(GameBackendTest, TheWeeklyBoardShowsTheServersTopListAndThePlayersOwnRowAfterTheSeparator) {
    // Twelve rivals ahead of the player, every other one without a display name.
    auto& client = server.client();
    for (int i = 0; i < 12; ++i) {
        hrtest::Player rival = client.Login("rival" + std::to_string(i));
        // Rivals 0, 2, 4 and so on get a name; the others show how the board treats an account
        // without one.
        if (i % 2 == 0) {
            client.Send("PUT", "/v1/account/display-name",
                        Json{{"display_name", "Rival" + std::to_string(i)}}.dump(), rival.ticket);
        }
        client.Send("POST", "/v1/statistics",
                    Json{{"statistics", {{{"name", "PlayerScore"}, {"value", 1000 - i}}}}}.dump(),
                    rival.ticket);
    }
    // The account gets its name and score before the game starts, so the start-up chain finds a
    // finished player and the board has its row.
    const fs::path data = NewDataDir();
    hrtest::Player me = PlayerOf(data);
    client.Send("PUT", "/v1/account/display-name", Json{{"display_name", "Hosemaster"}}.dump(),
                me.ticket);
    client.Send("POST", "/v1/statistics",
                Json{{"statistics", {{{"name", "PlayerScore"}, {"value", 500}}}}}.dump(),
                me.ticket);

    auto game = NewGame(data);
    game->OpenAndSettle();
    game->engine->Find("UI/Tournament")->SetActive(true);
    LeaderboardManager* board = LeaderboardManager::instance.Get();
    ASSERT_NE(board, nullptr);
    board->tournamentType = LeaderboardManager::TournamentType::WEEKLY;
    GameObject* loading = game->engine->Find("UI/Tournament/Board/Loading");
    // Puts the loading sign up at once, before any frame has run; the answers then take it down.
    board->GetPlayerLeaderboardData();
    EXPECT_TRUE(loading->activeSelf());
    ASSERT_TRUE(game->Settle());
    // The player's own row comes from a request of its own, separate from the top list.
    EXPECT_EQ(game->requests->Count("GET /v1/leaderboards/PlayerScore/around-me?count=1"), 1u);
    EXPECT_FALSE(loading->activeSelf());

    GameObject* list = game->engine->Find("UI/Tournament/Board/List");
    ASSERT_EQ(list->children().size(), 15u);  // 13 rows, the separator, the player's row
    // Takes the index among all children. Child 13 is the separator, so it is checked by name and
    // not through this helper.
    auto row = [&](size_t i) { return list->children()[i]->GetComponent<LeaderboardUI>(); };
    // The rows show the display name with a "1" after it: "Rival0" becomes "Rival01", a missing
    // name becomes just "1", and "Hosemaster" becomes "Hosemaster1". The digit is not the rank.
    EXPECT_EQ(row(0)->userName(), "Rival01");
    EXPECT_EQ(row(0)->score(), "1000");
    EXPECT_EQ(row(1)->userName(), "1");
    EXPECT_EQ(row(12)->userName(), "Hosemaster1");
    EXPECT_TRUE(row(12)->selectedState->activeSelf());
    // The player's row in the list is enlarged through its first child; the row object itself is
    // not what is measured.
    EXPECT_FLOAT_EQ(list->children()[12]->children().front()->localScale.x, 1.05f);
    EXPECT_EQ(list->children()[13]->name, "Leaderboard Footer");
    EXPECT_EQ(row(14)->rank(), "13");
    EXPECT_EQ(row(14)->score(), "500");
    EXPECT_TRUE(row(14)->selectedState->activeSelf());
    // The week's end, for the countdown: the server's clock stands on Wednesday 2025-03-05.
    ASSERT_TRUE(board->periodEnd.has_value());
    // The week ends at the start of Monday, UTC: from Wednesday the 5th that is the 10th.
    EXPECT_EQ(*board->periodEnd, hrtest::At("2025-03-10T00:00:00Z"));
}

TEST_P(GameBackendTest, TheStartUpChainRunsInItsOrderOnANewAndOnAKnownDevice) {
    const fs::path data = NewDataDir();
    // Compared with the whole list of sent requests, so a request that is missing, repeated, extra
    // or out of order fails the test.
    const std::vector<std::string> chain = {
        "POST /v1/login/custom-id",
        "GET /v1/account",
        "GET /v1/inventory",
        "POST /v1/functions/createUser",
        "POST /v1/functions/hasDayPassed",
        "POST /v1/functions/GetBalance ZLR",
        "POST /v1/functions/GetBalance BTC",
    };
    {
        // The block ends the first game before the second opens the same folder, so the second
        // knows only what was stored in the folder and on the server.
        auto game = NewGame(data);
        bool overlayAtLogin = false;
        game->requests->onSend = [&](const std::string& line) {
            if (line == chain[0]) overlayAtLogin = game->Shown(kOverlay);
        };
        game->Open();
        game->Frames(1);
        // The callback refers to locals of this block that are destroyed before the game, so it is
        // taken off as soon as it has done its work.
        game->requests->onSend = nullptr;
        EXPECT_TRUE(overlayAtLogin) << "the overlay covers the game as the login goes out";
        // Over loopback the answer may already be in by the end of that frame; in process it
        // comes two frames later.
        if (GetParam() == Route::InProcess) {
            EXPECT_TRUE(game->Shown(kOverlay)) << "the overlay stays until the login answers";
        }
        ASSERT_TRUE(game->Settle());
        EXPECT_EQ(game->requests->sent, chain);
        EXPECT_FALSE(game->Shown(kOverlay));
        EXPECT_TRUE(game->Shown(kNameForm)) << "a new account has no name yet";
        EXPECT_EQ(BackendClient::Of(*game->engine)->titleId(), "hoserush");
        EXPECT_EQ(game->NoteCount("login: new player"), 1u);
        EXPECT_EQ(game->NoteCount("day check: new day"), 1u);
        EXPECT_EQ(game->TextOf(kHeaderSats), "0");
        EXPECT_EQ(game->TextOf(kHeaderZelnar), "0");
        EXPECT_FALSE(game->prefs().HasKey(keys::zelnarWalletTutorial)) << "no tutorial yet";
        // The preference is checked before the game settles, which shows that the count goes up on
        // confirming and not on the server's answer.
        TypeName(*game, "Hosemaster");
        EXPECT_EQ(game->prefs().GetInt(keys::zelnarWalletTutorial, -1), 1)
            << "the first name counts the tutorial at once";
        ASSERT_TRUE(game->Settle());
        EXPECT_FALSE(game->Shown(kNameForm));
        EXPECT_TRUE(game->Shown(kTutorial)) << "the tutorial follows the accepted name";
        auto opener = std::make_unique<RecordingUrlOpener>();
        RecordingUrlOpener* opened = opener.get();
        // Put in before the click, so the link is recorded and no browser opens.
        game->engine->SetUrlOpener(std::move(opener));
        game->engine->Find(std::string(kTutorial) + "/Get The App")
            ->GetComponent<Button>()
            ->Click();
        EXPECT_EQ(opened->opened, std::vector<std::string>{"https://play.google.com/store/apps/"
                                                           "details?id=com.quilvex.crypto.wallet"});
        game->engine->Find(std::string(kTutorial) + "/Close")->GetComponent<Button>()->Click();
        game->Frames(1);
        EXPECT_TRUE(game->Shown(kReferral));
    }
    // The same data folder again: the same player, with a name, and the tutorial's second showing.
    // A title id the client already has stays.
    auto game = NewGame(data);
    BackendClient::Of(*game->engine)->SetTitleId("configured");
    game->OpenAndSettle();
    EXPECT_EQ(BackendClient::Of(*game->engine)->titleId(), "configured");
    EXPECT_EQ(game->requests->sent, chain);
    EXPECT_EQ(game->NoteCount("login: known player"), 1u);
    EXPECT_EQ(game->NoteCount("name: Hosemaster"), 1u);
    EXPECT_FALSE(game->Shown(kNameForm));
    EXPECT_TRUE(game->Shown(kTutorial));
    // The first start counted 1 when the name was confirmed; this start, with the name already
    // known, counts the second showing.
    EXPECT_EQ(game->prefs().GetInt(keys::zelnarWalletTutorial, -1), 2);
    // A reload of the game scene keeps the one controller and its login.
    BackendGameController* first = &game->controller();
    game->engine->LoadScene(1);
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(&game->controller(), first);
    EXPECT_EQ(game->engine->FindObjectsOfType<BackendGameController>().size(), 1u);
    // One login for start-up and reload together: the reloaded scene does not log in again.
    EXPECT_EQ(game->requests->Count("POST /v1/login/custom-id"), 1u);
}

// At login Totalsats comes from the cached balance, cut to a whole number, and satsRedeemed from
// the day check. The server holds 200 - 120 = 80 sats, different from both cached values, so the
// test can tell the cache (150, or 12 from 12.5) from the fetched balance, which ends up in the
// preferences.
TEST_P(GameBackendTest, TheLoginFiguresComeFromTheCacheAndTheDayCheck) {
    struct Case {
        const char* what;
        float cachedSats;
        bool nextDay;  // the server's clock moves past midnight after 120 sats went out
        int totalsats, satsRedeemed;
        const char* dayNote;
    };
    const Case cases[] = {
        {"150 sats cached, same day", 150, false, 150, 120, "day check: same day"},
        {"12.5 sats cached, the next day", 12.5f, true, 12, 0, "day check: new day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path data = NewDataDir();
        hrtest::Player p = PlayerOf(data);
        // Linked on the server because the withdrawal below is refused for an account without a
        // ZEBEDEE link.
        server.LinkZebedee(p, "tag" + std::to_string(folders));
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(server.client().Succeeds(
                p, "UpdateBalance", {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
        ASSERT_TRUE(server.client().Call(p, "withdraw", {{"amount", 120}})["success"]);
        // Moves the server from 10:00 to 10:00 on the next day, so the 120 sats belong to
        // yesterday and the day check reports 0 redeemed.
        if (c.nextDay) server.clock().Advance(24h);
        auto game = NewGame(data);
        // Must be set before the scene opens, as the login reads it; the balance fetch at the end
        // of the chain overwrites it with 80.
        game->prefs().SetFloat(keys::BTC, c.cachedSats);
        game->OpenAndSettle();
        EXPECT_EQ(game->controller().Totalsats, c.totalsats);
        EXPECT_EQ(game->controller().satsRedeemed, c.satsRedeemed);
        EXPECT_EQ(game->NoteCount(c.dayNote), 1u);
        EXPECT_EQ(game->prefs().GetFloat(keys::BTC, -1), 80) << "the fetch replaces the cache";
    }
}

TEST_P(GameBackendTest, ARefusedNameShowsTheNoticeAndTheFormStaysForAnotherTry) {
    // Another account takes the name first, so the first case below is refused as a duplicate
    // although its letters differ in case.
    hrtest::Player other = server.client().Login("other-device");
    ASSERT_EQ(server.client()
                  .Send("PUT", "/v1/account/display-name",
                        Json{{"display_name", "Hosemaster"}}.dump(), other.ticket)
                  .status,
              200);
    auto game = NewGame(NewDataDir());
    game->OpenAndSettle();
    // One notice whatever the cause; under it the server's own reason.
    struct Case {
        const char* name;
        const char* reason;
    };
    // The two lengths lie just outside the limits: "ab" has 2 characters where 3 are needed, and
    // the last name has 26 where 25 are allowed.
    const Case cases[] = {
        {"HOSEMASTER", "Another player already has this display name."},  // another letter case
        {"ab", "A display name has 3 to 25 characters and no control characters."},
        {"Twenty-six letters or more", "A display name has 3 to 25 characters and no control "
                                       "characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied so that the notice left by the previous case cannot pass for this one's.
        game->engine->Find(kNameNotice)->GetComponent<Text>()->text.clear();
        TypeName(*game, c.name);
        ASSERT_TRUE(game->Settle());
        EXPECT_EQ(game->TextOf(kNameNotice), "*Name is already exist.");
        EXPECT_EQ(game->TextOf(kNameReason), c.reason);
        EXPECT_TRUE(game->Shown(kNameForm));
        EXPECT_FALSE(game->Shown(kTutorial)) << "the tutorial waits for the form";
        EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to set display name: "));
    }
    EXPECT_EQ(game->prefs().GetInt(keys::zelnarWalletTutorial, -1), 2)
        << "each confirmation counted, up to the second";
    // Typed text goes as it is, spaces and all; Enter in the field hands it in as OK does.
    game->engine->Find(kNameField)->GetComponent<InputField>()->SetText(" Fire Fly ");
    game->engine->Find(kNameField)->GetComponent<InputField>()->Submit();
    ASSERT_TRUE(game->Settle());
    EXPECT_FALSE(game->Shown(kNameForm));
    EXPECT_TRUE(game->Shown(kTutorial));
    EXPECT_FALSE(game->Shown(kReferral)) << "the referral panel waits for the tutorial";
    // Finds the account through the device id in the game's folder, so the name is read back from
    // the server and not from the game.
    hrtest::Player me = PlayerOf(game->engine->options().dataDir);
    EXPECT_EQ(server.client().Send("GET", "/v1/account", "", me.ticket).json["display_name"],
              " Fire Fly ");
}

TEST_P(GameBackendTest, ANewPlayersPanelsOpenOneAtATimeNameFormThenWalletPromptThenReferral) {
    auto game = NewGame(NewDataDir());
    // In the order they are expected to open; at the end the list of panels that came up must be
    // equal to this one.
    const std::vector<std::string> panels = {kNameForm, kTutorial, kReferral};
    std::vector<std::string> opened;  // each panel as it comes up
    std::string up;
    // Frames until the backend is quiet, watching every frame: never two panels at once.
    auto play = [&] {
        // Limited by wall-clock time because over HTTP the answers arrive in real time, however
        // many frames have run.
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        // Rest means five frames in a row with no request out. One quiet frame is not enough,
        // since an answer may lead to the next request a frame later; any request in flight sets
        // the count back to 0.
        for (int quiet = 0; quiet < 5;) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
            game->Frames(1);
            std::vector<std::string> shown;
            for (const std::string& p : panels)
                if (game->Shown(p)) shown.push_back(p);
            ASSERT_LE(shown.size(), 1u) << "frame " << game->engine->time().frameCount;
            std::string now = shown.empty() ? "" : shown.front();
            // A panel is noted only when it comes up, not on each frame it stays. As `up` turns
            // empty when nothing is shown, a panel that closed and opened again would be noted
            // twice and fail the final comparison.
            if (!now.empty() && now != up) opened.push_back(now);
            up = now;
            quiet = game->http->inFlight() == 0 ? quiet + 1 : 0;
            // Frames run far faster than real time, so this gives the server time to answer.
            if (game->http->inFlight() > 0) std::this_thread::sleep_for(200us);
        }
    };
    // Presses the panel's own Close button, then watches every frame until the backend is quiet
    // again, so a next panel that opens too early is caught.
    auto close = [&](const std::string& panel) {
        game->engine->Find(panel + "/Close")->GetComponent<Button>()->Click();
        play();
    };
    game->Open();
    play();
    EXPECT_EQ(up, kNameForm);
    TypeName(*game, "Hosemaster");
    play();
    EXPECT_EQ(up, kTutorial) << "the wallet prompt once the name is taken";
    close(kTutorial);
    EXPECT_EQ(up, kReferral);
    close(kReferral);
    EXPECT_EQ(up, "");
    EXPECT_EQ(opened, panels);
}

// A bot plays a new player's first level to the end. The loop stops at the note of the refreshed
// token balance, which comes last in the pay-out, or after 90 seconds of game time; the 60-second
// limit in wall time guards against a hang.
TEST_P(GameBackendTest, TheBotsWonLevelPaysCoinsScoreAndATokenAndShowsOneAdvert) {
    auto game = NewGame(NewDataDir(), 2);
    game->Open();
    BotDriver bot;
    auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (game->NoteCount("balance: ZLR 1") == 0 && game->engine->time().time < 90) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
        // The bot acts before the step, so the frame that follows sees its input.
        bot.BeforeFrame(*game->engine);
        game->Frames(1);
        // Sleeps only while a request is out, so that game time does not run far ahead of the
        // server.
        if (game->http->inFlight() > 0) std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->NoteCount("level won: Level 1"), 1u);
    EXPECT_EQ(game->prefs().GetInt(keys::TotalCoins, 0), 250);
    EXPECT_EQ(game->NoteCount("high score: 250"), 1u);
    EXPECT_EQ(game->NoteCount("score posted: PlayerScore 250"), 1u);
    EXPECT_EQ(game->NoteCount("advert shown: Interstitial_Android"), 1u);
    Json board = Board();
    ASSERT_EQ(board["entries"].size(), 1u) << board.dump();
    EXPECT_EQ(board["entries"][0]["value"], 250);
    // The test types no name; the bot filled in the name form.
    EXPECT_EQ(board["entries"][0]["display_name"], "Bot Hoser");
    // The next level's menu shows the refreshed token balance.
    EXPECT_FLOAT_EQ(game->prefs().GetFloat(keys::ZLR, 0), 1);
    // Gives the header a moment to pick up the stored balance after the last answer.
    game->Frames(2);
    EXPECT_EQ(game->TextOf(kHeaderZelnar), "1");
}

// One table for everything a level end can pay. A win pays 250 coins, a high score and a token; a
// loss pays the token alone; both show an advert. In a tournament none of this happens, and only
// the "level won" note remains.
TEST_P(GameBackendTest, LevelEndsPayOutsideTournamentsOnly) {
    struct Case {
        const char* what;
        bool win, tournament;
        // Empty leaves the preference unset, as for a new player, which is not the same as storing
        // a value.
        std::optional<int> coinsBefore;
        int runs;
        // `highScores` counts the requests to update the high score, `posted` the statistics that
        // follow the accepted ones.
        int coinsAfter, highScores, posted, tokens, adverts;
        int wonLines;  // "level won" in the log: once per win, however often it runs
    };
    // Coins go from 1000 to 1250, and from -1000 to -750; the server refuses that negative high
    // score, so it is sent but no statistic follows. Running a win twice on one level pays once,
    // but asks for an advert each time, hence 2 in that row.
    const Case cases[] = {
        {"a first win", true, false, std::nullopt, 1, 250, 1, 1, 1, 1, 1},
        {"a win with 1000 coins", true, false, 1000, 1, 1250, 1, 1, 1, 1, 1},
        {"a win run twice on one level", true, false, std::nullopt, 2, 250, 1, 1, 1, 2, 1},
        {"a win whose high score is refused", true, false, -1000, 1, -750, 1, 0, 1, 1, 1},
        {"a loss", false, false, 500, 1, 500, 0, 0, 1, 1, 0},
        {"a tournament win", true, true, std::nullopt, 1, 0, 0, 0, 0, 0, 1},
        {"a tournament win run twice", true, true, std::nullopt, 2, 0, 0, 0, 0, 0, 1},
        {"a tournament loss", false, true, std::nullopt, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto game = NewGame(NewDataDir());
        if (c.coinsBefore) game->prefs().SetInt(keys::TotalCoins, *c.coinsBefore);
        game->OpenAndSettle();
        // Set once start-up has settled and before Play, so the level is played in the state the
        // case names.
        game->prefs().SetInt(keys::IsInTournament, c.tournament ? 1 : 0);
        game->PressPlay();
        // The level that ended, also once a tournament has moved on to the next one.
        FinishAction& ended = game->ShownLevel();
        for (int i = 0; i < c.runs; ++i) c.win ? ended.ActivateWin() : ended.ActivateLose();
        ASSERT_TRUE(game->Settle());
        EXPECT_EQ(game->prefs().GetInt(keys::TotalCoins, 0), c.coinsAfter);
        EXPECT_EQ(game->requests->Count("POST /v1/functions/UpdateHighScore"),
                  size_t(c.highScores));
        EXPECT_EQ(game->requests->Count("POST /v1/statistics"), size_t(c.posted))
            << "the statistic follows an accepted high score only";
        EXPECT_EQ(game->requests->Count("POST /v1/functions/UpdateBalance"), size_t(c.tokens));
        // The refreshed balance must equal the number of tokens paid, since each case starts with
        // a new account.
        EXPECT_FLOAT_EQ(game->prefs().GetFloat(keys::ZLR, -1), float(c.tokens));
        size_t adverts = 0;
        // rfind with position 0 tests for a prefix. "advert show" is cut short on purpose, so that
        // it matches both adverts that were shown and those refused.
        for (const std::string& n : game->notes) adverts += n.rfind("advert show", 0) == 0;
        EXPECT_EQ(adverts, size_t(c.adverts)) << "shown, or refused while one is on screen";
        EXPECT_EQ(std::count_if(game->notes.begin(), game->notes.end(),
                                [](const std::string& n) { return n.rfind("level won", 0) == 0; }),
                  c.wonLines);
    }
}

// The badges show the stored balances, but the glow depends on the controller's Totalsats. After
// start-up the two differ: the badge has the fetched 100 while Totalsats still has the 0 from the
// empty cache, until GetPoint brings it up to date.
TEST_P(GameBackendTest, TheHeaderFollowsTheStoredBalancesAndGlowsWhileThereAreSats) {
    const fs::path data = NewDataDir();
    hrtest::Player p = PlayerOf(data);
    ASSERT_TRUE(server.client().Succeeds(
        p, "UpdateBalance", {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
    auto game = NewGame(data);
    // A cached value the server does not have: 12.5 can only come from the folder, and the fetched
    // 0 replaces it later.
    game->prefs().SetFloat(keys::ZLR, 12.5f);
    game->Open();
    game->Frames(1);
    EXPECT_EQ(game->TextOf(kHeaderZelnar), "12.5") << "the cache shows before any answer";
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->TextOf(kHeaderSats), "100");
    EXPECT_EQ(game->TextOf(kHeaderZelnar), "0");
    Animator* glow = game->engine->Find("UI/Menu/Header")->GetComponent<Animator>();
    EXPECT_FALSE(glow->enabled()) << "no sats counted yet: the login took the empty cache";
    game->controller().GetPoint();
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->controller().Totalsats, 100);
    EXPECT_TRUE(glow->enabled());
    EXPECT_EQ(game->TextOf(kSatsText), "100 sats");
}

// The amount asked for is the smaller of the player's sats and what is left of the day's 200. With
// 250 credited and 100 withdrawn, 150 sats remain and 100 may go, so it asks for 100. With 150
// credited and 100 withdrawn, 50 remain and it asks for those 50.
TEST_P(GameBackendTest, WithdrawalsAskForTheRestOfTheDaysAllowance) {
    struct Case {
        const char* what;
        // The login in this run and the link on the server are set apart: the first decides
        // whether the game asks at all, the second whether the server pays.
        bool linkedHere, linkedOnServer;
        int credit, withdrawnBefore;
        std::string sent;  // the request's amount, or empty for none
        std::string notice;
        int satsAfter;
        const char* allowanceAfter;
    };
    const Case cases[] = {
        {"not linked in this run", false, true, 150, 0, "", "", 150, "0/200"},
        {"no sats", true, true, 0, 0, "", "NOT ENOUGH BALANCE!", 0, "0/200"},
        {"150 sats with 100 withdrawn today", true, true, 250, 100, "100",
         "Withdrawal of 100 sats is on its way to", 50, "200/200"},
        {"50 sats with 100 withdrawn today", true, true, 150, 100, "50",
         "Withdrawal of 50 sats is on its way to", 0, "150/200"},
        {"linked here, unknown to the server", true, false, 100, 0, "100",
         "please login with ZEBEDEE", 100, "0/200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path data = NewDataDir();
        hrtest::Player p = PlayerOf(data);
        const std::string tag = "tag" + std::to_string(folders);
        if (c.linkedOnServer) server.LinkZebedee(p, tag);
        // Credits in parts of at most 100: 250 goes as 100, 100 and 50, and 0 makes no call.
        for (int left = c.credit; left > 0; left -= 100)
            ASSERT_TRUE(server.client().Succeeds(
                p, "UpdateBalance",
                {{"amount", std::min(left, 100)}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
        if (c.withdrawnBefore > 0) {
            ASSERT_TRUE(
                server.client().Call(p, "withdraw", {{"amount", c.withdrawnBefore}})["success"]);
        }
        auto game = NewGame(data);
        game->OpenAndSettle();
        BackendGameController& backend = game->controller();
        ZBDLoginController::instance->LoggedIn = c.linkedHere;
        // Loads the balance left on the server into Totalsats, from which WithdrawAll works; the
        // login took it from an empty cache.
        backend.GetPoint();
        ASSERT_TRUE(game->Settle());
        backend.OpenWithdrawPanel();
        EXPECT_EQ(game->TextOf(kFillText), std::to_string(c.withdrawnBefore) + "/200");
        // Taken after start-up, so that in the case without a login the test can show that the
        // press sent nothing at all.
        const size_t before = game->requests->sent.size();
        backend.WithdrawAll();
        ASSERT_TRUE(game->Settle());
        EXPECT_EQ(game->requests->Count("POST /v1/functions/withdraw"), c.sent.empty() ? 0u : 1u);
        if (!c.sent.empty()) {
            // Holds the amount of the last request and keeps it when the server refuses, as in the
            // case unknown to the server.
            EXPECT_EQ(backend.satoshiToDetuct, std::stoi(c.sent));
            EXPECT_EQ(game->NoteCount("withdraw: " + c.sent), 1u);
        }
        if (!c.linkedHere) {
            EXPECT_EQ(game->NoteCount("zebedee login: asked for"), 1u);
            EXPECT_EQ(game->requests->sent.size(), before) << "nothing is sent";
        }
        EXPECT_EQ(game->Shown(kNotice), !c.notice.empty());
        // Only the beginning is compared, because the paid notices end in the player's tag, which
        // differs from case to case.
        EXPECT_EQ(game->TextOf(kNoticeText).rfind(c.notice, 0), 0u) << game->TextOf(kNoticeText);
        EXPECT_EQ(backend.Totalsats, c.satsAfter);
        EXPECT_EQ(game->TextOf(kFillText), c.allowanceAfter);
        // A refusal for want of a link leads to the same request for a ZEBEDEE login as pressing
        // without one.
        if (std::string(c.notice) == "please login with ZEBEDEE") {
            EXPECT_EQ(game->NoteCount("zebedee login: asked for"), 1u);
        }
    }
}

// With 200 of 200 taken and 100 sats left, the press still sends a request, for 0. Its answer
// counts as a success but pays nothing, and it starts the timed wait that the first withdrawal did
// not.
TEST_P(GameBackendTest, AUsedUpAllowanceAsksForNothingAndItsAnswerStartsTheWait) {
    hrtest::Player p;
    auto game = GameThatTookTheDaysAllowance(p);
    BackendGameController& backend = game->controller();
    EXPECT_EQ(game->NoteCount("withdraw: 200"), 1u);
    EXPECT_EQ(game->TextOf(kFillText), "200/200");
    EXPECT_EQ(backend.satsRedeemed, 200) << "read back from the backend";
    EXPECT_EQ(game->NoteCount("timed wait: asked for"), 0u);

    backend.WithdrawAll();
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->NoteCount("withdraw: 0"), 1u);
    // One answer for the 200 taken in the helper and one for the 0 asked for here.
    EXPECT_EQ(game->NoteCount("withdraw answer: withdraw success"), 2u);
    EXPECT_EQ(game->NoteCount("timed wait: asked for"), 1u);
    EXPECT_EQ(game->TextOf(kFillText), "200/200");
    EXPECT_EQ(backend.Totalsats, 100) << "nothing more was paid";
    EXPECT_NE(game->TextOf(kNoticeText), "WITHDRAW SUCCESSFUL!")
        << "the backend's text replaces it";
    EXPECT_FALSE(game->TextOf(kNoticeText).empty());
}

// The game keeps running past 00:00 UTC with yesterday's allowance used up: it asks for nothing,
// the backend answers that a day has passed, and the next press takes the new day's sats.
TEST_P(GameBackendTest, AGameRunningPastMidnightWithdrawsOnTheNewDay) {
    hrtest::Player p;
    auto game = GameThatTookTheDaysAllowance(p);
    BackendGameController& backend = game->controller();
    backend.WithdrawAll();
    ASSERT_TRUE(game->Settle());
    ASSERT_EQ(game->NoteCount("withdraw: 0"), 1u) << "yesterday's allowance is used up";
    ASSERT_EQ(game->TextOf(kFillText), "200/200");

    // Only the server's clock moves; the game learns of the new day from the answer to its next
    // request.
    server.clock().Set(hrtest::At("2025-03-06T00:00:05Z"));
    backend.WithdrawAll();
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->NoteCount("withdraw: 0"), 2u) << "the game still counts yesterday's 200";
    EXPECT_EQ(game->NoteCount("withdraw answer: hasDayPassed success"), 1u);
    EXPECT_EQ(game->TextOf(kNoticeText),
              "A new day has begun: you can withdraw up to 200 sats today.");
    EXPECT_EQ(game->TextOf(kFillText), "0/200");
    EXPECT_EQ(backend.satsRedeemed, 0);

    // The count is back at 0, so the whole allowance is open and the 100 sats left from yesterday
    // are what limits the amount.
    backend.WithdrawAll();
    ASSERT_TRUE(game->Settle());
    EXPECT_EQ(game->NoteCount("withdraw: 100"), 1u);
    EXPECT_EQ(game->TextOf(kNoticeText), "Withdrawal of 100 sats is on its way to hosemaster.");
    EXPECT_EQ(game->TextOf(kFillText), "100/200");
    EXPECT_EQ(backend.satsRedeemed, 100) << "read back from the backend";
    EXPECT_EQ(backend.Totalsats, 0);
    // Asks the server itself, to show that the new day's count there is 100 and not yesterday's
    // 200 plus 100.
    EXPECT_EQ(server.client().Call(p, "getsatRedeemed")["data"], "100");
}

// The panel's WITHDRAW as a finger presses it: only a withdrawal that pays starts the daily
// gate's 24-hour line under it.
TEST_P(GameBackendTest, OnlyAPaidWithdrawalStartsTheDailyGatesWait) {
    struct Case {
        const char* what;
        bool linked;
        int credit;
        bool waits;
    };
    // Two presses that pay nothing, for different reasons, and one that pays; only the last may
    // leave the wait's preferences behind.
    const Case cases[] = {
        {"not linked", false, 100, false},
        {"no sats: NOT ENOUGH BALANCE!", true, 0, false},
        {"100 sats paid", true, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path data = NewDataDir();
        hrtest::Player p = PlayerOf(data);
        server.LinkZebedee(p, "tag" + std::to_string(folders));
        if (c.credit > 0) {
            ASSERT_TRUE(server.client().Succeeds(
                p, "UpdateBalance",
                {{"amount", c.credit}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
        }
        auto game = NewGame(data);
        game->OpenAndSettle();
        BackendGameController& backend = game->controller();
        ZBDLoginController::instance->LoggedIn = c.linked;
        backend.GetPoint();
        ASSERT_TRUE(game->Settle());
        backend.OpenWithdrawPanel();
        // Pressed through the button and not by calling WithdrawAll, so that whatever else hangs
        // on the click takes part as well.
        Button* withdraw = game->engine->Find("Backend/Canvas/Withdraw Panel/Card/Withdraw")
                               ->GetComponent<Button>();
        ASSERT_TRUE(withdraw->IsActiveAndEnabled() && withdraw->interactable);
        withdraw->Click();
        ASSERT_TRUE(game->Settle());
        // The start flag and the target date belong together: both are there after a paid
        // withdrawal, and neither after the other presses.
        EXPECT_EQ(game->prefs().GetInt("TimeStartNow", 0), c.waits ? 1 : 0);
        EXPECT_EQ(game->prefs().HasKey("TargetDate"), c.waits);
        EXPECT_EQ(backend.Totalsats, c.waits ? 0 : c.credit);
    }
}

// The player is named and the level running before the server stops, so what follows can fail only
// for want of a connection. Each call must end with a failure in the log, while frames and local
// coins carry on.
TEST_P(GameBackendTest, AServerThatStopsMidLevelLeavesTheLevelPlayingAndEveryCallFailing) {
    auto game = NewGame(NewDataDir(), 5);
    game->OpenAndSettle();
    TypeName(*game, "Stopper");
    ASSERT_TRUE(game->Settle());
    // Play starts: the menu's control, then the first touch.
    game->PressPlay();
    game->engine->input().PointerDown(0, {270, 480});
    game->engine->input().PointerUp(0, {270, 480});
    game->Frames(60);
    const double playing = game->engine->time().time;
    ASSERT_GT(playing, 0.5);

    server.server().Stop();
    const size_t sentBefore = game->requests->sent.size();
    // Cleared after the stop, so the failures counted below belong to the calls made from here on.
    log.Clear();
    // Sends two requests, for the high score and the token. The three calls after it add one each,
    // which makes five; no statistic follows, as no high score was accepted.
    game->ShownLevel().ActivateWin();
    game->controller().GetPoint();
    game->controller().AddPoint(10);
    WalletWithdraw::Instance->GetBalance(keys::BTC);
    ASSERT_TRUE(game->Settle()) << "every call comes to an end";
    game->Frames(120);
    EXPECT_GT(game->engine->time().time, playing + 2) << "the level plays on";
    EXPECT_EQ(game->prefs().GetInt(keys::TotalCoins, 0), 250) << "the coins are local";
    const size_t sent = game->requests->sent.size() - sentBefore;
    EXPECT_EQ(sent, 5u) << "high score, token, points, add point, balance";
    size_t failures = 0;
    // Matches the HTTP client's own warnings, one for each failed request, and not the messages
    // the callers log on top of them.
    for (const auto& line : log.Lines())
        failures += line.level == LogLevel::Warning && line.text.rfind("http: ", 0) == 0 &&
                    line.text.find(" failed: ") != std::string::npos;
    EXPECT_EQ(failures, sent) << "each call says in the log that it failed";
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Failed to execute cloud script. Error: "));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Error calling cloud script: "));
    EXPECT_EQ(game->controller().Totalsats, 0) << "a failed credit adds nothing";
}

// The server is stopped before the game exists, so even the first request fails.
TEST_P(GameBackendTest, AFailedLoginKeepsTheOverlayAndSaysWhy) {
    server.server().Stop();
    auto game = NewGame(NewDataDir());
    game->OpenAndSettle();
    // Half a second more after the failure: the overlay must still be up, and the single login in
    // the list shows that no second try went out.
    game->Frames(30);
    EXPECT_TRUE(game->Shown(kOverlay));
    EXPECT_EQ(game->TextOf("Backend/Canvas/Loading/Reason"), "No connection to the game server.");
    EXPECT_EQ(game->requests->sent, std::vector<std::string>{"POST /v1/login/custom-id"})
        << "none of the chain runs";
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Login failed: "));
}

// Not part of the parameterized suite: the fake server speaks HTTP only, so the in-process route
// cannot reach it.
TEST(MisbehavingBackendTest, ASlowOrGarbledBackendHoldsNoFrame) {
    struct Case {
        const char* what;
        bool hold;           // the answer waits until the test lets it go
        const char* body;    // then this, as text/html
        const char* reason;  // on the overlay once it has come
    };
    // "{}" is valid JSON but has no login in it, so both answers end in the same refusal, one late
    // and one at once.
    const Case cases[] = {
        {"an answer that takes its time", true, "{}", "Login refused: "},
        {"an answer that is not JSON", false, "<html>502 Bad Gateway</html>", "Login refused: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives the same answer to every request, the world time's included, which is why two
        // requests are in flight while it holds. The request log leaves that one out, so `sent`
        // still lists the login alone.
        hrtest::FakeHttp fake(
            [&c](hrtest::FakeHttp& self, const hrtest::FakeRequest&, hrtest::FakeResponse& res) {
                if (c.hold) self.Hold(30s);
                res.SetContent(c.body, "text/html");
            });
        hrtest::TempDir dir;
        // Declared after the fake server and the folder, so it is destroyed before them.
        Game game(fake.Url(""), dir.path() / "data");
        game.Open();
        // Two seconds of frames go by while the login is out; a frame that waited for it would
        // never come back before the answer is let go below.
        game.Frames(120);
        // 120 frames make two seconds; the limit of 1.9 leaves room for rounding.
        EXPECT_GE(game.engine->time().time, 1.9);
        EXPECT_TRUE(game.Shown(kOverlay));
        if (c.hold) {
            EXPECT_EQ(game.http->inFlight(), 2u) << "the login (and the world time) are still out";
        }
        // Lets the held answer go. This has to come before Settle, which waits for the login to
        // end.
        fake.Release();
        ASSERT_TRUE(game.Settle());
        EXPECT_TRUE(game.Shown(kOverlay)) << "no login, no game";
        EXPECT_EQ(game.TextOf("Backend/Canvas/Loading/Reason").rfind(c.reason, 0), 0u)
            << game.TextOf("Backend/Canvas/Loading/Reason");
        EXPECT_EQ(game.requests->sent, std::vector<std::string>{"POST /v1/login/custom-id"});
    }
}

// Runs each test of the fixture once per route. The lambda gives the name that ends each test's
// full name, so a failure shows its route; GoogleTest takes only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(Routes, GameBackendTest, ::testing::Values(Route::Http, Route::InProcess),
                         [](const auto& info) {
                             return info.param == Route::Http ? "Http" : "InProcess";
                         });

}  // namespace
