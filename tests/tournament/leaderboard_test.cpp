/*
 * Checks how LeaderboardManager turns backend answers into rows, marks and status lines in a scene
 * built from JSON. The fixture loads that scene, and the tests hand answers straight to the
 * manager, the player's own position first where a test needs one and then the list, before
 * reading the objects under "/List". Replaced rows leave that list at once but are destroyed only
 * at the frame's end, which is why frames are stepped between builds. The last test needs no scene
 * and checks the names that belong to each tournament kind.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_types.hpp"
#include "platform/ui.hpp"
#include "support/game_fixture.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/leaderboard_ui.hpp"

using namespace hr;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// An object with a single Text component, in the form the scene loader reads, for use as a child
// in the row template.
json Txt(const std::string& name, const std::string& text) {
    return {{"name", name}, {"components", {{{"type", "Text"}, {"text", text}}}}};
}

// A tournament screen with a list container, a row template (first child the frame that is
// enlarged on the player's row) and a separator template, as the game scene wires them.
json BoardScene() {
    // The references name the template's own children. The tests expect different texts in each
    // built row, so a copy has to refer to its own children and not to the template's.
    json row = {
        {"name", "Row"},
        {"components",
         {{{"type", "LeaderboardUI"},
           {"rankText", "/Templates/Row/Rank"},
           {"nameText", "/Templates/Row/Name"},
           {"scoreText", "/Templates/Row/Score"},
           {"satsText", "/Templates/Row/Sats"},
           {"dataBG", "/Templates/Row/Frame"},
           {"selectedState", "/Templates/Row/Selected"},
           {"badgeImage", "/Templates/Row/Badge"},
           {"badgeSprites", {"badge_gold", "badge_silver"}},
           {"verifiedMark", "/Templates/Row/Verified"},
           {"verifiedScoreText", "/Templates/Row/Verified/Score"}}}},
        {"children",
         {{{"name", "Frame"}, {"components", {{{"type", "Image"}, {"color", {0.2, 0.3, 0.4, 1}}}}}},
          Txt("Rank", "0"),
          Txt("Name", "-"),
          Txt("Score", "0"),
          Txt("Sats", "17000"),
          {{"name", "Selected"}, {"active", false}},
          {{"name", "Badge"}, {"components", {{{"type", "Image"}, {"sprite", "badge_none"}}}}},
          {{"name", "Verified"}, {"active", false}, {"children", {Txt("Score", "")}}}}}};
    // The list starts with no children, so its child count later is exactly what a build put
    // there. Loading starts active, so a build has to switch it off for the checks to hold.
    return {{"objects",
             {{{"name", "Templates"}, {"children", {row, {{"name", "Footer"}}}}},
              {{"name", "List"}},
              {{"name", "Loading"}, {"active", true}},
              {{"name", "Empty"}, {"active", false}},
              {{"name", "Board"},
               {"components",
                {{{"type", "LeaderboardManager"},
                  {"leaderboardContainer", "/List"},
                  {"leaderboardScoreUI", "/Templates/Row"},
                  {"footerUI", "/Templates/Footer"},
                  {"loading", "/Loading"},
                  {"emptyLine", "/Empty"}}}}}}}};
}

// The position counts from zero, while the rank shown counts from one. The verified score keeps
// its default, and a test that wants one sets it afterwards.
LeaderboardEntry Entry(int position, std::optional<std::string> name, int value) {
    LeaderboardEntry e;
    e.position = position;
    e.displayName = std::move(name);
    e.value = value;
    return e;
}

// The top 50: position i scores 5000 - 50 i; every third player has no display name.
LeaderboardResult Top(int count) {
    LeaderboardResult r;
    // A count of 4 gives P0 with 5000, P1 with 4950, a nameless player with 4900 and P3 with 4850.
    for (int i = 0; i < count; ++i)
        r.entries.push_back(Entry(
            i, i % 3 == 2 ? std::nullopt : std::optional<std::string>("P" + std::to_string(i)),
            5000 - 50 * i));
    return r;
}

// Loads the board scene afresh for each test and offers short ways to reach a row's parts. The
// pointers belong to the engine and end with it in TearDown; the list object stays through
// rebuilds, but its rows don't, so they are looked up by index each time.
class LeaderboardTest : public test::GameFixture {
protected:
    LeaderboardManager* board = nullptr;
    GameObject* list = nullptr;

    void SetUp() override {
        // The base makes the scenes folder, so it must run before the scene is written, and the
        // scene must be on disk before LoadGame reads it.
        GameFixture::SetUp();
        WriteScene("game.json", BoardScene());
        Start();
        ASSERT_TRUE(LoadGame());
        board = Get<LeaderboardManager>("/Board");
        list = Find("/List");
        // Ends the test here if the scene was wired wrongly, before a null pointer is used.
        ASSERT_TRUE(board && list);
    }
    // The player's own position answer, as the backend gives it.
    void PlayerAt(int position) {
        // This goes in by a different call than the list does. The tests make it first, because
        // the list is then built around the position already held.
        LeaderboardResult mine;
        mine.entries.push_back(Entry(position, "Me", 777));
        board->OnLeaderboardDataReceived(mine);
    }
    // An index past the end throws instead of reading stray memory. The separator has no
    // LeaderboardUI, so asking for its row gives null.
    LeaderboardUI* Row(size_t i) { return list->children().at(i)->GetComponent<LeaderboardUI>(); }
    bool Marked(size_t i) { return list->children().at(i)->Find("Selected")->activeSelf(); }
    float FrameScale(size_t i) { return list->children().at(i)->Find("Frame")->localScale.x; }
};

struct PlaceCase {
    int position;
    int markedRow;  // -1: none of the 50 is marked
    bool ownRowAfterFooter;
};

TEST_F(LeaderboardTest, PlayerRowMarkedOrAddedAfterTheSeparator) {
    // The cases lie around two edges. Position 9, the tenth place, is only marked where it stands;
    // position 10 is marked there and also repeated after the separator; position 99 is outside
    // the 50 rows and so appears only at the end.
    for (PlaceCase c : {PlaceCase{4, 4, false}, PlaceCase{9, 9, false}, PlaceCase{10, 10, true},
                        PlaceCase{99, -1, true}}) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        PlayerAt(c.position);
        board->OnLeaderboardReceived(Top(50));
        // 50 rows, the separator and the player's own row make 52.
        ASSERT_EQ(list->children().size(), c.ownRowAfterFooter ? 52u : 50u);
        for (size_t i = 0; i < 50; ++i) {
            // With markedRow at -1 no index matches, so every row must be unmarked and at normal
            // size.
            bool mine = int(i) == c.markedRow;
            EXPECT_EQ(Marked(i), mine) << "row " << i;
            EXPECT_FLOAT_EQ(FrameScale(i), mine ? 1.05f : 1.0f) << "row " << i;
            EXPECT_EQ(Row(i)->rank(), std::to_string(i + 1));
        }
        if (c.ownRowAfterFooter) {
            EXPECT_EQ(list->children()[50]->name, "Footer");
            EXPECT_EQ(list->children()[50]->GetComponent<LeaderboardUI>(), nullptr);
            // The separator holds index 50, so the player's own row is at 51. It is marked like a
            // row in the list but not enlarged, and its values come from the position answer.
            LeaderboardUI* own = Row(51);
            EXPECT_EQ(own->rank(), std::to_string(c.position + 1));
            EXPECT_EQ(own->userName(), "Me1");
            EXPECT_EQ(own->score(), "777");
            EXPECT_TRUE(Marked(51));
            EXPECT_FLOAT_EQ(FrameScale(51), 1.0f);
            EXPECT_EQ(own->badgeImage->sprite, "badge_none");
        }
        EXPECT_FALSE(Find("/Loading")->activeSelf());
        Frames(1);  // the replaced rows are destroyed at the frame's end
    }
}

TEST_F(LeaderboardTest, RowsWithAVerifiedRunCarryTheMarkWithThatRunsScoreBesideTheirOwn) {
    // Position 20 lies past the six rows, so none of them is the player's, and the own row comes
    // after the ones checked here.
    PlayerAt(20);
    LeaderboardResult top = Top(6);
    // Every other player has a verified run; its score is far below the row's, as a level's
    // coin total reported as the high score stands above any run.
    for (size_t i = 0; i < top.entries.size(); ++i)
        if (i % 2 == 0) top.entries[i].verifiedScore = int(50 * (i + 1));
    board->OnLeaderboardReceived(top);
    // Rows 0, 2 and 4 must show verified scores of 50, 150 and 250 beside their own 5000, 4900 and
    // 4800; the others show an empty text.
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const bool verified = i % 2 == 0;
        EXPECT_EQ(list->children().at(i)->Find("Verified")->activeSelf(), verified);
        EXPECT_EQ(Row(i)->verifiedScore(), verified ? std::to_string(50 * (i + 1)) : "");
        EXPECT_EQ(Row(i)->score(), std::to_string(5000 - 50 * i)) << "the row keeps its value";
    }
    // The next answer's rows are made afresh from the template, which carries no mark.
    Frames(1);
    // Row 0 was marked in the build before and has no verified score now, so a mark carried over
    // would show here.
    board->OnLeaderboardReceived(Top(2));
    EXPECT_FALSE(list->children().at(0)->Find("Verified")->activeSelf());
    EXPECT_EQ(Row(0)->verifiedScore(), "");
}

TEST_F(LeaderboardTest, RowsCarryNamesWithTheDigitScoresAndOnlyFirstPlaceHasABadge) {
    PlayerAt(20);
    board->OnLeaderboardReceived(Top(4));
    struct Want {
        const char* name;
        const char* score;
        const char* badge;
    };
    // The shown name is the display name with the digit 1 after it, so P0 becomes "P01" and a
    // player without a name is just "1".
    std::vector<Want> want = {{"P01", "5000", "badge_gold"},
                              {"P11", "4950", "badge_none"},
                              {"1", "4900", "badge_none"},  // no display name
                              {"P31", "4850", "badge_none"}};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(Row(i)->userName(), want[i].name);
        EXPECT_EQ(list->children()[i]->name, want[i].name);
        EXPECT_EQ(Row(i)->score(), want[i].score);
        // The template lists a second badge sprite, yet second place must still keep the
        // template's "badge_none".
        EXPECT_EQ(Row(i)->badgeImage->sprite, want[i].badge);
        // Never set by the builder: the template's sats and background stay.
        EXPECT_EQ(Row(i)->sats(), "17000");
        EXPECT_FLOAT_EQ(Row(i)->bg_color().g, 0.3f);
    }
}

// Until a position answer comes, the board's untouched player entry counts as position 0. That is
// within the first ten, so no separator or own row is added to the three.
TEST_F(LeaderboardTest, BeforeAnyPositionAnswerFirstPlaceIsTheMarkedRow) {
    board->OnLeaderboardReceived(Top(3));
    ASSERT_EQ(list->children().size(), 3u);
    EXPECT_TRUE(Marked(0));
    EXPECT_FALSE(Marked(1));
}

TEST_F(LeaderboardTest, EachAnswerRebuildsTheListAndAnEmptyOneKeepsTheOwnRow) {
    PlayerAt(30);
    board->OnLeaderboardReceived(Top(50));
    board->OnLeaderboardReceived(Top(2));
    // No frame has run since the build of 50, so this count also shows that replaced rows leave
    // the list at once.
    ASSERT_EQ(list->children().size(), 4u);  // 2 rows, the separator, the player's row
    Frames(1);
    board->OnLeaderboardReceived(LeaderboardResult{});
    ASSERT_EQ(list->children().size(), 2u);
    EXPECT_EQ(list->children()[0]->name, "Footer");
    // The empty answer brings no entries, so this row comes from the position given earlier: 30 is
    // shown as rank 31.
    EXPECT_EQ(Row(1)->rank(), "31");
    Frames(1);
    // Destroying the old rows at the frame's end must not take the new ones with them.
    EXPECT_EQ(Find("/List")->children().size(), 2u);
}

// The line that says no one else is on the board: after a build without another player's row,
// never under the loading line of a read on its way.
TEST_F(LeaderboardTest, ABoardWithNoOneButThePlayerSaysSo) {
    // What counts is whether a row belongs to someone else. One row with the player at 0 is the
    // player's own, so the line shows; one row with the player at 5 is a rival's, so it doesn't.
    struct Case {
        const char* what;
        int playerAt;  // -1: no position answer
        int rows;
        bool line;
    };
    const Case cases[] = {
        {"no one at all", -1, 0, true},
        {"the player alone, first", 0, 1, true},
        {"the player alone past the tenth place (the separator and the own row)", 30, 0, true},
        {"the player and one more", 0, 2, false},
        {"a rival alone, the player without a score", 5, 1, false},
        {"a full board", 3, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One board serves all the cases, so the position from the case before has to be cleared
        // first.
        board->playerData = LeaderboardEntry{};
        if (c.playerAt >= 0) PlayerAt(c.playerAt);
        board->OnLeaderboardReceived(Top(c.rows));
        EXPECT_EQ(Find("/Empty")->activeSelf(), c.line);
        EXPECT_FALSE(Find("/Loading")->activeSelf());
        Frames(1);
    }
    // No frame runs between this call and the checks, so they see the state the call itself leaves
    // behind.
    board->GetPlayerLeaderboardData();  // a read on its way: the loading line alone
    EXPECT_TRUE(Find("/Loading")->activeSelf());
    EXPECT_FALSE(Find("/Empty")->activeSelf());
}

TEST_F(LeaderboardTest, AnEmptyPositionAnswerKeepsThePlayerAndStillCountsToTheReset) {
    PlayerAt(12);
    LeaderboardResult none;
    // Midnight UTC at the start of 10 March 2025.
    none.nextReset = std::chrono::sys_seconds{std::chrono::sys_days{2025y / 3 / 10}};
    board->OnLeaderboardDataReceived(none);
    // Without entries there is nothing to replace the stored player, but the reset time is still
    // taken from the answer.
    EXPECT_EQ(board->playerData.position, 12);
    EXPECT_EQ(board->periodEnd, none.nextReset);
}

TEST(LeaderboardKinds, PositionIsReadFromTheKindsStatistic) {
    using T = LeaderboardManager::TournamentType;
    // The weekly kind has the statistic without a suffix. The value 7 is none of the named kinds
    // and must give empty texts; a null name would fail the string comparison.
    struct Case {
        T type;
        const char* statistic;
        const char* name;
    } cases[] = {{T::DAILY, "PlayerScoreDaily", "DAILY"},
                 {T::WEEKLY, "PlayerScore", "WEEKLY"},
                 {T::MONTHLY, "PlayerScoreMonthly", "MONTHLY"},
                 {T(7), "", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(LeaderboardManager::StatisticOf(c.type), c.statistic);
        EXPECT_STREQ(LeaderboardManager::NameOf(c.type), c.name);
    }
}

}  // namespace
