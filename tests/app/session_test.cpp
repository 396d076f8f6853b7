// A game started on a data folder that a tournament run left behind: the run is over, and the
// levels after it are played as levels again, with the rest of the stored progress as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/session.hpp"
#include "platform/preferences.hpp"
#include "prefs/keys.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

class SessionStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = fs::temp_directory_path() / ("hr_session_" + std::to_string(::getpid()));
        fs::remove_all(data);
    }
    void TearDown() override { fs::remove_all(data); }

    SessionOptions Options() const {
        SessionOptions o;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.dataDir = data;
        return o;
    }

    fs::path data;
};

TEST_F(SessionStartTest, ARunLeftUnfinishedWhenTheGameClosedIsOverAtTheNextStart) {
    {
        // Mid-run when the page was reloaded (or the game killed): the flag is in the store.
        Session before(Options());
        ASSERT_TRUE(before.started());
        Preferences& prefs = before.engine().prefs();
        prefs.SetInt(keys::IsInTournament, 1);
        prefs.SetInt(keys::CurrentLevel, 2);
        prefs.SetInt(keys::TotalCoins, 750);
        prefs.Save();
    }
    Session after(Options());
    ASSERT_TRUE(after.started());
    Preferences& prefs = after.engine().prefs();
    EXPECT_EQ(prefs.GetInt(keys::IsInTournament, -1), 0) << "no level after it is the run's";
    EXPECT_EQ(prefs.GetInt(keys::CurrentLevel, -1), 2);
    EXPECT_EQ(prefs.GetInt(keys::TotalCoins, -1), 750);
}

}  // namespace
