// The test advert in the real window under Xvfb: its label and countdown in the picture, then
// closed by real mouse clicks, which never reach the game beneath it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/screen/advert_overlay.hpp"
#include "app/desktop/desktop.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/platform.hpp"
#include "platform/test_mode_ads.hpp"
#include "shell/ads_controller.hpp"
#include "shell/toast.hpp"
#include "app/desktop/picture.hpp"
#include "app/desktop/window_hands.hpp"
#include "support/backed_session.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

using hr::test::Click;

constexpr uint64_t kShowFrame = 160;  // the game scene is up and both adverts loaded
constexpr double kCountdown = 1;      // second, so the close control is ready at frame 220

using hr::test::Picture;

bool Yellow(const unsigned char* p) {
    return p[0] > 230 && p[1] > 180 && p[2] < 60;
}
bool Ink(const unsigned char* p) {
    return p[0] < 90 && p[1] < 90 && p[2] < 90;
}
bool White(const unsigned char* p) {
    return p[0] > 230 && p[1] > 230 && p[2] > 230;
}
bool Grey(const unsigned char* p) {
    return std::abs(p[0] - 60) < 12 && std::abs(p[1] - 60) < 12 && std::abs(p[2] - 60) < 12;
}

TestModeAdNetwork& Network(Engine& e) {
    return static_cast<TestModeAdNetwork&>(AdNetwork::Of(e));
}

// Asks for the interstitial when a level end would, and does what each test adds after it.
class AdvertDriver : public InputDriver {
public:
    std::function<void(Engine&, uint64_t)> then;
    void BeforeFrame(Engine& e) override {
        uint64_t f = e.time().frameCount + 1;
        if (f == kShowFrame && AdsController::Instance)
            AdsController::Instance->ShowAdInterstatial();
        if (then) then(e, f);
    }
};

class AdvertWindowTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_advert_window_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    SessionOptions Options(const std::string& data) {
        SessionOptions o;
        o.dataDir = dir / data;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        return o;
    }
    // A picture after `frames` frames, the advert asked for at kShowFrame.
    Picture ShotAt(int frames) {
        // A player named before, with the game's own backend: nothing covers the menu.
        hr::test::MakeKnownPlayer(Options("shot" + std::to_string(frames)).dataDir, "Viewer");
        hr::test::BackedSession backed(Options("shot" + std::to_string(frames)),
                                       BackendRoute::Http);
        Session& s = *backed;
        Network(s.engine()).settings().closeAfterSeconds = kCountdown;
        AdvertDriver driver;
        desktop::Options o;
        o.screenshot = dir / ("advert" + std::to_string(frames) + ".png");
        o.frames = frames;
        EXPECT_EQ(desktop::Run(s, &driver, o), 0);
        Picture shot;
        EXPECT_TRUE(shot.Load(o.screenshot));
        return shot;
    }
};

}  // namespace

TEST_F(AdvertWindowTest, TheAdvertCoversThePictureLabelledAsATestAdvertWithItsCountdown) {
    const screen::AdvertLayout l = screen::AdvertLayout::For(540, 960);
    Picture counting = ShotAt(int(kShowFrame) + 10);
    ASSERT_EQ(counting.w, 540);
    ASSERT_EQ(counting.h, 960);

    // The yellow band with the black label across it.
    Rect bandLeft{0, l.banner.y, l.label.x, l.banner.h};
    EXPECT_GT(counting.Count(bandLeft, Yellow), int(bandLeft.w * bandLeft.h * 0.95f));
    int ink = counting.Count(l.label, Ink);
    EXPECT_GT(ink, int(l.label.w * l.label.h * 0.05f)) << "the label's letters";
    EXPECT_LT(ink, int(l.label.w * l.label.h * 0.5f)) << "letters, not a block";
    EXPECT_GT(counting.Columns(l.label, Ink), int(l.label.w * 0.6f))
        << "eleven letters spread across the band";
    // The countdown: a grey disc with a white figure, no cross yet.
    EXPECT_GT(counting.Count(l.close, Grey), int(l.close.w * l.close.h * 0.3f));
    EXPECT_GT(counting.Count(l.close, White), 20);
    // The whole picture is the advert's: no sky, street or menu shows beside the card.
    Rect side{0, 0, l.card.x - 2, l.banner.y - 2};
    int dark = side.w > 0 ? counting.Count(side,
                                           [](const unsigned char* p) {
                                               return p[0] == 16 && p[1] == 20 && p[2] == 32;
                                           })
                          : 0;
    EXPECT_EQ(dark, int(side.w * side.h));

    // After the countdown the control is a white disc with a dark cross through its middle;
    // the window never closes the advert by itself (headless it would have by now).
    Picture ready = ShotAt(240);
    Vec2 c = l.close.Center();
    EXPECT_TRUE(Ink(ready.At(int(c.x), int(c.y))));
    EXPECT_GT(ready.Count(l.close, White), int(l.close.w * l.close.h * 0.3f));
    EXPECT_EQ(ready.Count(l.close, Grey), 0);
    EXPECT_GT(ready.Columns(l.label, Ink), int(l.label.w * 0.6f)) << "still labelled";
}

TEST_F(AdvertWindowTest, ClicksGoToTheAdvertNotTheGameAndItsCloseControlClosesIt) {
    std::string why;
    ASSERT_TRUE(desktop::DisplayAvailable(why)) << why;
    // A player named before, with the game's own backend: nothing covers the menu.
    hr::test::MakeKnownPlayer(Options("play").dataDir, "Viewer");
    hr::test::BackedSession backed(Options("play"), BackendRoute::Http);
    Session& s = *backed;
    Engine& e = s.engine();
    Network(e).settings().closeAfterSeconds = kCountdown;
    std::vector<std::string> notes;
    Subscription noted = e.notable().Subscribe([&](const std::string& k, const std::string& d) {
        if (k.rfind("advert", 0) == 0) notes.push_back(k + ": " + d);
    });
    const screen::AdvertLayout l = screen::AdvertLayout::For(540, 960);
    bool upDuringCountdown = false, menuAfterClick = false, goneAfterClose = false;
    std::optional<Vec2> play;
    AdvertDriver driver;
    driver.then = [&](Engine& e, uint64_t f) {
        SDL_Window* w = SDL_GL_GetCurrentWindow();
        if (!w) return;
        if (f == kShowFrame - 1) play = FindButtonCentre(e, "Play");
        if (f == kShowFrame + 10) Click(w, l.close.Center());  // during the countdown
        if (f == kShowFrame + 20) upDuringCountdown = screen::ShowingAdvert(e) != nullptr;
        if (f == kShowFrame + 30 && play) Click(w, *play);  // the menu's play control, beneath
        if (f == kShowFrame + 40) menuAfterClick = IsObjectActive(e, "Menu");
        if (f == 230) Click(w, l.close.Center());
        if (f == 240) goneAfterClose = screen::ShowingAdvert(e) == nullptr;
        if (f == 250) {
            SDL_Event q{};
            q.type = SDL_QUIT;
            SDL_PushEvent(&q);
        }
    };
    ASSERT_EQ(desktop::Run(s, &driver, desktop::Options{}), 0);
    ASSERT_TRUE(play) << "the menu's play control shows before the advert";
    ASSERT_TRUE(l.card.Contains(*play)) << "the play control lies under the advert's card";
    EXPECT_TRUE(upDuringCountdown) << "the close control does nothing during its countdown";
    EXPECT_TRUE(menuAfterClick) << "a click on the advert does not reach the game";
    EXPECT_TRUE(goneAfterClose);
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "advert shown: Interstitial_Android", "advert clicked: Interstitial_Android",
                  "advert complete: Interstitial_Android", "advert closed: Interstitial_Android"}));
}

TEST_F(AdvertWindowTest, BothNoticesShowInThePictureTheStripOverTheBox) {
    // A player named before, with the game's own backend: nothing covers the menu.
    hr::test::MakeKnownPlayer(Options("notices").dataDir, "Viewer");
    hr::test::BackedSession backed(Options("notices"), BackendRoute::Http);
    Session& s = *backed;
    AdvertDriver driver;
    driver.then = [](Engine&, uint64_t f) {
        if (f == 130 && Toast::Instance) {
            Toast::Instance->ShowAndroidToastMessage("NOT ENOUGH BALANCE!", 0);
            Toast::Instance->ShowAndroidToastMessage("WITHDRAW SUCCESSFUL!", 1);
        }
    };
    desktop::Options o;
    o.screenshot = dir / "notices.png";
    o.frames = 140;
    ASSERT_EQ(desktop::Run(s, &driver, o), 0);
    Picture shot;
    ASSERT_TRUE(shot.Load(o.screenshot));
    auto rect = [&](const char* path) {
        Rect r;
        GameObject* obj = s.engine().Find(path);
        EXPECT_TRUE(obj && obj->activeInHierarchy() && ScreenRectOf(*obj, r)) << path;
        return r;
    };
    auto area = [](const Rect& r) { return int(r.w * r.h); };
    // The strip, undimmed by the box's backdrop: dark, with light letters.
    Rect strip = rect("Notices/Toast Strip"), stripText = rect("Notices/Toast Strip/Message");
    Rect stripInner{strip.x + 40, strip.y + 8, strip.w - 80, strip.h - 16};
    EXPECT_GT(
        shot.Count(stripInner,
                   [](const unsigned char* p) { return p[0] < 40 && p[1] < 40 && p[2] < 50; }),
        area(stripInner) * 6 / 10);
    EXPECT_GT(shot.Count(stripText, White), 150) << "the strip's message";
    // The box: a light panel with dark letters and the orange control.
    Rect panel = rect("Notices/Popup Box/Panel"), message = rect("Notices/Popup Box/Panel/Message");
    Rect ok = rect("Notices/Popup Box/Panel/OK");
    EXPECT_GT(
        shot.Count(panel,
                   [](const unsigned char* p) { return p[0] > 235 && p[1] > 235 && p[2] > 235; }),
        area(panel) * 6 / 10);
    EXPECT_GT(shot.Columns(message, Ink), int(message.w * 0.5f)) << "the box's message";
    EXPECT_GT(shot.Count(ok,
                         [](const unsigned char* p) {
                             return p[0] > 220 && p[1] > 90 && p[1] < 140 && p[2] < 70;
                         }),
              area(ok) * 6 / 10);
}
