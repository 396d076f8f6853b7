#pragma once
// A player's hands on the real window: clicks, typing and keys pushed as SDL events, and the
// screen rectangles of objects to aim them at. A 540 x 960 window shows the logical frame one to
// one; logical coordinates count y from the bottom, SDL's from the top.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <string>

#include "app/desktop/desktop.hpp"
#include "app/drivers.hpp"
#include "platform/platform.hpp"

namespace hr::test {

// A window test with a display and a folder of its own, emptied before and after each test.
class WindowFolderTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(desktop::DisplayAvailable(why)) << why;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("hr_window_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" +
               test->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// Runs the window's own events at given frames.
class Hands : public InputDriver {
public:
    std::function<void(Engine&, SDL_Window*, uint64_t)> at;
    void BeforeFrame(Engine& e) override {
        if (SDL_Window* w = SDL_GL_GetCurrentWindow()) at(e, w, e.time().frameCount + 1);
    }
};

inline void Click(SDL_Window* w, Vec2 logical) {
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event ev{};
        ev.type = type;
        ev.button.windowID = SDL_GetWindowID(w);
        ev.button.button = SDL_BUTTON_LEFT;
        ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        ev.button.clicks = 1;
        ev.button.x = int(logical.x);
        ev.button.y = 960 - int(logical.y);
        SDL_PushEvent(&ev);
    }
}

inline void Type(SDL_Window* w, const std::string& text) {
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    ev.text.windowID = SDL_GetWindowID(w);
    std::snprintf(ev.text.text, sizeof ev.text.text, "%s", text.c_str());
    SDL_PushEvent(&ev);
}

inline void Key(SDL_Window* w, SDL_Keycode key) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.windowID = SDL_GetWindowID(w);
    ev.key.keysym.sym = key;
    SDL_PushEvent(&ev);
}

// Where a shown object stands on the screen; a failure when it is not shown.
inline Rect RectOf(Engine& e, const std::string& path) {
    Rect r;
    GameObject* o = e.Find(path);
    EXPECT_TRUE(o && o->activeInHierarchy() && ScreenRectOf(*o, r)) << path;
    return r;
}

inline Vec2 CentreOf(Engine& e, const std::string& path) {
    return RectOf(e, path).Center();
}

// Pixels of the light cards and of dark ink on them.
inline bool Light(const unsigned char* p) {
    return p[0] > 225 && p[1] > 225 && p[2] > 225;
}
inline bool Ink(const unsigned char* p) {
    return p[0] < 80 && p[1] < 80 && p[2] < 90;
}

}  // namespace hr::test
