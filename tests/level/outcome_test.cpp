/*
 * Checks how a level is won or lost. Burning buildings raise damage steps that drain the progress
 * bar, and an empty bar loses the level; downing the last arsonist or putting out a fire leads to
 * a check that wins two seconds later if nothing burns. In tournament play either outcome advances
 * to the next level. Open loads a one-level scene and runs its first frame, after which the tests
 * act directly on buildings, units and the bar and run frames to let steps and delays pass.
 */
#include "firefighting/building.hpp"
#include "level/finish_action.hpp"
#include "level/level_loader.hpp"
#include "level/progress_bar.hpp"
#include "support/game_fixture.hpp"
#include "units/bad_unit_mover.hpp"
#include "units/good_unit_mover.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// One level with `healths.size()` buildings, `arsonists` arsonists and one civilian, wired like
// the game: loader, progress bar with a filled image, outcome controller with windows.
json OneLevel(std::vector<int> healths, int arsonists) {
    // Houses and arsonists are numbered from 1, as House(i) expects, and become direct children of
    // the level, so the level's own lists can name them without a path.
    json buildings = json::array(), paths = json::array(), bad = json::array();
    for (size_t i = 0; i < healths.size(); ++i) {
        std::string n = "House " + std::to_string(i + 1);
        buildings.push_back(
            {{"name", n}, {"components", {{{"type", "Building"}, {"_health", healths[i]}}}}});
        paths.push_back(n);
    }
    json units = {{{"name", "Civilian"}, {"components", {{{"type", "GoodUnitMover"}}}}}};
    for (int i = 0; i < arsonists; ++i) {
        std::string n = "Arsonist " + std::to_string(i + 1);
        units.push_back({{"name", n},
                         {"position", {i * 2.0, 0, 5}},
                         {"components", {{{"type", "BadUnitMover"}}}}});
        bad.push_back(n);
    }
    json level = {{"name", "Level 1"},
                  {"active", false},
                  {"components",
                   {{{"type", "Level"}, {"_buildings", paths}},
                    {{"type", "FinishAction"},
                     {"_buildings", paths},
                     {"_badUnits", bad},
                     {"_goodUnits", {"Civilian"}},
                     {"_winWindow", "/Win"},
                     {"_loseWindow", "/Lose"},
                     {"_objectsForDisable", {"/Hud"}}}}},
                  {"children", json::array()}};
    for (auto& b : buildings) level["children"].push_back(b);
    for (auto& u : units) level["children"].push_back(u);
    return {{"objects",
             {{{"name", "Levels"}, {"children", {level}}},
              {{"name", "Win"}, {"active", false}},
              {{"name", "Lose"}, {"active", false}},
              {{"name", "Hud"}},
              {{"name", "Bar"},
               {"components",
                {{{"type", "Image"}},
                 {{"type", "ProgressBar"},
                  {"_filledImage", "."},
                  {"_finishActions", {"/Levels/Level 1"}}}}}},
              {{"name", "Loader"},
               {"components",
                {{{"type", "LevelLoader"},
                  {"_levels", {"/Levels/Level 1"}},
                  {"_progressBar", "/Bar"}}}}}}}};
}

class OutcomeTest : public hr::test::GameFixture {
protected:
    // Seed 3 lights nothing at start in these small levels (checked in SetUp of each test).
    void Open(std::vector<int> healths, int arsonists, bool tournament = false) {
        WriteScene("game.json", OneLevel(std::move(healths), arsonists));
        Start(3);
        // Stored before the load, so the level is in tournament play from its first frame.
        if (tournament) prefs().SetInt("IsInTournament", 1);
        ASSERT_TRUE(LoadGame());
        Frames(1);
        for (Building* b : engine->FindObjectsOfType<Building>())
            ASSERT_FALSE(b->IsFired()) << "seed lit a fire";
    }
    Building* House(int i) { return Get<Building>("Levels/Level 1/House " + std::to_string(i)); }
    ProgressBar* Bar() { return Get<ProgressBar>("Bar"); }
    FinishAction* Outcome() { return Get<FinishAction>("Levels/Level 1"); }
    bool Active(const std::string& p) { return Find(p)->activeSelf(); }
    // Lights `fires` buildings and counts their damage steps until the lose window opens.
    int StepsToLoss(int fires, int limit = 10000) {
        // The result stays -1 when `limit` frames pass without a loss. `fires` must not exceed the
        // number of houses, because only the subscribing loop skips missing ones.
        int steps = 0, atLoss = -1;
        // The bar hears each step before our counter does: the step that loses is steps + 1.
        Subscription lost = Bar()->Finished.Subscribe([&] { atLoss = steps + 1; });
        Subscription s[3];
        for (int i = 1; i <= 3; ++i)
            if (Building* b = House(i)) s[i - 1] = b->Damaged.Subscribe([&] { ++steps; });
        // Lit after subscribing, because SetFire runs the first damage step before it returns.
        for (int i = 1; i <= fires; ++i) House(i)->SetFire();
        for (int f = 0; f < limit && atLoss < 0; ++f) Frames(1);
        return atLoss;
    }
};

TEST_F(OutcomeTest, FireBudgetOfOneAndTwoBuildings) {
    // The counts fit a bar of 500 per building that loses 1 a step down to 30 %, 0.5 down to 10 %
    // and 0.1 below that: 350 + 200 + 500 = 1050 steps, with the loss on the next one. Two
    // buildings double this to 2100, again plus one.
    for (auto [count, expected] : {std::pair{1, 1051}, std::pair{2, 2101}}) {
        Open(std::vector<int>(size_t(count), 500), 0);
        int steps = StepsToLoss(count);
        EXPECT_EQ(steps, expected) << count << " building(s)";
        EXPECT_TRUE(Active("Lose"));
        EXPECT_FALSE(Active("Hud")) << "the level's gameplay objects are hidden";
        EXPECT_FALSE(Bar()->isAlive());
        EXPECT_LE(Get<Image>("Bar")->fillAmount, 0.0f);
        // Gives the next pass a fresh fixture. The last SetUp is matched by the TearDown that the
        // test framework runs itself.
        TearDown();
        SetUp();
    }
}

TEST_F(OutcomeTest, BarDrainsAtFullHalfAndTenthSpeed) {
    Open({1000}, 0);
    Building* b = House(1);
    Subscription stop = b->Damaged.Subscribe([] {});
    ProgressBar* bar = Bar();
    // Hits the bar directly, without a fire: 700 full steps bring 1000 down to 300, exactly 30 %,
    // and from there a step costs 0.5.
    for (int i = 0; i < 700; ++i) bar->TakeDamage();
    EXPECT_FLOAT_EQ(bar->currentHealth(), 300);
    bar->TakeDamage();
    EXPECT_FLOAT_EQ(bar->currentHealth(), 299.5f);
    EXPECT_FLOAT_EQ(Get<Image>("Bar")->fillAmount, 0.2995f);
}

TEST_F(OutcomeTest, LitBuildingBurnsFromMinusOneAndRaisesDestroyedFromItsStartHealthDown) {
    Open({500}, 0);
    Building* b = House(1);
    int destroyed = 0, damaged = 0;
    Subscription s1 = b->Destroyed.Subscribe([&] { ++destroyed; });
    Subscription s2 = b->Damaged.Subscribe([&] { ++damaged; });
    // A fire starts a new count below zero and does not work down from 500: after n steps the
    // health is -n.
    b->SetFire();
    EXPECT_EQ(b->health(), -1) << "the first step runs inside SetFire";
    EXPECT_EQ(damaged, 1);
    Frames(10);
    int h = b->health();
    b->SetFire();
    EXPECT_EQ(b->health(), h) << "lighting a burning building changes nothing";
    while (damaged < 500) Frames(1);
    // Destroyed is raised when the health reaches minus the start health and at each step below
    // it: step 500 gives one, steps 501 to 503 three more.
    EXPECT_EQ(b->health(), -500);
    EXPECT_EQ(destroyed, 1);
    while (damaged < 503) Frames(1);
    EXPECT_EQ(destroyed, 4) << "raised again at every further step";
    Frames(2);
    EXPECT_LE(damaged, 505) << "at most one step a frame";
}

TEST_F(OutcomeTest, WaterPutsTheFireOutAtStartHealthAndScoresOnlyTournamentFires) {
    Open({500, 500}, 0, /*tournament=*/true);
    Building* b = House(1);
    int stopped = 0;
    Subscription s = b->FireStopped.Subscribe([&] { ++stopped; });
    b->SetFire();
    engine->SetTimeScale(0);  // no damage steps between the water events
    // Each event adds 2, so -1 + 500 = 499 is still one short of the start health, and the 251st
    // event makes 501.
    for (int i = 0; i < 250; ++i) b->AddHealth();
    EXPECT_EQ(b->health(), 499) << "from -1, 250 events reach 499";
    EXPECT_TRUE(b->IsFired());
    b->AddHealth();
    EXPECT_FALSE(b->IsFired());
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(prefs().GetInt("TournamentScore"), 50);
    b->AddHealth();  // water after the fire went out: no second score
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(prefs().GetInt("TournamentScore"), 50);
    engine->SetTimeScale(1);
    int h = b->health();
    Frames(30);
    EXPECT_EQ(b->health(), h) << "the damage routine stopped";

    // A fire lit outside tournament play scores nothing when put out during it.
    prefs().SetInt("IsInTournament", 0);
    // What counts is the mode at the moment of lighting: this fire starts with the preference at 0
    // and is put out with it at 1.
    House(2)->SetFire();
    prefs().SetInt("IsInTournament", 1);
    engine->SetTimeScale(0);
    while (House(2)->IsFired()) House(2)->AddHealth();
    EXPECT_EQ(prefs().GetInt("TournamentScore"), 50);
}

TEST_F(OutcomeTest, WinNeedsEveryArsonistDownAndEveryBuildingSafe) {
    Open({300}, 1);
    Building* b = House(1);
    BadUnitMover* arsonist = Get<BadUnitMover>("Levels/Level 1/Arsonist 1");
    int died = 0;
    Subscription s = arsonist->Died.Subscribe([&](BadUnitMover*) { ++died; });
    // The fire keeps the check at the arsonist's death from passing.
    b->SetFire();
    for (int i = 0; i < 49; ++i) arsonist->TakeDamage();
    EXPECT_EQ(died, 0) << "the 49th hit still only makes it flinch";
    arsonist->TakeDamage();
    arsonist->TakeDamage();  // a second report after the fatal one finds it fallen
    EXPECT_EQ(died, 1);
    EXPECT_TRUE(Outcome()->allUnitsDefeat());
    // This frame destroys the unit, so `arsonist` dangles from here on.
    Frames(1);
    EXPECT_EQ(Find("Levels/Level 1/Arsonist 1"), nullptr) << "removed at the end of the frame";
    EXPECT_EQ(Outcome()->_goodUnits.size(), 2u) << "a civilian stands in for the fallen arsonist";
    // 150 frames outlast the 2 second delay, so a win already on its way would have shown by now.
    Frames(150);
    EXPECT_FALSE(Active("Win")) << "a building still burns";
    while (b->IsFired()) b->AddHealth();
    // Putting the fire out brings a new check. 119 frames stay just under its 2 seconds, and two
    // more go just over.
    Frames(119);
    EXPECT_FALSE(Active("Win")) << "the win comes 2 seconds after the check";
    Frames(2);
    EXPECT_TRUE(Active("Win"));
    EXPECT_FALSE(Active("Hud"));
}

// In tournament play a level that is left moves on once: a second passing check, or a loss on
// the way, brings no second advance when the first win's delay runs out.
TEST_F(OutcomeTest, ATournamentLevelIsLeftOnceHoweverManyWinsWereOnTheirWay) {
    for (bool lossFirst : {false, true}) {
        SCOPED_TRACE(lossFirst ? "a loss first" : "two checks");
        Open({300}, 1, /*tournament=*/true);
        int won = 0, lost = 0;
        Subscription notes =
            engine->notable().Subscribe([&](const std::string& kind, const std::string&) {
                won += kind == "level won";
                lost += kind == "level lost";
            });
        BadUnitMover* arsonist = Get<BadUnitMover>("Levels/Level 1/Arsonist 1");
        for (int i = 0; i < 50; ++i) arsonist->TakeDamage();
        // Read after the fatal hit: the win is still 2 seconds off, so its advance is not in this
        // figure yet.
        const int before = prefs().GetInt("TotalLevel", 0);
        Outcome()->CheckBuildingsForSafe();  // the fallen arsonist's check and one more
        // The loss advances at once while two wins are still waiting, and neither of them may
        // advance again or report a win.
        if (lossFirst) Outcome()->ActivateLose();
        Frames(3 * 60);
        EXPECT_EQ(prefs().GetInt("TotalLevel", 0) - before, 1) << "one advance";
        EXPECT_EQ(won, lossFirst ? 0 : 1);
        EXPECT_EQ(lost, lossFirst ? 1 : 0);
        TearDown();
        SetUp();
    }
}

TEST_F(OutcomeTest, LevelWithoutArsonistsCannotBeWon) {
    Open({300}, 0);
    House(1)->SetFire();
    while (House(1)->IsFired()) House(1)->AddHealth();
    // Well past the 2 second delay: putting out a fire is not enough when there was no arsonist to
    // bring down.
    Frames(200);
    EXPECT_FALSE(Active("Win"));
}

TEST_F(OutcomeTest, TournamentLossMovesOnWithoutAWindow) {
    Open({100}, 0, /*tournament=*/true);
    LogCapture logs;
    // By the same rates a bar of 100 lasts 70 + 40 + 100 steps and one more, 211 in all. At a step
    // about every second frame, 800 frames are enough.
    StepsToLoss(1, 800);
    EXPECT_FALSE(Active("Lose"));
    EXPECT_TRUE(logs.Contains(LogLevel::Error, "Level starts again"));
    EXPECT_EQ(prefs().GetInt("TotalLevel"), 1);
    EXPECT_TRUE(Find("Levels/Level 1")->activeSelf()) << "with one level the same level comes back";
}

}  // namespace
