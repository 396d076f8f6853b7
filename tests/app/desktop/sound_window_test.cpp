// The window's sound under Xvfb: the sound toggle of the settings window, pressed with real
// clicks, mutes the mixer and gives it back full volume; a window run opens the sound card and
// a headless run does not; a machine without one plays silently with one line saying so.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/desktop/desktop.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/platform.hpp"
#include "support/backed_session.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

class SoundWindowTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id and the test's name keep parallel runs and the tests of one run out of
        // each other's folders.
        dir = fs::temp_directory_path() /
              ("hr_sound_window_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // The variables belong to the whole process and would otherwise decide the sound driver of the
    // tests that follow. This runs after a failed assertion too.
    void TearDown() override {
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
        fs::remove_all(dir);
    }
    // Runs the game as a child process, which inherits the sound variables set by the test, and
    // returns the raw status of std::system: 0 means a normal exit with code 0. Each call
    // overwrites the log file, so `log` holds one run's output.
    int RunGame(const std::string& args, std::string& log) {
        // Paths are put in single quotes for the shell and must not contain one. `args` goes in as
        // it is, so callers quote their own paths.
        std::string cmd = std::string("HOSERUSH_ASSETS_DIR='") + HOSERUSH_TEST_ASSETS + "' '" +
                          HOSERUSH_GAME + "' " + args + " >'" + (dir / "game.log").string() +
                          "' 2>&1";
        int code = std::system(cmd.c_str());
        std::ifstream in(dir / "game.log");
        std::stringstream s;
        s << in.rdbuf();
        log = s.str();
        return code;
    }
};

// Presses, as a finger would, play, then the settings button, then the sound toggle twice,
// reading the mixer's own volumes before and after each toggle.
class ToggleSound : public InputDriver {
public:
    // -1 marks a volume that was never read, since a real one is 0 or more.
    struct Volumes {
        int chunks = -1, music = -1;
    };
    std::vector<Volumes> seen;  // before, after the first toggle, after the second
    bool mixerOpen = false;

    // A small state machine: `step_` says what to press next, and `due_` holds the next step back
    // until the last press has taken effect.
    void BeforeFrame(Engine& e) override {
        uint64_t f = e.time().frameCount + 1;
        SDL_Window* w = SDL_GL_GetCurrentWindow();
        if (!w) return;
        // Step 6 is the normal end. The frame limit ends a run that got stuck, which then leaves
        // fewer than three readings for the test to report.
        if (f > 1500 || step_ == 6) return Quit();
        if (f < due_) return;
        // When the button is not on screen, neither `step_` nor `due_` changes, so the same step
        // is tried again on the next frame.
        auto press = [&](const char* name) {
            auto at = FindButtonCentre(e, name);
            if (!at) return false;
            Click(w, *at);
            due_ = f + 15;
            ++step_;
            return true;
        };
        switch (step_) {
            case 0:
                press("Play");
                break;
            case 1:  // the first touch closes the start window
                Click(w, {270, 480});
                due_ = f + 15;
                ++step_;
                break;
            case 2:
                press("Settings Button");
                break;
            case 3:
            case 4:
            case 5:
                // Mix_QuerySpec gives 0 while no device is open. It has to be asked during the run
                // because the card closes with the window.
                if (step_ == 3) mixerOpen = Mix_QuerySpec(nullptr, nullptr, nullptr) != 0;
                // A volume of -1 asks for the current value without changing it. Reading before
                // the press makes each entry the result of the toggle before it.
                seen.push_back({Mix_MasterVolume(-1), Mix_VolumeMusic(-1)});
                // The third reading needs no press, so the step moves to 6 by itself and the run
                // ends on the next frame.
                if (step_ == 5)
                    ++step_;
                else
                    press("Sound");
                break;
            default:
                break;
        }
    }

private:
    static void Quit() {
        SDL_Event q{};
        q.type = SDL_QUIT;
        SDL_PushEvent(&q);
    }
    // Press and release are queued together in the same frame. A logical height of 900 becomes 60
    // in the window, which has to be 960 high for this to hit the target.
    static void Click(SDL_Window* w, Vec2 logical) {
        for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
            SDL_Event ev{};
            ev.type = type;
            ev.button.windowID = SDL_GetWindowID(w);
            ev.button.button = SDL_BUTTON_LEFT;
            ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            ev.button.clicks = 1;
            ev.button.x = int(logical.x);
            ev.button.y = 960 - int(logical.y);  // the window counts down from the top
            SDL_PushEvent(&ev);
        }
    }
    int step_ = 0;
    uint64_t due_ = 0;
};

}  // namespace

TEST_F(SoundWindowTest, TheSoundToggleMutesTheMixerAndGivesBackFullVolume) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);  // a sound card that plays into nothing
    hr::test::MakeKnownPlayer(dir / "data", "Listener");
    SessionOptions o;
    o.seed = 1;
    o.dataDir = dir / "data";
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    o.level = 0;
    hr::test::BackedSession backed(o, BackendRoute::Http);
    ToggleSound driver;
    ASSERT_EQ(desktop::Run(*backed, &driver, desktop::Options{}), 0);
    ASSERT_TRUE(driver.mixerOpen) << "the window opened the sound card";
    // Stops here when readings are missing, since the lines below index all three.
    ASSERT_EQ(driver.seen.size(), 3u) << "the settings window's sound toggle was reached";
    // MIX_MAX_VOLUME is 128, so the music is expected back at 64.
    const int half = MIX_MAX_VOLUME / 2;  // the music sits under the effects
    EXPECT_EQ(driver.seen[0].chunks, MIX_MAX_VOLUME);
    EXPECT_EQ(driver.seen[1].chunks, 0) << "sound off mutes the effects";
    EXPECT_EQ(driver.seen[1].music, 0) << "and the music";
    EXPECT_EQ(driver.seen[2].chunks, MIX_MAX_VOLUME) << "sound on is full volume";
    EXPECT_EQ(driver.seen[2].music, half);
    EXPECT_EQ(backed->engine().audio().device(), nullptr) << "the card closes with the window";
}

// Starts the real program twice. The disk driver writes its sound to a file, so that file's
// existence proves that a device was opened; the second driver name does not exist, so opening
// must fail.
TEST_F(SoundWindowTest, AWindowOpensTheSoundCardAndAMachineWithoutOnePlaysSilently) {
    struct Case {
        const char* driver;
        bool cardOpened;
    } cases[] = {{"disk", true}, {"no-such-card", false}};
    for (const Case& c : cases) {
        // Named after the driver, so the file from the first case cannot be taken for one from the
        // second.
        fs::path raw = dir / (std::string(c.driver) + ".raw");
        ::setenv("SDL_AUDIODRIVER", c.driver, 1);
        ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
        std::string log;
        // Exit code 0 is expected in both cases: a machine without a sound card is not an error.
        EXPECT_EQ(RunGame("--data-dir '" + (dir / c.driver).string() + "' --screenshot '" +
                              (dir / "shot.png").string() + "' --frames 20",
                          log),
                  0)
            << log;
        EXPECT_EQ(fs::exists(raw), c.cardOpened) << c.driver;
        // Counts every occurrence, as the line must appear exactly once: a message repeated for
        // each sound would fail as well.
        size_t said = 0;
        for (size_t at = log.find("sound: no audio device"); at != std::string::npos;
             at = log.find("sound: no audio device", at + 1))
            ++said;
        EXPECT_EQ(said, c.cardOpened ? 0u : 1u) << c.driver << "\n" << log;
        if (!c.cardOpened) {
            EXPECT_NE(log.find("the game plays silently"), std::string::npos) << log;
        }
    }
}
