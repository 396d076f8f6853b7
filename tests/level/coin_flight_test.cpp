// The coins of a win on their way to the coin count: the count shows the total from before the
// win while the window opens (the pay-out comes right after), rises as the coins land, one coin
// after the other, and ends on the new total; the flight goes by real time, so a paused game
// does not hold it.
#include "level/coin_flight.hpp"
#include "platform/ui.hpp"
#include "prefs/keys.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

class CoinFlightTest : public hr::test::GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        json scene = {
            {"objects",
             {{{"name", "Win Window"},
               {"active", false},
               {"children",
                {{{"name", "Panel"},
                  {"components",
                   {{{"type", "CoinFlight"},
                     {"_count", "/Win Window/Count"},
                     {"_coins", 10},
                     {"_seconds", 1.2}}}}},
                 {{"name", "Count"}, {"components", {{{"type", "Text"}, {"text", "?"}}}}}}}}}}};
        WriteScene("game.json", scene);
        Start();
        ASSERT_TRUE(LoadGame());
        prefs().SetInt(keys::TotalCoins, 1000);
        Frames(1);
    }
    // The win as the level runs it: the window first, the pay-out after, in one operation.
    void Win() {
        Find("Win Window")->SetActive(true);
        prefs().SetInt(keys::TotalCoins, prefs().GetInt(keys::TotalCoins, 0) + 250);
    }
    int Count() { return std::stoi(Get<Text>("Win Window/Count")->text); }
};

TEST_F(CoinFlightTest, TheCountRisesFromTheOldTotalToTheNewOneAsTheCoinsLand) {
    Win();
    EXPECT_EQ(Count(), 1000) << "the count before the coins";
    CoinFlight* flight = Get<CoinFlight>("Win Window/Panel");
    int last = Count(), rises = 0;
    bool between = false;
    for (int f = 0; f < 90; ++f) {
        Frames(1);
        const int now = Count();
        EXPECT_GE(now, last) << "frame " << f;
        rises += now > last;
        between |= now > 1000 && now < 1250;
        last = now;
    }
    EXPECT_EQ(Count(), 1250);
    EXPECT_TRUE(between) << "coins land one after another";
    EXPECT_GE(rises, 5);
    EXPECT_FLOAT_EQ(flight->Progress(engine->time().realTime), 1);
}

TEST_F(CoinFlightTest, APausedGameStillLandsTheCoins) {
    engine->SetTimeScale(0);
    Win();
    Frames(80);
    EXPECT_EQ(Count(), 1250);
}

}  // namespace
