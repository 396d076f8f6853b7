// The real window under Xvfb: the game started, the play control pressed and the aim dragged by
// pointer events, and the pixels of its screenshot checked where the simulation says the fire
// and the water are; resizing, minimising, losing focus and closing mid-level.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/desktop/desktop.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "firefighting/aim_hint.hpp"
#include "firefighting/building.hpp"
#include "platform/particles.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "scenes/game_setup.hpp"
#include "app/desktop/picture.hpp"
#include "support/backed_session.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

using hr::test::Picture;

bool FireColour(const unsigned char* p) {
    return p[0] > 200 && p[1] > 50 && p[1] < 235 && p[2] < 120 && p[0] - p[2] > 120;
}
bool WaterColour(const unsigned char* p) {
    return p[2] > 150 && p[2] > p[0] + 50 && p[2] > p[1] + 10;
}
bool StreetColour(const unsigned char* p) {
    return p[0] > 50 && p[0] < 150 && std::abs(p[0] - p[1]) < 20 && std::abs(p[1] - p[2]) < 25;
}

class WindowTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_window_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    SessionOptions Options(const std::string& data, uint64_t seed, std::optional<int> level) {
        SessionOptions o;
        o.seed = seed;
        o.dataDir = dir / data;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.level = level;
        return o;
    }
    // Runs the game program itself, as a player would start it.
    int RunGame(const std::string& args) {
        std::string cmd = std::string("HOSERUSH_ASSETS_DIR='") + HOSERUSH_TEST_ASSETS + "' '" +
                          HOSERUSH_GAME + "' " + args + " >'" + (dir / "game.log").string() +
                          "' 2>&1";
        return std::system(cmd.c_str());
    }
    std::string GameLog() {
        std::ifstream in(dir / "game.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

void Play(Session& s, const std::string& script, uint64_t frames) {
    std::vector<ScriptDriver::Step> steps;
    std::string error;
    ASSERT_TRUE(ScriptDriver::Parse(script, steps, error)) << error;
    ScriptDriver driver(steps);
    while (s.engine().time().frameCount < frames) {
        driver.BeforeFrame(s.engine());
        s.engine().Step(1.0 / 60);
    }
}

}  // namespace

// Seed 10 lights House A of the first level as it is shown; the drag aims the water at it.
TEST_F(WindowTest, ScreenshotShowsTheLevelItsFireAndTheWaterWhereTheGameHasThem) {
    const uint64_t seed = 10, pressFrame = 140, dragFrames = 30, shotFrame = 215;
    std::string script =
        "130 down 1 270 440\n131 up 1 270 440\n"  // the menu's play control
        "140 down 0 270 480\n";  // the first touch closes the start window and sprays

    // Where the drag must go: worked out on the same game without a window.
    Vec2 finger{270, 480};
    {
        hr::test::MakeKnownPlayer(dir / "plan", "Planner");
        hr::test::BackedSession backedPlan(Options("plan", seed, 0));
        Session& plan = *backedPlan;
        ASSERT_TRUE(plan.started());
        Play(plan, script, pressFrame);
        Engine& e = plan.engine();
        Building* burning = nullptr;
        for (Building* b : e.FindObjectsOfType<Building>())
            if (b->IsFired()) burning = b;
        ASSERT_NE(burning, nullptr) << "this seed lights a fire when the level shows";
        Camera* cam = Camera::main();
        Vec3 house = burning->gameObject()->position();
        Vec3 pump = e.Find("Pump")->position();
        Vec3 towards = (house - pump);
        towards.y = 0;
        Vec3 have = cam->WorldToScreenPoint(e.Find("Aim Target")->position());
        Vec3 want = cam->WorldToScreenPoint(house + towards.Normalized() * 2.5f);
        Vec2 move{(want.x - have.x) / 1.4f, (want.y - have.y) / 1.4f};
        for (uint64_t i = 1; i <= dragFrames; ++i) {
            Vec2 p = finger + move * (float(i) / float(dragFrames));
            script += std::to_string(pressFrame + i) + " move 0 " + std::to_string(p.x) + " " +
                      std::to_string(p.y) + "\n";
        }
    }
    std::ofstream(dir / "drag.txt") << script;

    // The same run without a window says where everything is at the screenshot's frame.
    // Players who named themselves before and have been through the first level's aim hint:
    // no name form or hint covers the picture.
    for (const char* data : {"sim", "game", "early"}) {
        hr::test::MakeKnownPlayer(dir / data, data);
        Preferences prefs(dir / data);
        prefs.SetInt(AimHint::ShownKey, 1);
        prefs.Save();
    }
    hr::test::BackedSession backedSim(Options("sim", seed, 0));
    Session& sim = *backedSim;
    Play(sim, script, shotFrame);
    Engine& e = sim.engine();
    Camera* cam = Camera::main();
    auto screen = [&](Vec3 w) {
        Vec3 s = cam->WorldToScreenPoint(w);
        return Vec2{s.x, s.y};
    };
    std::vector<Vec2> flames;
    Building* burning = nullptr;
    for (Building* b : e.FindObjectsOfType<Building>())
        if (b->IsFired()) burning = b;
    ASSERT_NE(burning, nullptr) << "the fire must still burn at the screenshot";
    for (auto& fx : burning->gameObject()->GetComponent<BuildingEffects>()->_fireEffects)
        if (fx) flames.push_back(screen(fx->gameObject()->position() + Vec3{0, 0.3f, 0}));
    auto* water = e.Find("Pump/Nozzle")->GetComponent<ParticleSystem>();
    ASSERT_TRUE(water->isEmitting()) << "the drag holds the water on";
    ASSERT_GT(water->particleCount(), 40u);

    ASSERT_EQ(RunGame("--seed 10 --level 0 --data-dir '" + (dir / "game").string() + "' --input '" +
                      (dir / "drag.txt").string() + "' --screenshot '" +
                      (dir / "shot.png").string() + "' --frames " + std::to_string(shotFrame)),
              0)
        << GameLog();
    Picture pic;
    ASSERT_TRUE(pic.Load(dir / "shot.png"));
    ASSERT_EQ(pic.w, 540);
    ASSERT_EQ(pic.h, 960);

    int fire = 0;
    for (Vec2 f : flames) fire += pic.CountNear(f, 22, FireColour);
    EXPECT_GT(fire, 60) << "flames over the burning house";

    // Every drop in flight, where the simulation has it: most must look like water.
    int drops = 0, wet = 0;
    for (const Particle& p : water->particles()) {
        Vec2 s = screen(p.position);
        if (s.x < 0 || s.y < 0 || s.x >= 540 || s.y >= 960) continue;
        ++drops;
        if (pic.CountNear(s, 3, WaterColour) > 0) ++wet;
    }
    ASSERT_GT(drops, 30);
    EXPECT_GT(wet, drops * 7 / 10) << wet << " of " << drops << " drops look like water";

    EXPECT_TRUE(StreetColour(pic.At(int(screen({1.8f, 0, 6}).x), int(screen({1.8f, 0, 6}).y))))
        << "the street";
    Vec2 pump = screen(e.Find("Pump")->position() + Vec3{0, -0.3f, 0});
    EXPECT_GT(
        pic.CountNear(pump, 8,
                      [](const unsigned char* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; }),
        20)
        << "the red pump";

    // Before the drag (the start window still up) there is no water: the same places show none.
    ASSERT_EQ(RunGame("--seed 10 --level 0 --data-dir '" + (dir / "early").string() +
                      "' --input '" + (dir / "drag.txt").string() + "' --screenshot '" +
                      (dir / "early.png").string() + "' --frames 135"),
              0)
        << GameLog();
    Picture early;
    ASSERT_TRUE(early.Load(dir / "early.png"));
    int dry = 0;
    for (const Particle& p : water->particles())
        dry += early.CountNear(screen(p.position), 3, WaterColour) > 0;
    EXPECT_LT(dry, drops / 10) << "water pixels where no water runs yet";
}

namespace {

double Luminance(const unsigned char* p) {
    auto channel = [](double v) {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(p[0]) + 0.7152 * channel(p[1]) + 0.0722 * channel(p[2]);
}

double Contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace

// The aim mark where it waits before the first drag, in the window's picture of one level of
// each street: its bright ring and its dark disc are there, and one of them stands out from the
// road around it by at least 3 to 1.
TEST_F(WindowTest, TheAimMarkStandsOutOnEveryStreet) {
    struct Case {
        const char* street;
        int level;  // counted from 0
    } cases[] = {{"asphalt", 0}, {"cobbles", 5}, {"dust", 7}, {"brick", 9}, {"night", 10}};
    // Where the mark is on the screen, from the scene the game loads.
    Vec2 mark, road[4];
    {
        EngineOptions eo;
        eo.assetsDir = HOSERUSH_TEST_ASSETS;
        Engine e(eo);
        SetUpGame(e);
        ASSERT_TRUE(e.LoadSceneNow(1));
        // The scene's own camera: the class-wide list may still hold one of an earlier test.
        auto* camera = e.Find("Main Camera")->GetComponent<Camera>();
        auto screen = [&](Vec3 w) {
            Vec3 s = camera->WorldToScreenPoint(w);
            return Vec2{s.x, s.y};
        };
        mark = screen(e.Find("Aim Target")->position());
        // The road beside it, clear of the lane's paint and of the mark.
        road[0] = screen({-2.2f, 0, 12}), road[1] = screen({2.2f, 0, 12});
        road[2] = screen({-2.2f, 0, 15}), road[3] = screen({2.2f, 0, 15});
    }
    // The menu's play, then a tap with no drag, from frame `from`; the picture 20 frames later.
    auto script = [&](int from) {
        std::ofstream(dir / "tap.txt") << from << " down 1 270 440\n"
                                       << from + 1 << " up 1 270 440\n"  // play
                                       << from + 10 << " down 0 270 300\n"
                                       << from + 11 << " up 0 270 300\n";  // a tap
    };
    for (const Case& c : cases) {
        fs::path data = dir / c.street;
        hr::test::MakeKnownPlayer(data, c.street);
        {
            // Past the first evening's panels, whenever the backend's answers come: the wallet
            // prompt (shown twice) and the aim hint cover nothing.
            Preferences prefs(data);
            prefs.SetInt(AimHint::ShownKey, 1);
            prefs.SetInt(keys::zelnarWalletTutorial, 2);
            prefs.Save();
        }
        fs::path shot = dir / (std::string(c.street) + ".png");
        Picture pic;
        Rect around{mark.x - 30, mark.y - 20, 60, 40};
        int ring = 0, disc = 0;
        // The pictures are taken at fixed frames of a real-time run, and on a busy machine the
        // start-up can still be under way at the script's play (CONNECTING... over the menu):
        // then no level, so no bright ring. Such a street is played again with the taps later;
        // a ring that is truly missing is missing every time.
        for (int from : {130, 370, 610}) {
            script(from);
            ASSERT_EQ(RunGame("--seed 4 --level " + std::to_string(c.level) + " --data-dir '" +
                              data.string() + "' --input '" + (dir / "tap.txt").string() +
                              "' --screenshot '" + shot.string() + "' --frames " +
                              std::to_string(from + 20)),
                      0)
                << GameLog();
            ASSERT_TRUE(pic.Load(shot));
            ring = pic.Count(around, [](const unsigned char* p) {
                return p[0] > 200 && p[1] > 150 && p[2] < 110;
            });
            disc = pic.Count(around, [](const unsigned char* p) {
                return std::max({p[0], p[1], p[2]}) < 45;
            });
            if (ring > 0) break;
        }
        EXPECT_GT(ring, 40) << c.street << ": the bright ring";
        EXPECT_GT(disc, 15) << c.street << ": the dark disc";
        // The ring's and the disc's own colours against the road's.
        double ringLight = 0, discLight = 0, roadLight[4];
        for (int i = 0; i < 4; ++i)
            roadLight[i] = Luminance(pic.At(int(road[i].x), int(road[i].y)));
        std::sort(roadLight, roadLight + 4);
        double ground = (roadLight[1] + roadLight[2]) / 2;  // a unit over one spot does not count
        int rings = 0, discs = 0;
        for (int y = int(around.y); y < int(around.y + around.h); ++y)
            for (int x = int(around.x); x < int(around.x + around.w); ++x) {
                const unsigned char* p = pic.At(x, y);
                if (p[0] > 200 && p[1] > 150 && p[2] < 110) ringLight += Luminance(p), ++rings;
                if (std::max({p[0], p[1], p[2]}) < 45) discLight += Luminance(p), ++discs;
            }
        ASSERT_GT(rings, 0);
        ASSERT_GT(discs, 0);
        double best =
            std::max(Contrast(ringLight / rings, ground), Contrast(discLight / discs, ground));
        EXPECT_GE(best, 3.0) << c.street << ": the mark against the road";
    }
}

namespace {

// Plays the window's own events at given frames: a resize, a click on the play control at the
// place it has in the resized window, a drag, focus lost, minimise and restore, then closing.
class WindowEvents : public InputDriver {
public:
    std::vector<std::string> seen;
    bool menuGoneAfterClick = false;
    bool waterStoppedOnFocusLoss = false;
    bool waterRanWhileHeld = false;

    void BeforeFrame(Engine& e) override {
        uint64_t f = e.time().frameCount + 1;
        SDL_Window* w = SDL_GL_GetCurrentWindow();
        if (!w) return;
        auto* water =
            e.Find("Pump/Nozzle") ? e.Find("Pump/Nozzle")->GetComponent<ParticleSystem>() : nullptr;
        if (f == 125) SDL_SetWindowSize(w, 1080, 960);  // wider than tall: bars left and right
        if (f == 132) {
            int ww = 0, wh = 0;
            SDL_GetWindowSize(w, &ww, &wh);
            seen.push_back("window " + std::to_string(ww) + "x" + std::to_string(wh));
            auto play = FindButtonCentre(e, "Play");
            if (!play) return;
            // The picture is 540 wide in the middle of 1080: logical x + 270; y counts down.
            Mouse(w, SDL_MOUSEBUTTONDOWN, int(play->x) + 270, 960 - int(play->y));
            Mouse(w, SDL_MOUSEBUTTONUP, int(play->x) + 270, 960 - int(play->y));
        }
        if (f == 140)
            menuGoneAfterClick = !IsObjectActive(e, "Menu") && IsObjectActive(e, "Start Window");
        if (f == 142) Mouse(w, SDL_MOUSEBUTTONDOWN, 540, 480);
        if (f == 150 && water) waterRanWhileHeld = water->isEmitting();
        if (f == 152) WindowEvent(w, SDL_WINDOWEVENT_FOCUS_LOST);
        if (f == 156 && water) waterStoppedOnFocusLoss = !water->isEmitting();
        if (f == 160) {
            WindowEvent(w, SDL_WINDOWEVENT_MINIMIZED);
            WindowEvent(w, SDL_WINDOWEVENT_RESTORED);
        }
        if (f == 170) {
            SDL_Event q{};
            q.type = SDL_QUIT;
            SDL_PushEvent(&q);
        }
    }

private:
    static void Mouse(SDL_Window* w, Uint32 type, int x, int y) {
        SDL_Event ev{};
        ev.type = type;
        ev.button.windowID = SDL_GetWindowID(w);
        ev.button.which = 0;
        ev.button.button = SDL_BUTTON_LEFT;
        ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        ev.button.clicks = 1;
        ev.button.x = x;
        ev.button.y = y;
        SDL_PushEvent(&ev);
    }
    static void WindowEvent(SDL_Window* w, Uint8 what) {
        SDL_Event ev{};
        ev.type = SDL_WINDOWEVENT;
        ev.window.windowID = SDL_GetWindowID(w);
        ev.window.event = what;
        SDL_PushEvent(&ev);
    }
};

}  // namespace

TEST_F(WindowTest, ResizeFocusMinimiseAndCloseMidLevelKeepTheStoredLevel) {
    std::string why;
    ASSERT_TRUE(desktop::DisplayAvailable(why)) << why;
    WindowEvents events;
    fs::path store;
    {
        hr::test::MakeKnownPlayer(dir / "data", "Resizer");
        hr::test::BackedSession backed(Options("data", 3, 2), BackendRoute::Http);
        Session& s = *backed;
        ASSERT_TRUE(s.started());
        store = s.engine().prefs().file();
        desktop::Options o;
        EXPECT_EQ(desktop::Run(s, &events, o), 0);
        // The quit is seen at the next display frame, which may carry up to four steps when
        // frames are slow (a loaded machine, a sanitizer build).
        EXPECT_GE(s.engine().time().frameCount, 170u);
        EXPECT_LT(s.engine().time().frameCount, 174u) << "closing ends the run at once";
    }
    EXPECT_EQ(events.seen, std::vector<std::string>{"window 1080x960"});
    EXPECT_TRUE(events.menuGoneAfterClick)
        << "a click on the play control in the resized window reaches it";
    EXPECT_TRUE(events.waterRanWhileHeld);
    EXPECT_TRUE(events.waterStoppedOnFocusLoss) << "a drag cut off by losing focus lets go";

    // The store is whole and the next start shows the stored level.
    std::ifstream in(store);
    ASSERT_TRUE(in) << "the preference store is written";
    nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(prefs.is_discarded()) << "the preference store is whole";
    hr::test::BackedSession backedNext(Options("data", 4, std::nullopt));
    Session& next = *backedNext;
    EXPECT_EQ(next.engine().prefs().GetInt(keys::CurrentLevel, -1), 2);
    std::string shown;
    auto sub =
        next.engine().notable().Subscribe([&](const std::string& kind, const std::string& detail) {
            if (kind == "level shown") shown = detail;
        });
    IdleDriver idle;
    for (int i = 0; i < 200 && shown.empty(); ++i) {
        idle.BeforeFrame(next.engine());
        next.engine().Step(1.0 / 60);
    }
    EXPECT_EQ(shown.substr(0, 2), "2 ");
}

TEST_F(WindowTest, AWideWindowShowsThePictureBetweenBlackBars) {
    hr::test::BackedSession backed(Options("data", 1, std::nullopt), BackendRoute::Http);
    Session& s = *backed;
    desktop::Options o;
    o.width = 1080;
    o.height = 960;
    o.screenshot = dir / "wide.png";
    o.frames = 3;
    ASSERT_EQ(desktop::Run(s, nullptr, o), 0);
    Picture pic;
    ASSERT_TRUE(pic.Load(dir / "wide.png"));
    ASSERT_EQ(pic.w, 1080);
    auto black = [](const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; };
    int barPixels = 0, pictureBlack = 0;
    for (int y = 0; y < 960; y += 16)
        for (int x : {0, 100, 260, 820, 980, 1079}) barPixels += black(pic.At(x, y));
    for (int y = 0; y < 960; y += 16)
        for (int x : {290, 540, 790}) pictureBlack += black(pic.At(x, y));
    EXPECT_EQ(barPixels, 6 * 60) << "the bars are black";
    EXPECT_EQ(pictureBlack, 0) << "the picture fills the middle 540 pixels";
}
