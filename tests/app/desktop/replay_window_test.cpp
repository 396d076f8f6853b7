// The committed bot run (tests/replay/fixtures) played in the real window under Xvfb: the
// window's own frame loop, renderer and input, stepping one frame per picture so that it need
// not keep to the wall clock. It must make the score every headless replay makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "app/desktop/desktop.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "replay/replay_run.hpp"
#include "tournament/run_recorder.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The recipe's pointer events, each before the frame it belongs to.
class RecipeHands : public InputDriver {
public:
    explicit RecipeHands(const RunRecipe& recipe) : recipe_(recipe) {}
    void BeforeFrame(Engine& e) override {
        next_ = FeedFrame(e.input(), recipe_, next_, RunRecorder::Of(e).frame() + 1);
    }

private:
    const RunRecipe& recipe_;
    std::size_t next_ = 0;
};

TEST(ReplayWindowTest, TheCommittedBotRunMakesItsScoreInTheWindow) {
    std::string why;
    ASSERT_TRUE(desktop::DisplayAvailable(why)) << why;
    const fs::path fixtures = HOSERUSH_REPLAY_FIXTURES;
    std::string error;
    auto recipe = ParseRecipe(ReadFile(fixtures / "bot_run.json"), error);
    ASSERT_TRUE(recipe) << error;
    const auto expected = nlohmann::json::parse(ReadFile(fixtures / "bot_run.expected.json"));

    const fs::path dir =
        fs::temp_directory_path() / ("hr_replay_window_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    SessionOptions so;
    so.dataDir = dir / "data";
    so.assetsDir = HOSERUSH_TEST_ASSETS;
    so.width = recipe->screenWidth;
    so.height = recipe->screenHeight;
    Session session(so);
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(BeginReplay(session.engine(), *recipe, error)) << error;

    RecipeHands hands(*recipe);
    desktop::Options o;
    o.width = recipe->screenWidth;
    o.height = recipe->screenHeight;
    o.vsync = false;
    o.screenshot = dir / "time-up.png";  // one step a picture, then the picture and the end
    o.frames = int(recipe->frames);
    ASSERT_EQ(desktop::Run(session, &hands, o), 0);
    RunRecorder& run = RunRecorder::Of(session.engine());
    ASSERT_EQ(run.state(), RunRecorder::State::Done);
    EXPECT_EQ(run.score(), expected.at("score").get<int>());
    EXPECT_EQ(run.recipe().frames, expected.at("frames").get<std::uint64_t>());
    fs::remove_all(dir);
}

}  // namespace
