// Every screen a player meets, opened in the real window under Xvfb with real clicks where the
// player would click: on each, no two texts and no text and control the interface drew overlap,
// by the boxes the UI renderer measured and drew (its letters, its controls' rectangles), not by
// their layout boxes. What an opaque panel covers is not on the screen, and a label inside its
// own control belongs to it. Each screen's picture is kept: in $HOSERUSH_SCREENSHOT_DIR when set
// (scripts/screenshots makes docs/screenshots/ from them), else in the test's folder.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/desktop.hpp"
#include "app/desktop/window_hands.hpp"
#include "app/screen/advert_overlay.hpp"
#include "app/screen/ui_renderer.hpp"
#include "app/session.hpp"
#include "level/finish_action.hpp"
#include "level/level_loader.hpp"
#include "platform/platform.hpp"
#include "platform/test_mode_ads.hpp"
#include "prefs/keys.hpp"
#include "support/backed_session.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/timer.hpp"

using namespace hr;
namespace fs = std::filesystem;
using screen::DrawnBox;

namespace {

using namespace hr::test;

bool Related(const std::string& a, const std::string& b) {
    auto under = [](const std::string& child, const std::string& parent) {
        return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 &&
               child[parent.size()] == '/';
    };
    return a == b || under(a, b) || under(b, a);
}

// An interval less another, when one piece is left: [lo, hi) shrinks; both ends cut leave
// nothing; a cut in the middle leaves it as it was.
void Cut(float& lo, float& hi, float clo, float chi) {
    const float e = 0.5f;
    if (chi <= lo + e || clo >= hi - e) return;  // apart
    const bool low = clo <= lo + e, high = chi >= hi - e;
    if (low && high)
        hi = lo;
    else if (low)
        lo = chi;
    else if (high)
        hi = clo;
}

// What of `r` a later opaque `c` leaves in sight: a cover that spans it across one side cuts
// that side back.
Rect Uncovered(Rect r, const Rect& c) {
    const float e = 0.5f;
    float x0 = r.x, x1 = r.x + r.w, y0 = r.y, y1 = r.y + r.h;
    if (c.x <= x0 + e && c.x + c.w >= x1 - e)
        Cut(y0, y1, c.y, c.y + c.h);
    else if (c.y <= y0 + e && c.y + c.h >= y1 - e)
        Cut(x0, x1, c.x, c.x + c.w);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// Overlap beyond a pixel's anti-aliased edge.
bool Overlap(const Rect& a, const Rect& b) {
    const float e = 1;
    return a.x + e < b.x + b.w && b.x + e < a.x + a.w && a.y + e < b.y + b.h && b.y + e < a.y + a.h;
}

std::string Describe(const DrawnBox& d) {
    return (d.kind == DrawnBox::Kind::Text ? "text \"" + d.text + "\" (" : "control (") + d.path +
           ")";
}

// Each pair of visible texts and controls that overlap, one line each.
std::vector<std::string> Overlaps(const std::vector<DrawnBox>& drawn) {
    std::vector<DrawnBox> seen;
    for (size_t i = 0; i < drawn.size(); ++i) {
        DrawnBox d = drawn[i];
        if (d.kind == DrawnBox::Kind::Cover) continue;
        for (size_t j = i + 1; j < drawn.size(); ++j)
            if (drawn[j].kind == DrawnBox::Kind::Cover && !Related(d.path, drawn[j].path))
                d.rect = Uncovered(d.rect, drawn[j].rect);
        if (d.rect.w > 1 && d.rect.h > 1) seen.push_back(d);
    }
    std::vector<std::string> clashes;
    for (size_t i = 0; i < seen.size(); ++i)
        for (size_t j = i + 1; j < seen.size(); ++j)
            if (!Related(seen[i].path, seen[j].path) && Overlap(seen[i].rect, seen[j].rect))
                clashes.push_back(Describe(seen[i]) + " and " + Describe(seen[j]));
    return clashes;
}

// The checker itself, on boxes made by hand: a label in its button, a panel that hides the menu
// beneath it, and the two faults it is there to find.
TEST(OverlapCheck, FindsTextsOverControlsAndOverEachOtherButNotALabelInItsOwnButton) {
    using K = DrawnBox::Kind;
    struct Case {
        const char* what;
        std::vector<DrawnBox> drawn;
        size_t clashes;
    };
    const std::vector<Case> cases = {
        {"a label inside its button",
         {{K::Control, "UI/Play", "", {0, 0, 100, 40}},
          {K::Text, "UI/Play/Label", "PLAY", {10, 10, 80, 20}}},
         0},
        {"a hint over a house's button",
         {{K::Control, "UI/Card/Close", "", {0, 0, 100, 40}},
          {K::Text, "UI/Toast/Message", "copied", {50, 30, 200, 20}}},
         1},
        {"two texts stacked",
         {{K::Text, "UI/Bar/Label", "FIRE BUDGET", {0, 0, 100, 20}},
          {K::Text, "UI/Timer", "Timer: 00:00", {20, 10, 100, 20}}},
         1},
        {"a menu text under an opaque screen",
         {{K::Text, "UI/Menu/Title", "HOSERUSH", {0, 0, 100, 20}},
          {K::Cover, "UI/Tournament", "", {0, 0, 540, 960}},
          {K::Text, "UI/Tournament/Title", "WEEKLY", {0, 0, 100, 20}}},
         0},
        {"header buttons whose lower half a card covers, a title on the card",
         {{K::Control, "UI/Header/Wheel", "", {0, 900, 100, 40}},
          {K::Cover, "UI/Panel/Card", "", {0, 0, 540, 920}},
          {K::Text, "UI/Panel/Card/Title", "SHARE", {0, 890, 100, 25}}},
         0},
        {"the same buttons above a shorter card: the title pokes into them",
         {{K::Control, "UI/Header/Wheel", "", {0, 900, 100, 40}},
          {K::Cover, "UI/Panel/Card", "", {0, 0, 540, 880}},
          {K::Text, "UI/Panel/Card/Title", "SHARE", {0, 890, 100, 25}}},
         1},
        {"touching edges",
         {{K::Text, "UI/A", "A", {0, 0, 100, 20}}, {K::Text, "UI/B", "B", {0, 20, 100, 20}}},
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(Overlaps(c.drawn).size(), c.clashes) << c.what;
}

class OverlapWindowTest : public WindowFolderTest {
protected:
    fs::path pictures;
    void SetUp() override {
        WindowFolderTest::SetUp();
        if (HasFatalFailure()) return;
        const char* keep = std::getenv("HOSERUSH_SCREENSHOT_DIR");
        pictures = keep && *keep ? fs::path(keep) : dir;
        fs::create_directories(pictures);
        MakeKnownPlayer(dir / "player", "Hoser");
        // Ten tokens: the tournament's enrol panel, then its board, with rivals on it.
        AsFolderPlayer(dir / "player", [](hrtest::HttpTestClient& c, const hrtest::Headers& b) {
            auto call = [&c](const hrtest::Headers& who, const char* function,
                             const nlohmann::json& args) {
                auto answer = c.Post(std::string("/v1/functions/") + function, who,
                                     nlohmann::json{{"args", args}}.dump(), "application/json");
                ASSERT_TRUE(answer && answer->status == 200) << function;
            };
            for (int i = 0; i < 10; ++i)
                call(b, "UpdateBalance",
                     {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}});
            call(b, "UpdateHighScore", {{"amount", 300}});
            const std::pair<const char*, int> rivals[] = {
                {"Blaze", 900}, {"Cinder", 650}, {"Ember", 250}, {"Flare", 150}, {"Kindle", 50}};
            for (const auto& [name, score] : rivals) {
                nlohmann::json login = {{"custom_id", std::string("rival-") + name},
                                        {"create_account", true}};
                auto in = c.Post("/v1/login/custom-id", login.dump(), "application/json");
                ASSERT_TRUE(in && in->status == 200);
                hrtest::Headers rival{
                    {"Authorization",
                     "Bearer " +
                         nlohmann::json::parse(in->body)["session_ticket"].get<std::string>()}};
                auto named =
                    c.Put("/v1/account/display-name", rival,
                          nlohmann::json{{"display_name", name}}.dump(), "application/json");
                ASSERT_TRUE(named && named->status == 200);
                call(rival, "UpdateHighScore", {{"amount", score}});
            }
        });
    }
    SessionOptions Options() {
        SessionOptions o;
        o.dataDir = dir / "player";
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.seed = 4;
        return o;
    }

    // One screen: `act` runs before each of `frames` frames (from 1); then its picture is kept
    // as `name`.png and what it drew is checked.
    void Screen(Session& game, const std::string& name, int frames,
                const std::function<void(Engine&, SDL_Window*, int)>& act) {
        SCOPED_TRACE(name);
        Hands hands;
        hands.at = [&, first = game.engine().time().frameCount](
                       Engine& e, SDL_Window* w, uint64_t f) { act(e, w, int(f - first)); };
        std::vector<DrawnBox> drawn;
        desktop::Options o;
        o.screenshot = pictures / (name + ".png");
        o.frames = frames;
        o.drawn = &drawn;
        ASSERT_EQ(desktop::Run(game, &hands, o), 0);
        EXPECT_FALSE(drawn.empty());
        for (const std::string& clash : Overlaps(drawn)) ADD_FAILURE() << name << ": " << clash;
    }
};

void ClickOn(Engine& e, SDL_Window* w, const std::string& path) {
    Click(w, CentreOf(e, path));
}

bool Shown(Engine& e, const std::string& path) {
    GameObject* o = e.Find(path);
    return o && o->activeInHierarchy();
}

const std::string kCanvas = "Backend/Canvas";
const std::string kTournament = "UI/Tournament";

FinishAction* ShownFinishAction(Engine&) {
    LevelLoader* loader = LevelLoader::Instance.Get();
    if (!loader) return nullptr;
    Level* level = loader->levels()[size_t(loader->currentLevel())].Get();
    return level ? level->GetComponent<FinishAction>() : nullptr;
}

TEST_F(OverlapWindowTest, NoTextOrControlOverlapsAnotherOnAnyScreen) {
    BackedSession game(Options(), BackendRoute::Http);
    Session& s = *game;
    auto open = [](const std::string& button) {
        return [button](Engine& e, SDL_Window* w, int f) {
            if (f == 5) ClickOn(e, w, button);
        };
    };
    auto back = [](Engine&, SDL_Window* w, int f) {
        if (f == 2) Key(w, SDLK_ESCAPE);
    };

    Screen(s, "menu", 150, [](Engine&, SDL_Window*, int) {});
    Screen(s, "wheel", 40, open("UI/Menu/Header/Wheel Button"));
    Screen(s, "share", 30, [&](Engine& e, SDL_Window* w, int f) {
        back(e, w, f);
        if (f == 8) ClickOn(e, w, "UI/Menu/Header/Share Button");
    });
    // FOLLOW and CHECK REWARDS answer on their labels; a link that no browser opened: the toast
    // strip says so at the screen's foot, clear of the panel's controls.
    Screen(s, "share-follow", 30, [](Engine& e, SDL_Window* w, int f) {
        if (f == 5) ClickOn(e, w, kCanvas + "/Share Panel/Card/Follow");
        if (f == 8) ClickOn(e, w, kCanvas + "/Share Panel/Card/Check Rewards");
        if (f == 10) e.linkNotOpened().Raise("https://example.com/follow");
    });
    for (const auto& [control, answer] :
         {std::pair{"Follow", "OPENING THE LINK..."}, {"Check Rewards", "REWARDS CHECKED"}})
        EXPECT_EQ(s.engine()
                      .Find(kCanvas + "/Share Panel/Card/" + control + "/Label")
                      ->GetComponent<Text>()
                      ->text,
                  answer);
    EXPECT_TRUE(Shown(s.engine(), "Notices/Toast Strip"));
    Screen(s, "referral", 40, [&](Engine& e, SDL_Window* w, int f) {
        if (f == 5) ClickOn(e, w, kCanvas + "/Share Panel/Card/Refer");
    });
    Screen(s, "withdraw", 40, [&](Engine& e, SDL_Window* w, int f) {
        back(e, w, f);
        if (f == 8 && Shown(e, kCanvas + "/Share Panel")) Key(w, SDLK_ESCAPE);
        if (f == 14) ClickOn(e, w, "UI/Menu/Header/Withdraw Button");
    });
    Screen(s, "wallet", 40, [&](Engine& e, SDL_Window* w, int f) {
        back(e, w, f);
        if (f == 8) ClickOn(e, w, "UI/Menu/Wallet Button");
    });

    // The tournament: its tutorial's pages; GOT IT before the balance read has answered leads
    // to the fee panel; reopened later, the enrol panel; ENROL leads to the board.
    Screen(s, "tournament-tutorial", 30, [&](Engine& e, SDL_Window* w, int f) {
        back(e, w, f);
        if (f == 8) ClickOn(e, w, "UI/Menu/Header/Ranking Button");
        if (f == 20) ClickOn(e, w, kCanvas + "/Leaderboard Panel/Card/Weekly");
    });
    Screen(s, "tournament-tutorial-2", 10, open(kTournament + "/Tutorial/Page 1/Next"));
    Screen(s, "tournament-tutorial-3", 10, open(kTournament + "/Tutorial/Page 2/Next"));
    Screen(s, "tournament-fee", 60, open(kTournament + "/Tutorial/Page 3/Done"));
    EXPECT_TRUE(Shown(s.engine(), kTournament + "/Fee Panel")) << "GOT IT leads on";
    Screen(s, "tournament-enrol", 200, [&](Engine& e, SDL_Window* w, int f) {
        if (f == 5) ClickOn(e, w, kTournament + "/Back");
        if (f == 10) ClickOn(e, w, "UI/Menu/Header/Ranking Button");
        if (f == 20) ClickOn(e, w, kCanvas + "/Leaderboard Panel/Card/Weekly");
        if (f == 170) ClickOn(e, w, kTournament + "/Back");
        if (f == 175) ClickOn(e, w, "UI/Menu/Header/Ranking Button");
        if (f == 185) ClickOn(e, w, kCanvas + "/Leaderboard Panel/Card/Weekly");
    });
    EXPECT_TRUE(Shown(s.engine(), kTournament + "/Enrol Panel"));
    Screen(s, "tournament-board", 120, open(kTournament + "/Enrol Panel/Card/Enrol"));
    EXPECT_TRUE(Shown(s.engine(), kTournament + "/Board")) << "ENROL leads to the board";
    EXPECT_EQ(s.engine().Find(kTournament + "/Board/List")->children().size(), 6u)
        << "the rivals and the player";

    // A level: the start window's hint, play, the settings window, the win and the loss.
    Screen(s, "start", 30, [&](Engine& e, SDL_Window* w, int f) {
        if (f == 5) ClickOn(e, w, kTournament + "/Back");
        if (f == 10) ClickOn(e, w, "UI/Menu/Play");
    });
    Screen(s, "level", 120, [](Engine&, SDL_Window* w, int f) {
        if (f == 5) Click(w, {270, 400});
    });
    Screen(s, "settings", 20, open("UI/Gameplay/Settings Button"));
    // The level's end asks for an interstitial: it closes as soon as it is shown.
    static_cast<TestModeAdNetwork&>(AdNetwork::Of(s.engine())).settings().closeAfterSeconds = 0;
    auto pastAdvert = [](Engine& e, SDL_Window* w) {
        if (screen::ShowingAdvert(e)) Click(w, screen::AdvertLayout::For(540, 960).close.Center());
    };
    // The win's coins on their way to the coin count in the picture.
    Screen(s, "win", 50, [&](Engine& e, SDL_Window* w, int f) {
        if (f == 5) ClickOn(e, w, "UI/Gameplay/Settings Window/Close");
        if (f == 10) ShownFinishAction(e)->ActivateWin();
        if (f > 11) pastAdvert(e, w);
    });
    Screen(s, "lose", 60, [&](Engine& e, SDL_Window* w, int f) {
        if (f == 5) {
            e.Find("UI/Gameplay/Win Window")->SetActive(false);
            ShownFinishAction(e)->ActivateLose();
        }
        if (f > 6) pastAdvert(e, w);
    });

    // A tournament run with its timer under the top bar, then its time-up card over the level.
    Screen(s, "tournament-run", 60, [&](Engine& e, SDL_Window*, int f) {
        if (f == 5) {
            e.Find("UI/Gameplay/Lose Window")->SetActive(false);
            e.prefs().SetInt(keys::IsInTournament, 1);
            LeaderboardManager::BeginRun(e);
        }
    });
    Screen(s, "tournament-time-up", 60, [&](Engine&, SDL_Window*, int f) {
        if (f == 5) Timer::instance->timeRemaining = 0.2f;
    });
    EXPECT_TRUE(Shown(s.engine(), "UI/Gameplay/Time Up Window"));
}

// A new player's first panels, one after another: the name form with a name typed, the
// wallet-app prompt that Enter leads to, and "Refer and earn" after Esc has closed the prompt.
TEST_F(OverlapWindowTest, NoTextOrControlOverlapsAnotherOnTheFirstLaunchsPanels) {
    SessionOptions o = Options();
    o.dataDir = dir / "newcomer";
    BackedSession game(o, BackendRoute::Http);
    Session& s = *game;
    const std::string form = kCanvas + "/User Name Panel";
    Screen(s, "name-form", 150, [&](Engine& e, SDL_Window* w, int f) {
        if (f == 140) ClickOn(e, w, form + "/Card/Name Field");
        if (f == 142) Type(w, "Newcomer");
    });
    EXPECT_TRUE(Shown(s.engine(), form));
    Screen(s, "wallet-prompt", 50, [](Engine&, SDL_Window* w, int f) {
        if (f == 2) Key(w, SDLK_RETURN);
    });
    EXPECT_TRUE(Shown(s.engine(), kCanvas + "/Zelnar Wallet Tutorial"));
    Screen(s, "refer-and-earn", 20, [](Engine&, SDL_Window* w, int f) {
        if (f == 2) Key(w, SDLK_ESCAPE);
    });
    EXPECT_TRUE(Shown(s.engine(), kCanvas + "/Referral Panel"));
}

}  // namespace
