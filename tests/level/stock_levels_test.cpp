// The shipped levels as the game loads them: the loader, the progress bar and the scene agree on
// the list, every level can be won in principle (arsonists to fell, each with somewhere to run,
// every house lit through a fire point and within the aim's reach, a civilian for the fallen to
// turn into), and the aim mark stands out from every street's road and pavements.
#include <gtest/gtest.h>

#include <cmath>

#include "firefighting/building.hpp"
#include "firefighting/player_input.hpp"
#include "level/finish_action.hpp"
#include "level/level_loader.hpp"
#include "level/progress_bar.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "scenes/game_setup.hpp"
#include "units/bad_unit_mover.hpp"

using namespace hr;

namespace {

class StockLevelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineOptions o;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        ASSERT_TRUE(engine->LoadSceneNow(1));
        loader = engine->Find("LevelLoader")->GetComponent<LevelLoader>();
        ASSERT_NE(loader, nullptr);
    }

    std::unique_ptr<Engine> engine;
    LevelLoader* loader = nullptr;
};

TEST_F(StockLevelsTest, EveryLevelLoadsAndCanBeWon) {
    GameObject* levels = engine->Find("Levels");
    auto* bar = engine->Find("UI/Gameplay/Progress Bar")->GetComponent<ProgressBar>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(loader->levels().size(), 30u) << "the game has thirty levels";
    ASSERT_EQ(levels->children().size(), loader->levels().size());
    ASSERT_EQ(bar->_finishActions.size(), loader->levels().size());

    // The aiming rectangle as the input computes it: the markers from the screen's centre.
    Camera* camera = Camera::main();
    ASSERT_NE(camera, nullptr);
    Vec3 lo = engine->Find("UI/Gameplay/Input Area/Aim Min")->localPosition;
    Vec3 hi = engine->Find("UI/Gameplay/Input Area/Aim Max")->localPosition;
    float hw = float(camera->pixelWidth() / 2), hh = float(camera->pixelHeight() / 2);
    auto reachable = [&](Vec3 world) {
        Vec3 s = camera->WorldToScreenPoint(world);
        return s.z > 0 && s.x >= lo.x + hw && s.x <= hi.x + hw && s.y >= lo.y + hh &&
               s.y <= hi.y + hh;
    };

    LogCapture logs;
    for (size_t i = 0; i < loader->levels().size(); ++i) {
        Level* level = loader->levels()[i].Get();
        ASSERT_NE(level, nullptr) << "level " << i + 1;
        const std::string name = level->gameObject()->name;
        EXPECT_EQ(level->gameObject(), levels->children()[i].get()) << name;
        level->gameObject()->SetActive(true);
        auto* finish = level->GetComponent<FinishAction>();
        ASSERT_NE(finish, nullptr) << name;
        EXPECT_EQ(bar->_finishActions[i].Get(), finish) << name << ": the bar's outcome";

        EXPECT_FALSE(finish->_badUnits.empty()) << name << ": no arsonist, no win";
        EXPECT_FALSE(finish->_goodUnits.empty()) << name << ": a fallen arsonist needs a civilian";
        for (auto& bad : finish->_badUnits) {
            ASSERT_TRUE(bad) << name;
            EXPECT_FALSE(bad->_wayPoints.empty()) << name << " " << bad->gameObject()->name;
            EXPECT_GT(bad->health(), 0) << name;
        }
        for (auto& good : finish->_goodUnits) EXPECT_TRUE(good) << name;

        std::vector<FirePoint*> firePoints;
        level->gameObject()->GetComponentsInChildren(firePoints);
        ASSERT_EQ(finish->_buildings.size(), level->Buildings().size()) << name;
        for (size_t b = 0; b < level->Buildings().size(); ++b) {
            Building* house = level->Buildings()[b].Get();
            ASSERT_NE(house, nullptr) << name;
            const std::string where = name + " " + house->gameObject()->name;
            EXPECT_EQ(finish->_buildings[b].Get(), house) << where;
            EXPECT_GT(house->StartHealth(), 0) << where;
            EXPECT_TRUE(std::any_of(firePoints.begin(), firePoints.end(),
                                    [&](FirePoint* p) { return p->_building.Get() == house; }))
                << where << ": no fire point lights it";
            // The wall that faces the street, at the water's height.
            Vec3 at = house->gameObject()->position();
            Vec3 wall{at.x > 0 ? 3.6f : -3.6f, 1.2f, at.z};
            EXPECT_TRUE(reachable(wall)) << where << ": out of the aim's reach at z " << at.z;
        }
        level->gameObject()->SetActive(false);
    }
    EXPECT_FALSE(logs.Contains(LogLevel::Error, "")) << "the levels load without errors";
}

// Relative luminance and the contrast ratio of two colours, as the web's accessibility
// guidelines count them.
double Luminance(Color c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double Contrast(Color a, Color b) {
    double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color Over(Color top, Color ground) {
    auto mix = [&](float t, float g) { return t * top.a + g * (1 - top.a); };
    return {mix(top.r, ground.r), mix(top.g, ground.g), mix(top.b, ground.b), 1};
}

// The mark is a bright ring on a dark disc: on every street's road and pavements the ring stands
// out from its disc, and the disc's rim or the ring from the ground around.
TEST_F(StockLevelsTest, TheAimMarkStandsOutOnEveryStreet) {
    auto* mark = engine->Find("Aim Target")->GetComponent<Renderer>();
    ASSERT_NE(mark, nullptr);
    ASSERT_EQ(mark->materials.size(), 2u) << "the ring's colour, then its disc's";
    Color ring = mark->materials[0].color, disc = mark->materials[1].color;
    for (auto& level : loader->levels()) {
        GameObject* ground = level->gameObject()->Find("Ground");
        ASSERT_NE(ground, nullptr) << level->gameObject()->name;
        auto* street = ground->GetComponent<Renderer>();
        ASSERT_EQ(street->materials.size(), 2u) << level->gameObject()->name;
        for (const Material& m : street->materials) {
            Color under = Over(disc, m.color);
            std::string where = level->gameObject()->name + " " + m.name;
            EXPECT_GE(Contrast(ring, under), 4.5) << where;
            EXPECT_GE(std::max(Contrast(ring, m.color), Contrast(under, m.color)), 3.0) << where;
        }
    }
}

}  // namespace
