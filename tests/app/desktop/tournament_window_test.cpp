// A weekly tournament in the real window under Xvfb, with the game's own backend over loopback
// HTTP and real clicks on the screen's controls: the tutorial of the first opening, the fee
// panel, the enrol panel, the board of an enrolled player with its countdown, the run timer
// (red in its last ten seconds), the time-up panel, and the upload that reloads the scene and
// puts the score on the server's board and, reopened, on the screen's. Every state is a picture
// with pixel checks; the pictures stay in the test's temporary folder.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/bot.hpp"
#include "app/screen/advert_overlay.hpp"
#include "app/desktop/desktop.hpp"
#include "app/desktop/picture.hpp"
#include "app/desktop/window_hands.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/device_id.hpp"
#include "platform/platform.hpp"
#include "platform/test_mode_ads.hpp"
#include "prefs/keys.hpp"
#include "support/backed_session.hpp"
#include "support/http_test_client.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/leaderboard_ui.hpp"
#include "tournament/timer.hpp"

using namespace hr;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace hr::test;

using hr::test::Picture;

// The screen's colours: its dark backdrop, the cards, their white and yellow letters, the
// orange of the player's own row and the timer's red.
bool Backdrop(const unsigned char* p) {
    return std::abs(p[0] - 18) < 10 && std::abs(p[1] - 23) < 10 && std::abs(p[2] - 36) < 10;
}
bool White(const unsigned char* p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}
bool Yellow(const unsigned char* p) {
    return p[0] > 200 && p[1] > 170 && p[2] < 120;
}
bool Card(const unsigned char* p) {
    return std::abs(p[0] - 41) < 8 && std::abs(p[1] - 48) < 8 && std::abs(p[2] - 69) < 8;
}
bool Orange(const unsigned char* p) {
    return p[0] > 200 && p[1] > 90 && p[1] < 150 && p[2] < 70;
}
// The orange mark over a row's frame.
bool Marked(const unsigned char* p) {
    return std::abs(p[0] - 113) < 16 && std::abs(p[1] - 76) < 16 && std::abs(p[2] - 52) < 16;
}
bool Red(const unsigned char* p) {
    return p[0] > 200 && p[1] < 70 && p[2] < 70;
}
int Area(const Rect& r) {
    return int(r.w * r.h);
}
bool Overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The window's own events at frames of one stretch of play, as a player's hands would. Frames
// keep to sixty a second of the wall clock, so that backend answers and the countdown's real
// seconds come at the pace of play.
class Hands : public InputDriver {
public:
    std::function<void(Engine&, SDL_Window*, int)> at;
    InputDriver* also = nullptr;  // the bot, playing before the hands
    void BeforeFrame(Engine& e) override {
        if (frame_ == 0) start_ = std::chrono::steady_clock::now();
        ++frame_;
        std::this_thread::sleep_until(start_ + frame_ * std::chrono::microseconds(16667));
        if (also) also->BeforeFrame(e);
        if (SDL_Window* w = SDL_GL_GetCurrentWindow(); w && at) at(e, w, frame_);
    }
    bool ClosesAdverts() const override { return also && also->ClosesAdverts(); }

private:
    int frame_ = 0;
    std::chrono::steady_clock::time_point start_;
};

void Quit() {
    SDL_Event q{};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);
}

void ClickOn(Engine& e, SDL_Window* w, const std::string& path) {
    Click(w, RectOf(e, path).Center());
}

bool Shown(Engine& e, const std::string& path) {
    GameObject* o = e.Find(path);
    return o && o->activeInHierarchy();
}

std::string TextOf(Engine& e, const std::string& path) {
    GameObject* o = e.Find(path);
    Text* t = o ? o->GetComponent<Text>() : nullptr;
    return t ? t->text : "(no text at " + path + ")";
}

const std::string kScreen = "UI/Tournament";
const std::string kBoard = kScreen + "/Board";
const std::string kList = kBoard + "/List";
const std::string kFee = kScreen + "/Fee Panel";
const std::string kEnrol = kScreen + "/Enrol Panel";
const std::string kTutorial = kScreen + "/Tutorial";
const std::string kRunTimer = "UI/Gameplay/Run Timer";
const std::string kTimeUp = "UI/Gameplay/Time Up Window";

// The menu's RANKING, then WEEKLY on the panel it opens: `from` and the next 15 frames.
void OpenWeekly(Engine& e, SDL_Window* w, int f, int from) {
    if (f == from) ClickOn(e, w, "UI/Menu/Header/Ranking Button");
    if (f == from + 15) ClickOn(e, w, "Backend/Canvas/Leaderboard Panel/Card/Weekly");
}

// Logs `customId` in at the backend and gives its bearer header.
hrtest::Headers Login(hrtest::HttpTestClient& client, const std::string& customId) {
    json login = {{"custom_id", customId}, {"create_account", true}};
    auto in = client.Post("/v1/login/custom-id", login.dump(), "application/json");
    EXPECT_TRUE(in && in->status == 200) << customId;
    if (!in || in->status != 200) return {};
    return {
        {"Authorization", "Bearer " + json::parse(in->body)["session_ticket"].get<std::string>()}};
}

void Call(hrtest::HttpTestClient& client, const hrtest::Headers& bearer,
          const std::string& function, const json& args) {
    auto answer = client.Post("/v1/functions/" + function, bearer, json{{"args", args}}.dump(),
                              "application/json");
    ASSERT_TRUE(answer && answer->status == 200)
        << function << ": " << (answer ? answer->body : "no answer");
}

// Tokens as a finished level pays them: one "Add Zelnar" credit each.
void CreditTokens(hrtest::HttpTestClient& client, const hrtest::Headers& bearer, int tokens) {
    for (int i = 0; i < tokens; ++i)
        Call(client, bearer, "UpdateBalance",
             {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}});
}

struct Rival {
    const char* name;
    int score;
};
// Two players ahead of ours (score 30), ten behind: thirteen rows, more than the list shows.
const std::vector<Rival> kRivals = {{"Blaze", 900}, {"Cinder", 800}, {"Ember", 20}, {"Flare", 19},
                                    {"Glow", 18},   {"Heat", 17},    {"Ignis", 16}, {"Jet", 15},
                                    {"Kindle", 14}, {"Lumen", 13},   {"Magma", 12}, {"Nova", 11}};
constexpr int kOurSeed = 30;
constexpr int kOurPlace = 2;  // position, 0 for first place

// The folder's player and its rivals as earlier runs would have left them: named, with their
// week's scores, ours with nine tokens.
void SeedTheWeek(const fs::path& dataDir) {
    hr::test::MakeKnownPlayer(dataDir, "Hoser");
    hr::test::AsFolderPlayer(
        dataDir, [&](hrtest::HttpTestClient& client, const hrtest::Headers& me) {
            Call(client, me, "createUser", json::object());
            CreditTokens(client, me, 9);
            Call(client, me, "UpdateHighScore", {{"amount", kOurSeed}});
            for (const Rival& r : kRivals) {
                hrtest::Headers rival = Login(client, std::string("rival-") + r.name);
                auto named = client.Put("/v1/account/display-name", rival,
                                        json{{"display_name", r.name}}.dump(), "application/json");
                ASSERT_TRUE(named && named->status == 200) << r.name;
                Call(client, rival, "UpdateHighScore", {{"amount", r.score}});
            }
        });
}

// The player's entry on the week's board and the board's end, as the server tells them.
json OurWeek(const std::string& url, const fs::path& dataDir) {
    hrtest::HttpTestClient client(url);
    hrtest::Headers me = Login(client, LoadOrCreateDeviceId(dataDir));
    auto around = client.Get("/v1/leaderboards/PlayerScore/around-me?count=1", me);
    EXPECT_TRUE(around && around->status == 200);
    return around ? json::parse(around->body) : json::object();
}

int TokensOf(const std::string& url, const fs::path& dataDir) {
    hrtest::HttpTestClient client(url);
    hrtest::Headers me = Login(client, LoadOrCreateDeviceId(dataDir));
    auto answer = client.Post("/v1/functions/getZelnar", me, R"({"args":{}})", "application/json");
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? int(json::parse(answer->body)["result"]["data"].get<double>()) : -1;
}

// "03 :" and "59" as numbers; the countdown's four texts as seconds.
long long CountdownSeconds(Engine& e) {
    auto part = [&](const char* name) {
        std::string t = TextOf(e, kBoard + "/Countdown/" + name);
        return std::stoll(t);
    };
    return ((part("Days") * 24 + part("Hours")) * 60 + part("Minutes")) * 60 + part("Seconds");
}

long long SecondsUntil(const std::string& isoUtc) {
    std::tm tm{};
    EXPECT_TRUE(std::sscanf(isoUtc.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon,
                            &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 6)
        << isoUtc;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    auto end = std::chrono::system_clock::from_time_t(timegm(&tm));
    return std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::system_clock::now())
        .count();
}

class TournamentWindowTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(desktop::DisplayAvailable(why)) << why;
        dir = fs::temp_directory_path() / ("hr_tournament_window_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // The pictures stay for a look; the next run of the test starts its folder afresh.
    void TearDown() override { fs::remove_all(dir / "player"); }
    SessionOptions Options() {
        SessionOptions o;
        o.dataDir = dir / "player";
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        return o;
    }
    // Plays one stretch of `frames` frames in a window and reads its last picture.
    Picture Stretch(Session& game, const char* name, int frames, Hands& hands) {
        desktop::Options o;
        o.screenshot = dir / (std::string(name) + ".png");
        o.frames = frames;
        EXPECT_EQ(desktop::Run(game, &hands, o), 0) << name;
        Picture shot;
        EXPECT_TRUE(shot.Load(o.screenshot)) << name;
        return shot;
    }
};

TEST_F(TournamentWindowTest, AWeekOfTheTournamentScreenTheRunAndTheUpload) {
    SeedTheWeek(dir / "player");
    hr::test::BackedSession game(Options(), BackendRoute::Http);
    Engine& e = game->engine();
    const std::string url = game.backend.url();

    // The first opening: the tutorial's first page and no view of the enrolment check.
    {
        Hands hands;
        hands.at = [&](Engine& en, SDL_Window* w, int f) { OpenWeekly(en, w, f, 150); };
        // 2 s after the screen opens, its balance read has come back.
        Picture shot = Stretch(*game, "tournament-tutorial", 320, hands);
        EXPECT_TRUE(e.prefs().HasKey(keys::Tutorial));
        EXPECT_TRUE(Shown(e, kTutorial + "/Page 1"));
        EXPECT_FALSE(Shown(e, kTutorial + "/Page 2"));
        EXPECT_FALSE(Shown(e, kTutorial + "/Page 3"));
        for (const std::string& view : {kBoard, kFee, kEnrol}) EXPECT_FALSE(Shown(e, view)) << view;
        EXPECT_EQ(LeaderboardManager::instance->zelnarValue, 9);
        EXPECT_EQ(TextOf(e, kScreen + "/Tokens/Value"), "9") << "the screen's token text";

        Rect page = RectOf(e, kTutorial + "/Page 1");
        Rect heading = RectOf(e, kTutorial + "/Heading");
        Rect title = RectOf(e, kTutorial + "/Page 1/Title");
        Rect body = RectOf(e, kTutorial + "/Page 1/Body");
        Rect next = RectOf(e, kTutorial + "/Page 1/Next");
        EXPECT_GT(shot.Count(page, Card), Area(page) / 3) << "the page's card";
        EXPECT_GT(shot.Count(heading, Yellow), 200) << "HOW TOURNAMENTS WORK";
        EXPECT_GT(shot.Count(title, White), 150) << "JOIN";
        EXPECT_GT(shot.Count(body, White), 400) << "the page's text";
        EXPECT_GT(shot.Count(next, Orange), Area(next) / 2) << "NEXT";
        EXPECT_GT(shot.Count(RectOf(e, kScreen + "/Tokens/Value"), White), 20) << "9";
    }

    // Through the three pages; GOT IT leads on to the enrolment check on the same screen, and
    // nine tokens are one short of the fee. The stretch outlasts the balance read that an
    // opening starts 2 s later, so no read is on its way when the tenth token comes.
    {
        bool stillOpen = false;
        Hands hands;
        hands.at = [&](Engine& en, SDL_Window* w, int f) {
            if (f == 5) ClickOn(en, w, kTutorial + "/Page 1/Next");
            if (f == 15) ClickOn(en, w, kTutorial + "/Page 2/Next");
            if (f == 25) ClickOn(en, w, kTutorial + "/Page 3/Done");
            if (f == 35) stillOpen = Shown(en, kScreen);
        };
        Picture shot = Stretch(*game, "tournament-fee", 230, hands);
        EXPECT_EQ(LeaderboardManager::instance->zelnarValue, 9);
        EXPECT_TRUE(stillOpen) << "GOT IT keeps the player on the tournament screen";
        EXPECT_TRUE(Shown(e, kFee));
        EXPECT_FALSE(Shown(e, kBoard));
        EXPECT_FALSE(Shown(e, kEnrol));
        EXPECT_FALSE(Shown(e, kTutorial));
        EXPECT_EQ(TextOf(e, kFee + "/Card/Message"),
                  "You Need 10 ZELNARS to Participate in Tournament");
        Rect card = RectOf(e, kFee + "/Card");
        Rect message = RectOf(e, kFee + "/Card/Message");
        EXPECT_GT(shot.Count(card, Card), Area(card) / 3) << "the fee card";
        // Two lines of letters: the message wraps and neither line is cut.
        Rect upper{message.x, message.y + message.h / 2, message.w, message.h / 2};
        Rect lower{message.x, message.y, message.w, message.h / 2};
        EXPECT_GT(shot.Count(upper, White), 300);
        EXPECT_GT(shot.Count(lower, White), 300);
        EXPECT_GT(shot.Count(RectOf(e, kFee + "/Card/Title"), White), 300) << "ENTRY FEE";
        // The screen hides the menu beneath it: where the menu's title stands, above the card,
        // only the dimmed backdrop.
        Rect menuTitle;
        ASSERT_TRUE(ScreenRectOf(*e.Find("UI/Menu/Title"), menuTitle));
        Rect band{menuTitle.x, card.y + card.h + 4, menuTitle.w,
                  menuTitle.y + menuTitle.h - (card.y + card.h) - 8};
        const unsigned char* ground = shot.At(int(band.x), int(band.y));
        auto other = [&](const unsigned char* p) {
            return std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) +
                       std::abs(p[2] - ground[2]) >
                   3;
        };
        EXPECT_GT(band.h, 20);
        EXPECT_EQ(shot.Count(band, other), 0) << "HOSERUSH shows through";
    }

    // A tenth token from a finished level. The screen reads the balance 2 s after it opens: the
    // next opening still shows the fee panel, and the one after that the enrol panel with the
    // prize.
    {
        hrtest::HttpTestClient client(url);
        CreditTokens(client, Login(client, LoadOrCreateDeviceId(dir / "player")), 1);
    }
    {
        bool stillFee = false;
        Hands hands;
        hands.at = [&](Engine& en, SDL_Window* w, int f) {
            if (f == 5) ClickOn(en, w, kScreen + "/Back");
            OpenWeekly(en, w, f, 20);
            if (f == 220) {
                stillFee = Shown(en, kFee);  // this opening's check used the earlier balance
                ClickOn(en, w, kScreen + "/Back");
            }
            OpenWeekly(en, w, f, 240);
        };
        Picture shot = Stretch(*game, "tournament-enrol", 330, hands);
        EXPECT_TRUE(stillFee);
        EXPECT_EQ(LeaderboardManager::instance->zelnarValue, 10);
        EXPECT_TRUE(Shown(e, kEnrol));
        EXPECT_FALSE(Shown(e, kFee));
        EXPECT_FALSE(Shown(e, kBoard));
        EXPECT_EQ(TextOf(e, kEnrol + "/Card/Message"),
                  " The Top Player will get 17000 SATS at the end of tournament");
        Rect card = RectOf(e, kEnrol + "/Card");
        Rect message = RectOf(e, kEnrol + "/Card/Message");
        Rect enrol = RectOf(e, kEnrol + "/Card/Enrol");
        EXPECT_GT(shot.Count(card, Card), Area(card) / 3) << "the enrol card";
        EXPECT_GT(shot.Count(message, White), 600) << "the prize text";
        EXPECT_GT(shot.Count(enrol, Orange), Area(enrol) / 2) << "ENROL 10 ZLR";
        EXPECT_GT(shot.Count(RectOf(e, kEnrol + "/Card/Title"), White), 300);
    }

    // ENROL takes the fee and leads to the board: thirteen rows in a list that shows nine, ours
    // marked, the countdown to Monday running.
    long long firstCountdown = 0;
    {
        bool boardAtOnce = false;
        long long expected = 0;
        Hands hands;
        hands.at = [&](Engine& en, SDL_Window* w, int f) {
            if (f == 5) ClickOn(en, w, kEnrol + "/Card/Enrol");
            if (f == 7) boardAtOnce = Shown(en, kBoard) && !Shown(en, kEnrol);
            if (f == 200) {
                firstCountdown = CountdownSeconds(en);
                expected = SecondsUntil(OurWeek(url, dir / "player")["next_reset"]);
            }
        };
        Picture shot = Stretch(*game, "tournament-board", 200, hands);
        EXPECT_TRUE(boardAtOnce) << "the board, loading, in place of the enrol panel";
        EXPECT_FALSE(Shown(e, kBoard + "/Empty")) << "thirteen players on the board";
        EXPECT_EQ(TokensOf(url, dir / "player"), 0) << "the fee, taken once";
        ASSERT_TRUE(Shown(e, kBoard));
        EXPECT_FALSE(Shown(e, kBoard + "/Loading"));
        EXPECT_FALSE(Shown(e, kFee));
        EXPECT_FALSE(Shown(e, kEnrol));
        EXPECT_NEAR(double(firstCountdown), double(expected), 3.0)
            << "the countdown runs to the week's end";
        for (const char* part : {"Days", "Hours", "Minutes"})
            EXPECT_TRUE(
                std::regex_match(TextOf(e, kBoard + "/Countdown/" + part), std::regex(R"(\d\d :)")))
                << part;
        EXPECT_TRUE(
            std::regex_match(TextOf(e, kBoard + "/Countdown/Seconds"), std::regex(R"(\d\d)")));

        const auto& rows = e.Find(kList)->children();
        ASSERT_EQ(rows.size(), kRivals.size() + 1) << "every player of the week, no footer";
        Rect list = RectOf(e, kList);
        int below = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i]->name);
            auto* row = rows[i]->GetComponent<LeaderboardUI>();
            EXPECT_EQ(row->rank(), std::to_string(i + 1));
            Rect r;
            ASSERT_TRUE(ScreenRectOf(*rows[i], r));
            if (r.y + r.h <= list.y) ++below;
            if (r.y < list.y || r.y + r.h > list.y + list.h) continue;  // not whole in view
            // Rows in view: ours warm with its mark, the others not.
            Rect inner{r.x + 20, r.y + 8, r.w - 40, r.h - 16};
            int warm = shot.Count(inner, Marked);
            if (int(i) == kOurPlace) {
                EXPECT_EQ(rows[i]->name, "Hoser1");
                EXPECT_GT(warm, Area(inner) / 2) << "our row, marked";
            } else {
                EXPECT_LT(warm, Area(inner) / 50) << "a rival's row (a letter's edge may match)";
            }
            EXPECT_GT(shot.Count(inner, White), 100) << "its rank and name";
        }
        EXPECT_GT(below, 0) << "the list holds more rows than it shows";
        // Below the list, down to the own-run line: only the backdrop, so the rows past the
        // list's bottom edge are not drawn. Under it the line that says what the mark means.
        Rect play = RectOf(e, kBoard + "/Play");
        Rect ownRun = RectOf(e, kBoard + "/Your Run");
        Rect under{list.x, ownRun.y + ownRun.h + 2, list.w, list.y - (ownRun.y + ownRun.h) - 3};
        EXPECT_EQ(shot.Count(under, [](const unsigned char* p) { return !Backdrop(p); }), 0)
            << "nothing under the list";
        EXPECT_GT(shot.Count(RectOf(e, kBoard + "/Verified Note"),
                             [](const unsigned char* p) { return !Backdrop(p); }),
                  100)
            << "what the verified mark means";
        EXPECT_GT(shot.Count(play, Orange), Area(play) / 2) << "PLAY 120 s";
        EXPECT_GT(shot.Count(RectOf(e, kBoard + "/Countdown/Days"), White), 100);
    }

    // More than a second later the countdown has moved on, in the picture as in its texts.
    {
        Hands hands;
        Picture later = Stretch(*game, "tournament-board-later", 100, hands);
        Picture first;
        ASSERT_TRUE(first.Load(dir / "tournament-board.png"));
        EXPECT_LT(CountdownSeconds(e), firstCountdown);
        Rect seconds = RectOf(e, kBoard + "/Countdown/Seconds");
        Rect title = RectOf(e, kBoard + "/Title");
        int changed = 0, titleChanged = 0;
        auto differ = [&](const Rect& r, int& n) {
            for (int y = int(r.y); y < int(r.y + r.h); ++y)
                for (int x = int(r.x); x < int(r.x + r.w); ++x)
                    n += std::abs(first.At(x, y)[0] - later.At(x, y)[0]) > 60;
        };
        differ(seconds, changed);
        differ(title, titleChanged);
        EXPECT_GT(changed, 20) << "the seconds' digits";
        EXPECT_EQ(titleChanged, 0) << "the rest of the board stands";
    }

    // PLAY: the level with the run timer under the top bar; the first touch starts the clock.
    {
        Hands hands;
        hands.at = [&](Engine& en, SDL_Window* w, int f) {
            if (f == 5) ClickOn(en, w, kBoard + "/Play");
            if (f == 30) Click(w, {270, 400});  // the start window's touch
        };
        Picture shot = Stretch(*game, "tournament-timer", 90, hands);
        EXPECT_FALSE(Shown(e, kScreen));
        EXPECT_EQ(e.prefs().GetInt(keys::IsInTournament, 0), 1);
        EXPECT_TRUE(std::regex_match(TextOf(e, kRunTimer), std::regex(R"(Timer: 01:5\d)")))
            << TextOf(e, kRunTimer);
        Rect timer = RectOf(e, kRunTimer);
        EXPECT_TRUE(Shown(e, "UI/Gameplay/Run Timer BG"));
        for (const char* top : {"UI/Gameplay/Level Indicator", "UI/Gameplay/Progress Bar",
                                "UI/Gameplay/Settings Button"}) {
            Rect r = RectOf(e, top);
            EXPECT_FALSE(Overlap(timer, r)) << top;
            EXPECT_LT(timer.y + timer.h, r.y + r.h) << top << ": the timer sits lower";
        }
        EXPECT_GT(shot.Count(timer, White), 300) << "the timer's letters";
        EXPECT_EQ(shot.Count(timer, Red), 0) << "white while more than ten seconds are left";
    }

    // The bot plays the run until a fire has been put out; then the last ten seconds in red.
    BotDriver bot;
    {
        Hands hands;
        hands.also = &bot;
        hands.at = [&](Engine& en, SDL_Window*, int f) {
            if (Timer::instance->timeRemaining < 60) Timer::instance->timeRemaining = 100;
            if (en.prefs().GetInt(keys::TournamentScore, 0) >= 50 || f > 60 * 90) Quit();
        };
        EXPECT_EQ(desktop::Run(*game, &hands, desktop::Options{}), 0);
        ASSERT_GE(e.prefs().GetInt(keys::TournamentScore, 0), 50) << "a fire put out in the run";
    }
    {
        Hands hands;
        hands.also = &bot;
        hands.at = [&](Engine&, SDL_Window*, int f) {
            if (f == 1) Timer::instance->timeRemaining = 10;
        };
        Picture shot = Stretch(*game, "tournament-timer-red", 30, hands);
        EXPECT_EQ(TextOf(e, kRunTimer), "Timer: 00:09");
        Rect timer = RectOf(e, kRunTimer);
        EXPECT_GT(shot.Count(timer, Red), 300) << "the timer's letters in red";
        EXPECT_EQ(shot.Count(timer, White), 0);
    }

    // Time up: the panel with the run's score.
    int score = 0;
    {
        Hands hands;
        hands.at = [&](Engine&, SDL_Window*, int f) {
            if (f == 1) Timer::instance->timeRemaining = 0.3f;
        };
        Picture shot = Stretch(*game, "tournament-time-up", 60, hands);
        score = e.prefs().GetInt(keys::TournamentScore, 0);
        ASSERT_TRUE(Shown(e, kTimeUp));
        EXPECT_EQ(TextOf(e, kRunTimer), "Timer: 00:00");
        EXPECT_EQ(LeaderboardManager::instance->Playerscore, score);
        EXPECT_EQ(TextOf(e, kTimeUp + "/Panel/Score"), std::to_string(score));
        Rect panel = RectOf(e, kTimeUp + "/Panel");
        EXPECT_GT(shot.Count(panel, Card), Area(panel) / 4) << "the panel's card";
        EXPECT_GT(shot.Count(RectOf(e, kTimeUp + "/Panel/Score"), Yellow), 300) << "the score";
        EXPECT_GT(shot.Count(RectOf(e, kTimeUp + "/Panel/Title"), White), 500) << "TIME'S UP!";
        Rect upload = RectOf(e, kTimeUp + "/Upload");
        EXPECT_GT(shot.Count(upload, Orange), Area(upload) / 2) << "UPLOAD SCORE";
    }

    // UPLOAD SCORE: the scene loads again, an interstitial shows, and the score goes to the
    // server's board; once it is there, the reloaded scene's screen opens on the week's board,
    // past the advert, with the score in our row.
    {
        static_cast<TestModeAdNetwork&>(AdNetwork::Of(e)).settings().closeAfterSeconds = 1;
        const int loads = e.sceneLoadCount();
        bool reloaded = false, flagCleared = false, runGone = false, menuBack = false;
        int advertAt = 0;
        Hands hands;
        hands.at = [&](Engine& en, SDL_Window* w, int f) {
            if (f == 5) ClickOn(en, w, kTimeUp + "/Upload");
            if (f == 30) {
                reloaded = en.sceneLoadCount() == loads + 1;
                flagCleared = en.prefs().GetInt(keys::IsInTournament, 1) == 0;
                runGone = !Shown(en, kTimeUp) && !Shown(en, kRunTimer);
                menuBack = Shown(en, "UI/Menu");
            }
            if (advertAt == 0 && screen::ShowingAdvert(en)) advertAt = f;
            // The interstitial's close control answers once its second is over.
            if (advertAt && f == advertAt + 90)
                Click(w, screen::AdvertLayout::For(540, 960).close.Center());
            if (f == 400) Quit();
        };
        EXPECT_EQ(desktop::Run(*game, &hands, desktop::Options{}), 0);
        EXPECT_TRUE(reloaded);
        EXPECT_TRUE(flagCleared);
        EXPECT_TRUE(runGone);
        EXPECT_TRUE(menuBack);
        EXPECT_NE(advertAt, 0) << "the upload showed the interstitial";
        json week = OurWeek(url, dir / "player");
        ASSERT_EQ(week["entries"].size(), 1u);
        EXPECT_EQ(week["entries"][0]["value"], score) << "the run's score, higher than before";
        EXPECT_EQ(week["entries"][0]["display_name"], "Hoser");
        ASSERT_TRUE(Shown(e, kBoard)) << "the board of the reloaded scene, by itself";
        EXPECT_EQ(LeaderboardManager::instance->tournamentType,
                  LeaderboardManager::TournamentType::WEEKLY)
            << "the kind of the run played";
        const auto& rows = e.Find(kList)->children();
        ASSERT_GT(rows.size(), size_t(kOurPlace));
        auto* ours = rows[kOurPlace]->GetComponent<LeaderboardUI>();
        EXPECT_EQ(ours->userName(), "Hoser1");
        EXPECT_EQ(ours->score(), std::to_string(score));
        EXPECT_TRUE(ours->selectedState->activeSelf());
    }
}

}  // namespace
