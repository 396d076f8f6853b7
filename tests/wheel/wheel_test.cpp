// The fortune wheel as it ships (the game scene's wheel screen) on a headless engine whose
// backend is the real server, reached in process: where each spin lands, the pick by chances,
// the pointer's header, the prizes as the server credits them, the rewarded advert's road and the
// mediation SDK's reloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "app/in_process_transport.hpp"
#include "backend/backend_client.hpp"
#include "backend/backend_game_controller.hpp"
#include "platform/device_id.hpp"
#include "platform/platform.hpp"
#include "platform/test_mode_ad_mediation.hpp"
#include "platform/test_mode_ads.hpp"
#include "prefs/keys.hpp"
#include "rewards/wheel_game_controller.hpp"
#include "rewards/wheel_piece_object.hpp"
#include "scenes/game_setup.hpp"
#include "server/tests/support.hpp"

using namespace hr;
using namespace hr::FortuneWheel;
namespace fs = std::filesystem;

namespace {

// Plays the wheel screen through its own buttons and checks what the player sees, what the game
// notes and what the server's books say. WheelGame owns one engine wired to the test server; a
// test fixes the outcome through the pieces' thresholds, presses SPIN, steps frames until the
// wheel rests and then reads panels, notes and balances. Game time advances only when a test steps
// it, so delays are counted in frames of 1/60 s. The games of one test share its server, but each
// has its own data folder. The last two tests call the angle and easing functions without an
// engine.
const std::string kPanel = "Backend/Canvas/Lucky Wheel Panel";
const std::string kCard = kPanel + "/Card";

// The shipped game scene on a headless engine, its backend the test server in process.
class WheelGame {
public:
    // Sets up the game before installing the HTTP client and the backend, and leaves the scene
    // unloaded, so that a test can still change adverts or wheel data before the screen starts.
    WheelGame(hrtest::TestServer& server, const fs::path& data, uint64_t seed = 1) {
        EngineOptions o;
        o.seed = seed;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.dataDir = data;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        // The transport reads the frame count through this object, and the note subscription below
        // writes to it as well, so a WheelGame has to stay at one address; the helpers hand it
        // round by unique_ptr.
        http = &HttpClient::Install(
            *engine, std::make_unique<InProcessTransport>(
                         server.server(), base, [this] { return engine->time().frameCount; }, 2));
        BackendClient::Install(*engine, *http, base);
        // Kind and detail are joined into one line, such as "wheel landed: 3", which is the form
        // NoteCount compares in full.
        notes_ =
            engine->notable().Subscribe([this](const std::string& kind, const std::string& detail) {
                notes.push_back(kind + ": " + detail);
            });
    }
    // The subscription ends while the engine it was made on is still alive, and nothing that
    // happens during the engine's teardown reaches the notes.
    ~WheelGame() {
        notes_.Reset();
        engine.reset();
    }

    // The game scene, its start-up chain at rest, the wheel screen open.
    void OpenWheel() {
        // A failed ASSERT leaves this function, not the test that called it; the failure is
        // recorded and the test goes on.
        ASSERT_TRUE(engine->LoadSceneNow(1));
        Settle();
        BackendGameController* c = BackendGameController::Instance.Get();
        ASSERT_NE(c, nullptr);
        c->OpenLuckyWheelPanel();
        Frames(1);
        ASSERT_NE(GameController::ins(), nullptr);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) engine->Step(1.0 / 60);
    }
    // Steps until five frames in a row have nothing in flight. One quiet frame is not enough,
    // because handling an answer may send the next request, which sets the count back to 0. After
    // 30 seconds of wall clock it returns anyway, and the caller's own checks have to show the
    // failure.
    void Settle() {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int quiet = 0;
        while (quiet < 5 && std::chrono::steady_clock::now() < giveUp) {
            engine->Step(1.0 / 60);
            quiet = http->inFlight() == 0 ? quiet + 1 : 0;
        }
    }
    // Dereferences the instance without a check, so it is meant for use after OpenWheel or
    // OpenWith has opened the screen.
    GameController& wheel() { return *GameController::ins(); }
    GameObject* Find(const std::string& path) { return engine->Find(path); }
    // A missing object counts as hidden, so a false answer does not prove that the path exists.
    bool Shown(const std::string& path) {
        GameObject* o = Find(path);
        return o && o->activeInHierarchy();
    }
    // A missing object or text gives a placeholder with the path in it, so the comparison fails
    // with a readable message instead of a crash.
    std::string TextOf(const std::string& path) {
        GameObject* o = Find(path);
        Text* t = o ? o->GetComponent<Text>() : nullptr;
        return t ? t->text : "<no text at " + path + ">";
    }
    // Steps no frame after the click, which lets a test look at what the press did by itself.
    void Press(const std::string& path) {
        GameObject* o = Find(path);
        ASSERT_NE(o, nullptr) << path;
        o->GetComponent<Button>()->Click();
    }
    // Only piece `piece` passes the pick's test, whatever the draw.
    void Rig(int piece) {
        // Draws run from 0 to 99 and a piece passes when the draw is at most its chance: 100
        // passes for each draw and -1 for none.
        for (size_t i = 0; i < wheel().PiecesOfWheel.size(); ++i)
            wheel().PiecesOfWheel[i].rewardChance = int(i) == piece ? 100 : -1;
    }
    // Presses SPIN and steps frames until the wheel rests; the game seconds it turned.
    double SpinAndWait() {
        // The wait is bounded at 480 frames, 8 s for a spin of 5 s. If the press starts no spin,
        // the loop ends at once and the result is about 0, so a test that cares has to check the
        // time or the landing.
        double began = engine->time().time;
        Press(kCard + "/Spin");
        for (int i = 0; i < 60 * 8 && wheel().isStarted; ++i) Frames(1);
        EXPECT_FALSE(wheel().isStarted) << "the wheel never stopped";
        return engine->time().time - began;
    }
    size_t NoteCount(const std::string& note) const {
        return size_t(std::count(notes.begin(), notes.end(), note));
    }
    // The piece whose pin the pointer's trigger touches now, or -1.
    int PieceUnderPointer() {
        // Asks the colliders themselves rather than the wheel's reward index, which makes it an
        // independent witness of where the wheel stands. Object names count from 1, the returned
        // index from 0.
        auto* pointer = Find(kCard + "/Pointer")->GetComponent<BoxCollider2D>();
        int found = -1;
        for (int i = 0; i < kPieces; ++i) {
            GameObject* pin = Find(kCard + "/Wheel/Piece " + std::to_string(i + 1) + "/Pin");
            if (pin && pointer->Overlaps(*pin->GetComponent<CircleCollider2D>())) {
                EXPECT_EQ(found, -1) << "two pins under the pointer";
                found = i;
            }
        }
        return found;
    }

    std::unique_ptr<Engine> engine;
    HttpClient* http = nullptr;
    std::vector<std::string> notes;

private:
    Subscription notes_;
};

// Degrees from a to b, folded into -180..180.
float AngleBetween(float a, float b) {
    // fmod keeps the sign of its first argument, so the remainder lies strictly between -360 and
    // 360 and one correction is enough. From 10 to 350 the difference is 340, which folds to -20;
    // from -90 to 270 it is 360, which folds to 0.
    float d = std::fmod(b - a, 360.0f);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

// One server and one log serve the whole test, while each opened game gets a new data folder, and
// with it a device id and player of its own. Balances of an earlier game in the same test
// therefore do not leak into the next.
class WheelTest : public ::testing::Test {
protected:
    hrtest::TestServer server;
    hrtest::TempDir dir;
    LogCapture log;
    int folders = 0;

    fs::path NewDataDir() { return dir.path() / ("data" + std::to_string(folders++)); }
    std::unique_ptr<WheelGame> OpenGame(uint64_t seed = 1) {
        auto game = std::make_unique<WheelGame>(server, NewDataDir(), seed);
        game->OpenWheel();
        return game;
    }
    // Logs in with the device id stored in the game's own folder, which makes the test's client
    // act as the same player as the game.
    hrtest::Player PlayerOf(WheelGame& game) {
        return server.client().Login(LoadOrCreateDeviceId(game.engine->options().dataDir));
    }
};

// Runs the eight pieces one after another in a single game, so that each spin starts from where
// the one before it came to rest.
TEST_F(WheelTest, EveryPieceLandsUnderThePointerAfterFiveSecondsAndOpensItsPanel) {
    auto game = OpenGame();
    EXPECT_EQ(game->Find(kCard + "/Wheel")->children().size(), size_t(kPieces));
    for (const auto& line : log.Lines()) {
        if (line.level != LogLevel::Info) {
            EXPECT_EQ(line.text.find("Lucky Wheel Panel"), std::string::npos)
                << "the screen's data loads cleanly: " << line.text;
        }
    }
    for (int piece = 0; piece < kPieces; ++piece) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        game->Rig(piece);
        const float from = game->wheel().startAngle;
        double turned = game->SpinAndWait();
        EXPECT_NEAR(turned, 5.0, 0.05);
        const float finalAngle = game->wheel().finalAngle;
        // The final angle is five to seven full turns plus the piece's own angle, counted
        // downwards: -1845 is five turns and 45 degrees, -2880 is seven turns and 360 degrees.
        EXPECT_GE(finalAngle, -2880);
        EXPECT_LE(finalAngle, -1845);
        // The distance depends on the start as well: from -315 to -1845 it is 4.25 turns, from 0
        // to -2880 it is 8. Hence one turn of slack at both ends.
        float turns = (from - finalAngle) / 360.0f;
        EXPECT_GE(turns, 5 - 1.0f);
        EXPECT_LE(turns, 7 + 1.0f);

        EXPECT_EQ(game->wheel().rewardIndex, piece);
        EXPECT_EQ(game->NoteCount("wheel landed: " + std::to_string(piece)), 1u);
        // Compared as a folded difference, since 0 and -360 are the same position on the wheel.
        EXPECT_NEAR(AngleBetween(game->wheel().WheelAngle(), game->wheel().sectorsAngles[piece]), 0,
                    1e-3f);
        // The piece's own pin rests under the pointer, and the header names its prize.
        EXPECT_EQ(game->PieceUnderPointer(), piece);
        // A frame of 1/60 s is shorter than the fixed step of 0.02 s, so a single frame may bring
        // no contacts; two frames contain at least one fixed step.
        game->Frames(2);
        EXPECT_EQ(game->TextOf(kCard + "/Header/Amount"),
                  std::to_string(game->wheel().PiecesOfWheel[size_t(piece)].rewardAmount));

        // On the shipped wheel the odd pieces carry prizes and the even ones none, which decides
        // the panel that opens and the name of its button.
        const bool reward = piece % 2 == 1;
        const std::string panel = kPanel + (reward ? "/Reward Popup" : "/Try Again Panel");
        game->Frames(6);  // the panels come a tenth of a second after the landing
        EXPECT_TRUE(game->Shown(panel));
        EXPECT_FALSE(game->Shown(kPanel + (reward ? "/Try Again Panel" : "/Reward Popup")));
        EXPECT_FALSE(game->Find(kCard + "/Spin")->GetComponent<Button>()->interactable);
        game->Press(panel + "/Card/" + (reward ? "Claim" : "OK"));
        game->Frames(1);
        EXPECT_FALSE(game->Shown(panel));
        EXPECT_TRUE(game->Find(kCard + "/Spin")->GetComponent<Button>()->interactable);
    }
}

// A piece's chance is an upper bound on one shared draw, not its own probability: the first piece
// in order whose bound is at least the draw wins.
TEST_F(WheelTest, ChancesAreThresholdsWalkedInOrderAndAFailedDrawKeepsThePreviousPick) {
    auto game = OpenGame();
    GameController& wheel = game->wheel();
    // Reseeds the game's generator so that its next draw of 0..99 is r.
    auto drawNext = [&](int r) {
        // Tries seeds on a separate generator until its first draw is r, then gives that seed to
        // the engine. The pick has to follow at once: a frame stepped in between could use up the
        // prepared draw.
        for (uint64_t seed = 1;; ++seed) {
            Random probe(seed);
            if (probe.Range(0, 100) == r) {
                game->engine->random().Seed(seed);
                return;
            }
        }
    };
    for (auto& p : wheel.PiecesOfWheel) p.rewardChance = -1;
    drawNext(40);
    EXPECT_EQ(wheel.GetRewardIndex(), 0) << "no piece qualifies on the first pick: piece 0";

    // With these bounds piece 0 takes draws 0 to 10, piece 1 takes 11 to 50 and piece 2 takes 51
    // to 99, that is 11, 40 and 49 of the 100 draws.
    wheel.PiecesOfWheel[0].rewardChance = 10;
    wheel.PiecesOfWheel[1].rewardChance = 50;
    wheel.PiecesOfWheel[2].rewardChance = 100;
    struct Case {
        int r, piece;
    };
    // The draw of 10 sits exactly on piece 0's bound and shows that the bound itself still passes.
    for (Case c : {Case{5, 0}, Case{10, 0}, Case{30, 1}, Case{80, 2}, Case{99, 2}}) {
        SCOPED_TRACE("r = " + std::to_string(c.r));
        drawNext(c.r);
        EXPECT_EQ(wheel.GetRewardIndex(), c.piece);
    }
    // A draw of 80 now exceeds 10, 50 and 60, and the other pieces stand at -1. The 2 comes from
    // the last case above, which picked piece 2.
    wheel.PiecesOfWheel[2].rewardChance = 60;
    drawNext(80);
    EXPECT_EQ(wheel.GetRewardIndex(), 2) << "the pick before stands when every piece fails";
}

TEST_F(WheelTest, UniformSpinsReachEveryPieceLandOnThePickAndRepeatWithTheSeed) {
    auto spins = [&](uint64_t seed, int count) {
        auto game = OpenGame(seed);
        // The thresholds are switched off here, so the landings spread over the whole wheel and
        // follow from the engine's seed.
        game->wheel().controlResultReward = false;
        std::vector<int> landed;
        for (int i = 0; i < count; ++i) {
            const size_t before = game->notes.size();
            game->SpinAndWait();
            int piece = game->wheel().rewardIndex;
            landed.push_back(piece);
            // Takes only the notes added by this spin. They are read before the claim below, so a
            // "wheel prize" note, which has the same prefix, cannot get in.
            std::vector<std::string> wheelNotes;
            for (size_t n = before; n < game->notes.size(); ++n)
                if (game->notes[n].starts_with("wheel ")) wheelNotes.push_back(game->notes[n]);
            EXPECT_EQ(wheelNotes,
                      (std::vector<std::string>{"wheel spin: " + std::to_string(piece),
                                                "wheel landed: " + std::to_string(piece)}));
            game->Frames(7);
            // Called after each landing, with or without a prize, and the other panel is hidden
            // directly, so the next spin can start without asking which of the two opened.
            game->wheel().ClaimReward();
            game->Find(kPanel + "/Try Again Panel")->SetActive(false);
        }
        return landed;
    };
    std::vector<int> first = spins(7, 60);
    EXPECT_EQ(std::set<int>(first.begin(), first.end()).size(), size_t(kPieces));
    // A second game with a new player and folder but the same seed repeats the first six landings,
    // so the sequence depends on neither of those.
    std::vector<int> again = spins(7, 6);
    EXPECT_EQ(again, std::vector<int>(first.begin(), first.begin() + 6));
}

// Covers a prize kept on the server (sats), one kept in the local preferences (coins) and one that
// changes neither balance (a gem).
TEST_F(WheelTest, AClaimPaysItsCategoryOnceAndTheSpinCostsNothing) {
    struct Case {
        const char* what;
        RewardEnum category;
        int amount;
        int coinsAdded;
        std::int64_t satsAdded;
    };
    const Case cases[] = {
        {"sats", RewardEnum::Money, 100, 0, 100},
        {"coins", RewardEnum::Gold, 100, 100, 0},
        {"a gem", RewardEnum::Gem1, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto game = OpenGame();
        hrtest::Player player = PlayerOf(*game);
        const std::int64_t satsBefore = server.client().Balance(player, "BTC");
        game->engine->prefs().SetInt(keys::TotalCoins, 40);
        EXPECT_EQ(game->TextOf(kCard + "/Cost/Value"), std::to_string(game->wheel().turnCost));

        // The piece is changed after the wheel was built, so the payment has to follow the current
        // data and not what was there when the screen opened.
        game->wheel().PiecesOfWheel[3].rewardCategory = c.category;
        game->wheel().PiecesOfWheel[3].rewardAmount = c.amount;
        game->Rig(3);
        game->SpinAndWait();
        game->Frames(7);
        EXPECT_EQ(game->engine->prefs().GetInt(keys::TotalCoins), 40) << "the spin takes no coins";
        game->Press(kPanel + "/Reward Popup/Card/Claim");
        game->Settle();
        game->wheel().ClaimReward();  // a second claim of the same landing
        // Gives a second credit, had one been sent, time to reach the server before the balances
        // are read.
        game->Settle();

        EXPECT_FALSE(game->Shown(kPanel + "/Reward Popup"));
        EXPECT_TRUE(game->Find(kCard + "/Spin")->GetComponent<Button>()->interactable);
        EXPECT_EQ(game->engine->prefs().GetInt(keys::TotalCoins), 40 + c.coinsAdded);
        EXPECT_EQ(server.client().Balance(player, "BTC"), satsBefore + c.satsAdded);
        EXPECT_EQ(game->NoteCount("credit: BTC " + std::to_string(c.amount) + " SPIN WHEEL"),
                  c.satsAdded ? 1u : 0u);
        if (c.satsAdded) {
            EXPECT_FLOAT_EQ(game->engine->prefs().GetFloat(keys::BTC),
                            float(satsBefore + c.satsAdded))
                << "the credit's answer fetches the balance again";
        }
    }
}

// The prize is paid by the press itself. The advert's end or failure is noted later and must not
// pay again, so the prize note is counted both before and after it.
TEST_F(WheelTest, TheAdvertRoadPaysTheSamePrizeAtOnceWhateverTheAdvertDoes) {
    struct Case {
        const char* what;
        bool advertsSupported;
        const char* advertNote;
    };
    const Case cases[] = {
        {"the advert plays", true, "advert complete: Rewarded_Android"},
        {"no advert on this device", false,
         "advert show failed: Rewarded_Android (NotInitialized)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built without OpenGame, because the advert support has to be set before the scene loads
        // and its start-up asks for adverts.
        auto game = std::make_unique<WheelGame>(server, NewDataDir());
        static_cast<TestModeAdNetwork&>(AdNetwork::Of(*game->engine)).settings().supported =
            c.advertsSupported;
        game->OpenWheel();
        hrtest::Player player = PlayerOf(*game);
        const std::int64_t satsBefore = server.client().Balance(player, "BTC");
        game->wheel().PiecesOfWheel[7].rewardCategory = RewardEnum::Money;
        game->wheel().PiecesOfWheel[7].rewardAmount = 50;
        game->Rig(7);
        game->SpinAndWait();
        game->Frames(7);

        game->Press(kPanel + "/Reward Popup/Card/Watch Ad");
        // No frame has been stepped since the press, so a payment that waited for the advert would
        // not be counted yet.
        EXPECT_EQ(game->NoteCount("wheel prize: sats 50"), 1u) << "paid in the press, not later";
        EXPECT_FALSE(game->Shown(kPanel + "/Reward Popup"));
        EXPECT_TRUE(log.Contains("Rewards multiplier setted as 1"));
        game->Frames(200);  // the advert runs its course (headless: 120 frames)
        game->Settle();
        EXPECT_EQ(game->NoteCount(c.advertNote), 1u);
        EXPECT_EQ(game->NoteCount("wheel prize: sats 50"), 1u);
        EXPECT_EQ(server.client().Balance(player, "BTC"), satsBefore + 50);
        EXPECT_TRUE(game->Find(kCard + "/Spin")->GetComponent<Button>()->interactable);
    }
}

TEST_F(WheelTest, FailedMediationLoadsAreRetriedAfterDoublingDelaysUpToAMinuteAndAHalf) {
    auto game = OpenGame();
    auto& mediation = static_cast<TestModeAdMediation&>(AdMediation::Of(*game->engine));
    ASSERT_EQ(mediation.loadRequests().size(), 1u) << "the screen's start asks for one advert";
    game->Frames(40);
    EXPECT_TRUE(mediation.IsRewardedAdReady(game->wheel().adUnitId))
        << "the shipped settings are well formed";

    // Filling is switched off before the new request goes out, so that request is the first to
    // fail and starts the row of retries measured below.
    mediation.settings().fill = false;
    game->wheel().InitializeRewardedAds();
    // Index of the request just made; the gaps are measured from it, which leaves out the one made
    // at the screen's start.
    const size_t first = mediation.loadRequests().size() - 1;
    // The seven delays below add up to 190 s, plus a short load wait for each, so 260 s are enough
    // for the eight requests they lie between.
    for (int i = 0; i < 60 * 260; ++i) game->Frames(1);
    const auto& loads = mediation.loadRequests();
    ASSERT_GE(loads.size(), first + 8);
    const double loadSeconds = mediation.settings().loadFrames / 60.0;  // each failure's wait
    // The delay doubles with each failure up to 2 to the power of 6, which is 64 s, and stays
    // there. A gap also holds the time the failing load itself took.
    const double expected[] = {2, 4, 8, 16, 32, 64, 64};
    for (size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE("retry " + std::to_string(k + 1));
        double gap = loads[first + k + 1].gameTime - loads[first + k].gameTime;
        EXPECT_NEAR(gap, expected[k] + loadSeconds, 2.0 / 60);
    }
    EXPECT_EQ(game->wheel().retryAttempt, int(loads.size() - first))
        << "every failure counts, the last one's reload still to come";

    mediation.settings().fill = true;
    // 70 s outlast the longest delay of 64 s and the load after it.
    for (int i = 0; i < 60 * 70 && game->wheel().retryAttempt != 0; ++i) game->Frames(1);
    EXPECT_EQ(game->wheel().retryAttempt, 0) << "a loaded advert starts the count again";
}

TEST_F(WheelTest, AMediationRewardClaimsTheLandedPrizeOnceAndNothingWithoutOne) {
    auto game = OpenGame();
    auto& mediation = static_cast<TestModeAdMediation&>(AdMediation::Of(*game->engine));
    game->wheel().InitializeRewardedAds();
    game->Frames(40);
    game->engine->prefs().SetInt(keys::TotalCoins, 0);
    game->wheel().PiecesOfWheel[1].rewardCategory = RewardEnum::Gold;
    game->wheel().PiecesOfWheel[1].rewardAmount = 100;
    game->Rig(1);
    game->SpinAndWait();
    game->Frames(7);
    const std::string unit = game->wheel().adUnitId;
    // The coins stand at 100 after both rounds: the first advert pays the landed prize, the second
    // finds none waiting.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a prize waits" : "the prize is paid");
        ASSERT_TRUE(mediation.IsRewardedAdReady(unit));
        mediation.ShowRewardedAd(unit);
        game->Frames(mediation.settings().showFrames + 2);
        EXPECT_EQ(game->engine->prefs().GetInt(keys::TotalCoins), 100);
        // The next round asserts that an advert is ready, so the reload that follows the hiding
        // has to finish here.
        game->Frames(mediation.settings().loadFrames + 2);  // hidden: the next one loads
    }
    EXPECT_TRUE(log.Contains("NOW WORK1"));
}

TEST_F(WheelTest, TheHeaderStartsOnPieceSixAndFollowsThePiecePassingThePointer) {
    auto game = OpenGame();
    // Amounts of 11, 22 and so on up to 88 differ from one another, so the header's text
    // identifies the piece it shows.
    for (int i = 0; i < kPieces; ++i)
        game->wheel().PiecesOfWheel[size_t(i)].rewardAmount = 11 * (i + 1);
    const std::string header = kCard + "/Header/Amount";
    EXPECT_FALSE(game->Shown(header));
    // The target is piece 5, worth 66, so the 77 expected at the start cannot be mistaken for the
    // piece the wheel is about to land on.
    game->Rig(5);
    game->Press(kCard + "/Spin");
    EXPECT_TRUE(game->Shown(header));
    EXPECT_TRUE(game->Shown(kCard + "/Header/Icon"));
    EXPECT_EQ(game->TextOf(header), "77") << "piece 6's prize before the wheel moves";

    auto* pointer = game->Find(kCard + "/Pointer")->GetComponent<Animator>();
    std::set<std::string> shown;
    int checked = 0;
    while (game->wheel().isStarted) {
        // One fixed step a frame: its contacts are those of the wheel as it stands now, before
        // the spin's own step turns it further.
        int piece = game->PieceUnderPointer();
        game->engine->Step(0.02);
        shown.insert(game->TextOf(header));
        // The pointer's animation plays exactly while a pin touches it. In the gaps between pins
        // the header is not compared with a piece.
        EXPECT_EQ(pointer->GetBool("isPlay"), piece >= 0);
        if (piece >= 0) {
            ++checked;
            EXPECT_EQ(game->TextOf(header), std::to_string(11 * (piece + 1)));
        }
    }
    // Guards against a loop that passes because hardly a pin was caught: five full turns carry 40
    // pins past the pointer, though a fast wheel may skip some between two steps.
    EXPECT_GT(checked, 20);
    EXPECT_EQ(shown.size(), size_t(kPieces)) << "every prize passed under the pointer";
}

TEST_F(WheelTest, ClosingHidesTheScreenUnlocksSpinningAndTheWheelOpensAgainAsItWas) {
    auto game = OpenGame();
    // Piece 2 carries no prize, so the screen is closed with the try-again panel still open and
    // its OK not pressed.
    game->Rig(2);
    game->SpinAndWait();
    game->Frames(7);
    ASSERT_TRUE(game->Shown(kPanel + "/Try Again Panel"));
    game->Press(kCard + "/Close");
    game->Frames(1);
    EXPECT_FALSE(game->Shown(kPanel));
    EXPECT_TRUE(game->Find(kCard + "/Spin")->GetComponent<Button>()->interactable);

    BackendGameController::Instance->OpenLuckyWheelPanel();
    game->Frames(1);
    EXPECT_TRUE(game->Shown(kPanel));
    // Opening again must not build a second set of pieces on top of the first.
    EXPECT_EQ(game->Find(kCard + "/Wheel")->children().size(), size_t(kPieces));
    // -180 is piece 2's angle: the wheel still stands where the spin before the closing left it.
    EXPECT_NEAR(AngleBetween(game->wheel().WheelAngle(), -180), 0, 1e-3f);
    game->Rig(4);
    game->SpinAndWait();
    EXPECT_EQ(game->wheel().rewardIndex, 4);
}

TEST_F(WheelTest, ATurnDuringASpinChangesNothingAndASpinCutShortByClosingCanStartAnew) {
    auto game = OpenGame();
    game->Rig(5);
    game->Press(kCard + "/Spin");
    game->Frames(30);
    const float finalAngle = game->wheel().finalAngle;
    // The thresholds now point to another piece, so a turn that picked anew would show up as a
    // different final angle and a spin note for piece 2.
    game->Rig(2);
    game->wheel().TurnWheel();
    EXPECT_EQ(game->wheel().finalAngle, finalAngle);
    for (int i = 0; i < 60 * 6 && game->wheel().isStarted; ++i) game->Frames(1);
    EXPECT_EQ(game->wheel().rewardIndex, 5);
    EXPECT_EQ(game->NoteCount("wheel spin: 2"), 0u);
    game->Frames(7);
    game->Press(kPanel + "/Reward Popup/Card/Claim");

    game->Press(kCard + "/Spin");
    game->Frames(30);
    // Half a second into a spin of 5 s, so no landing has happened and the spin button is still
    // locked by the spin.
    game->Press(kCard + "/Close");  // mid-spin
    game->Frames(2);
    BackendGameController::Instance->OpenLuckyWheelPanel();
    game->Frames(1);
    EXPECT_TRUE(game->Find(kCard + "/Spin")->GetComponent<Button>()->interactable);
    // The thresholds still name piece 2. The new spin has to run to its own end and rest on that
    // piece's angle, whatever position the broken spin stopped at.
    game->SpinAndWait();
    EXPECT_EQ(game->wheel().rewardIndex, 2);
    EXPECT_NEAR(AngleBetween(game->wheel().WheelAngle(), game->wheel().sectorsAngles[2]), 0, 1e-3f);
}

// The game scene loaded, the wheel's data changed before the screen first opens (and builds).
std::unique_ptr<WheelGame> OpenWith(hrtest::TestServer& server, const fs::path& data,
                                    const std::function<void(Engine&, GameController&)>& change) {
    // Changes go in after the scene has loaded and before the first opening, since the pieces and
    // the profile bar take the data over at that moment. The checks use EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    auto game = std::make_unique<WheelGame>(server, data);
    EXPECT_TRUE(game->engine->LoadSceneNow(1));
    game->Settle();
    GameController* wheel = game->Find(kPanel)->GetComponent<GameController>();
    EXPECT_NE(wheel, nullptr);
    if (wheel) change(*game->engine, *wheel);
    BackendGameController::Instance->OpenLuckyWheelPanel();
    game->Frames(1);
    return game;
}

TEST_F(WheelTest, PiecesTakeTheirBackgroundsAndTheLastMatchingCategoryIcon) {
    for (bool custom : {false, true}) {
        SCOPED_TRACE(custom ? "custom backgrounds" : "the pieces' own backgrounds");
        auto game = OpenWith(server, NewDataDir(), [custom](Engine&, GameController& w) {
            w.useCustomBackgrounds = custom;
            w.CustomBackgrounds = {"bg0", "bg1", "bg2", "bg3", "bg4", "bg5", "bg6", "bg7"};
            for (size_t i = 0; i < w.PiecesOfWheel.size(); ++i)
                w.PiecesOfWheel[i].backgroundSprite = "own" + std::to_string(i);
            // Gold is listed twice on purpose: the later entry wins, so gold pieces show "gold
            // bar" and not "coin". Pieces without a prize match no entry and keep an empty icon.
            w.categoryIcons = {{RewardEnum::Gold, "coin"},
                               {RewardEnum::Money, "sats"},
                               {RewardEnum::Gold, "gold bar"}};
        });
        GameController& wheel = game->wheel();
        for (int i = 0; i < kPieces; ++i) {
            SCOPED_TRACE("piece " + std::to_string(i));
            GameObject* piece = game->Find(kCard + "/Wheel/Piece " + std::to_string(i + 1));
            ASSERT_NE(piece, nullptr);
            auto* object = piece->GetComponent<PieceObject>();
            EXPECT_EQ(object->index, i);
            const PieceFeatures& data = wheel.PiecesOfWheel[size_t(i)];
            EXPECT_EQ(object->rewardCategory, data.rewardCategory);
            Image* background = object->backgroundImage.Get();
            ASSERT_NE(background, nullptr);
            EXPECT_EQ(background->sprite, (custom ? "bg" : "own") + std::to_string(i));
            // A custom background is drawn untinted, with the green channel at 1, while a piece's
            // own background takes the piece's colour.
            EXPECT_EQ(background->color.g, custom ? 1.0f : data.backgroundColor.g);
            const char* icon = data.rewardCategory == RewardEnum::Gold    ? "gold bar"
                               : data.rewardCategory == RewardEnum::Money ? "sats"
                                                                          : "";
            EXPECT_EQ(object->rewardIcon->sprite, icon);
            EXPECT_EQ(data.rewardIcon, icon) << "the piece's data keeps the icon it shows";
            EXPECT_EQ(object->rewardAmount->text, std::to_string(data.rewardAmount));
        }
    }
}

TEST_F(WheelTest, TheProfileBarShowsThePrizeKindsOnTheWheelAndHidesByPosition) {
    struct Case {
        const char* what;
        std::vector<RewardEnum> categories;  // pieces 0..7
        bool satsShownBefore;
        bool coins, sats;
    };
    using R = RewardEnum;
    // Pieces are walked in order. An empty piece 0 or 1 hides the bar element at the same
    // position, coins or sats, and a prize kind shows its own element. On the shipped wheel piece
    // 0 hides the coins, piece 1 (Gold) shows them again, and piece 3 (Money) shows the sats.
    const Case cases[] = {
        {"the shipped wheel",
         {R::None, R::Gold, R::None, R::Money, R::None, R::Gold, R::None, R::Money},
         true,
         true,
         true},
        {"a hidden element shown by its kind; one no piece names stays",
         {R::Money, R::Gem1, R::Gem1, R::Gem1, R::Gem1, R::Gem1, R::Gem1, R::Gem1},
         false,
         true,
         true},
        {"piece 1 without a prize hides element 1",
         {R::Gold, R::None, R::Gold, R::Gold, R::Gold, R::Gold, R::Gold, R::Gold},
         true,
         true,
         false},
        {"a later kind shows again what a position hid",
         {R::None, R::Life, R::Life, R::Life, R::Life, R::Life, R::Life, R::Gold},
         true,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto game = OpenWith(server, NewDataDir(), [&c](Engine& e, GameController& w) {
            for (size_t i = 0; i < w.PiecesOfWheel.size(); ++i)
                w.PiecesOfWheel[i].rewardCategory = c.categories[i];
            e.Find(kCard + "/Profile/Sats")->SetActive(c.satsShownBefore);
        });
        game->Frames(1);
        EXPECT_EQ(game->Shown(kCard + "/Profile/Coins"), c.coins);
        EXPECT_EQ(game->Shown(kCard + "/Profile/Sats"), c.sats);
    }
}

TEST(WheelAngles, ARestingAngleNamesThePieceOnlyAtTheEightSectorAngles) {
    struct Case {
        float finalAngle;
        float resting;
        int piece;
    };
    // Full turns drop out and the rest stays between -360 and 0: -1890 is five turns and -90,
    // which is piece 0. The match is exact, so -91, one degree beside piece 0, names no piece.
    const Case cases[] = {
        {-1890, -90, 0},  {-2160, 0, 6},     {-1935, -135, 1}, {-2880 + 315, -45, 7},
        {-2025, -225, 3}, {-2070, -270, 4},  {-2115, -315, 5}, {-1980, -180, 2},
        {-360, 0, 6},     {-1900, -100, -1}, {-1891, -91, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finalAngle);
        EXPECT_FLOAT_EQ(RestingAngle(c.finalAngle), c.resting);
        EXPECT_EQ(PieceAtAngle(c.resting), c.piece);
    }
    // Piece 6 answers to both 0 and -360, the two ways to write its position.
    EXPECT_EQ(PieceAtAngle(-360), 6);
}

TEST(WheelAngles, BothEasingsRunFromRestToTheEndWithoutOvershoot) {
    for (int curve : {0, 1, 2}) {
        SCOPED_TRACE(curve);
        EXPECT_FLOAT_EQ(SpinEase(curve, 0), 0);
        EXPECT_FLOAT_EQ(SpinEase(curve, 1), 1);
        // The samples may not fall and the last one is 1, so together these checks also rule out a
        // value above 1 on the way.
        float last = 0;
        for (int i = 1; i <= 100; ++i) {
            float e = SpinEase(curve, float(i) / 100);
            EXPECT_GE(e, last);
            last = e;
        }
    }
    EXPECT_FLOAT_EQ(SpinEase(0, 0.5f), 0.75f);  // ease-out: three quarters at half time
    EXPECT_FLOAT_EQ(SpinEase(1, 0.5f), 0.5f);   // smootherstep: symmetric
    // The smootherstep formula 6t^5 - 15t^4 + 10t^3 gives 0.005859 - 0.058594 + 0.15625 = 0.103516
    // at a quarter of the time.
    EXPECT_NEAR(SpinEase(2, 0.25f), 0.103516f, 1e-5f);
}

}  // namespace
