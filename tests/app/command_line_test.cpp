// The game program and scripts/run as a newcomer meets them: what --help says, a level that
// does not exist, a run that ends at its frame limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/session.hpp"
#include "level/level_loader.hpp"
#include "scenes/game_setup.hpp"
#include "server/tests/support.hpp"
#include "support/backed_session.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> Lines(const std::string& text) const {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

class CommandLineTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string Read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Outcome Start(const std::string& program, const std::string& args) {
        std::string cmd = std::string("HOSERUSH_ASSETS_DIR='") + HOSERUSH_TEST_ASSETS + "' '" +
                          program + "' " + args + " >'" + (dir / "out").string() + "' 2>'" +
                          (dir / "err").string() + "' </dev/null";
        Outcome r;
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Read(dir / "out");
        r.err = Read(dir / "err");
        return r;
    }
    Outcome Game(const std::string& args) { return Start(HOSERUSH_GAME, args); }
};

TEST_F(CommandLineTest, HelpSaysWhereLevelsAndPointerCoordinatesStart) {
    Outcome game = Game("--help");
    EXPECT_EQ(game.status, 0);
    for (const char* said :
         {"--level", "counting from 0", "--input", "frames count from 1",
          "lower left corner (0 0) to (540 960)", "--tournament", "{daily,weekly,monthly}"})
        EXPECT_NE(game.out.find(said), std::string::npos) << said << "\n" << game.out;

    Outcome script = Start(HOSERUSH_SOURCE_DIR "/scripts/run", "--help");
    EXPECT_EQ(script.status, 0) << script.err;
    for (const char* said : {"scripts/run --install", "--uninstall", "scripts/run --web"})
        EXPECT_NE(script.out.find(said), std::string::npos) << said << "\n" << script.out;
}

TEST_F(CommandLineTest, TheLevelCountIsTheOneTheLoaderSees) {
    std::string error;
    int counted = CountLevels(HOSERUSH_TEST_ASSETS, error);
    ASSERT_GT(counted, 0) << error;
    SessionOptions o;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    Session session(o);
    ASSERT_TRUE(session.engine().LoadSceneNow(1));
    auto loaders = session.engine().FindObjectsOfType<LevelLoader>(true);
    ASSERT_EQ(loaders.size(), 1u);
    EXPECT_EQ(size_t(counted), loaders[0]->levels().size());

    EXPECT_EQ(CountLevels(dir / "no-assets", error), -1);
    EXPECT_NE(error.find("scenes/game.json"), std::string::npos) << error;
}

TEST_F(CommandLineTest, ALevelOutsideTheGameIsOneErrorLineAndNothingIsStored) {
    std::string error;
    int levels = CountLevels(HOSERUSH_TEST_ASSETS, error);
    ASSERT_GT(levels, 0) << error;
    struct Case {
        int level;
        bool exists;
    } cases[] = {{0, true}, {levels - 1, true}, {levels, false}, {levels + 40, false}};
    for (const Case& c : cases) {
        fs::path data = dir / ("data" + std::to_string(c.level));
        Outcome r = Game("--headless --seconds 0.5 --level " + std::to_string(c.level) +
                         " --data-dir '" + data.string() + "'");
        if (c.exists) {
            EXPECT_EQ(r.status, 0) << c.level << "\n" << r.err;
            EXPECT_NE(r.out.find("level=" + std::to_string(c.level)), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.status, 0) << c.level;
        ASSERT_EQ(r.Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("--level " + std::to_string(c.level) + " is out of range"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("0 to " + std::to_string(levels - 1)), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(data)) << "a refused run stores nothing and starts no backend";
    }
}

TEST_F(CommandLineTest, ARunThatReachesItsFrameLimitSaysSoOnce) {
    // Play is pressed but the start window is never closed, so game time stands still.
    fs::path script = dir / "play.script";
    std::ofstream(script) << "130 down 1 270 440\n131 up 1 270 440\n";
    struct Case {
        std::string args;
        bool limit;
    } cases[] = {
        {"--input '" + script.string() + "'", true},
        {"", false},  // the idle run closes the start window and plays to its time
    };
    // A player named before: the script's press meets the menu, not the name form.
    hr::test::MakeKnownPlayer(dir / "data", "Limiter");
    for (const Case& c : cases) {
        Outcome r =
            Game("--headless --seconds 3 --data-dir '" + (dir / "data").string() + "' " + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = r.Lines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("summary:", 0), 0u) << "the summary stays last";
        int said = 0;
        for (auto& l : lines) said += l.rfind("frame limit reached", 0) == 0;
        EXPECT_EQ(said, c.limit ? 1 : 0) << c.args << "\n" << r.out;
        if (c.limit) {
            EXPECT_NE(r.out.find("of 3 s"), std::string::npos) << r.out;
        }
    }
}

TEST_F(CommandLineTest, ABotRunPrintsTheBackendsMomentsAndTheSummaryCarriesTheEconomy) {
    // A new player: the bot names itself, wins the first level and is paid for it.
    Outcome r = Game("--headless --bot --seconds 10 --data-dir '" + (dir / "bot").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* moment :
         {"login: new player", "name form: shown", "name set: Bot Hoser", "balance: BTC 0",
          "coins: 250", "high score: 250", "credit: ZLR 1 Add Zelnar", "balance: ZLR 1"})
        EXPECT_NE(r.out.find(moment), std::string::npos) << moment << "\n" << r.out;
    std::vector<std::string> lines = r.Lines(r.out);
    ASSERT_FALSE(lines.empty());
    const std::string& summary = lines.back();
    EXPECT_NE(summary.find(" coins=250 btc=0 zlr=1"), std::string::npos) << summary;
}

TEST_F(CommandLineTest, AWholeVerboseRunLogsNoSessionTicketAndNoDeviceIdentifier) {
    // Every log line of a run that logs in, names itself, is paid and reads its balances.
    const fs::path data = dir / "secrets";
    Outcome r = Game("--headless --bot --verbose --seconds 10 --data-dir '" + data.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = r.out + r.err;
    ASSERT_NE(log.find("high score: 250"), std::string::npos) << "the run reached its pay-out";
    // The device identifier logs the player in by itself.
    const std::string device = Read(data / "device_id").substr(0, 32);
    ASSERT_EQ(device.size(), 32u);
    EXPECT_EQ(log.find(device), std::string::npos);
    // A session ticket is 43 characters of base64url; nothing of that shape may appear.
    static const std::regex kTicket("(^|[^A-Za-z0-9_-])[A-Za-z0-9_-]{43}([^A-Za-z0-9_-]|$)");
    std::smatch m;
    EXPECT_FALSE(std::regex_search(log, m, kTicket)) << m.str();
    EXPECT_EQ(log.find("Bearer"), std::string::npos);
}

// SDL's disk driver writes whatever a program plays into a file: a headless run that opened a
// sound card would leave one (the window test shows that a window run does).
TEST_F(CommandLineTest, AHeadlessRunOpensNoSoundCard) {
    fs::path raw = dir / "played.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    Outcome r =
        Game("--headless --bot --seconds 8 --level 0 --data-dir '" + (dir / "data").string() + "'");
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(raw));
    EXPECT_EQ(r.err.find("sound"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The lines of the bot's tournament moments ("tournament: ..."), without their time stamps.
std::vector<std::string> TournamentMoments(const std::vector<std::string>& lines) {
    std::vector<std::string> moments;
    for (const std::string& l : lines)
        if (auto at = l.find(" tournament: "); at != std::string::npos && l.rfind("t=", 0) == 0)
            moments.push_back(l.substr(at + 13));
    return moments;
}

TEST_F(CommandLineTest, ABotTournamentRunEarnsTheFeeEnrolsPlaysAndPrintsItsScoreAndTheBoard) {
    // A new player: no tokens, no tutorial seen, not enrolled.
    const fs::path data = dir / "tournament";
    Outcome r = Game("--headless --bot --tournament weekly --data-dir '" + data.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines = r.Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("summary:", 0), 0u) << "the summary stays last";
    EXPECT_NE(lines.back().find(" zlr=0"), std::string::npos) << "the fee was taken";

    // The moments come in the order a player meets them.
    std::vector<std::string> moments = TournamentMoments(lines);
    const std::vector<std::string> expected = {
        "tutorial page read",
        "tutorial page read",
        "tutorial done",
        "fee panel: You Need 10 ZELNARS to Participate in Tournament",
        "earning the fee: 0 of 10 ZLR",
        "enrol panel: The Top Player will get 17000 SATS at the end of tournament",
        "run started",
        "score uploaded",
    };
    size_t next = 0;
    for (const std::string& m : moments)
        if (next < expected.size() && m == expected[next]) ++next;
    EXPECT_EQ(next, expected.size())
        << "missing from the moments: " << (next < expected.size() ? expected[next] : "") << "\n"
        << r.out;
    // Ten finished levels paid the fee, one token each.
    int credits = 0;
    for (const std::string& l : lines) credits += l.find("credit: ZLR 1 Add Zelnar") != l.npos;
    EXPECT_GE(credits, 10) << r.out;

    // The score, then the board it saw after the upload, with the player's own row marked.
    static const std::regex kScore("^tournament weekly: score ([0-9]+)$");
    static const std::regex kOwnRow("^board: 1\\. Bot Hoser1  ([0-9]+)  <- you$");
    std::smatch m;
    int score = -1, shown = -1;
    for (const std::string& l : lines) {
        if (std::regex_match(l, m, kScore)) score = std::stoi(m[1]);
        if (std::regex_match(l, m, kOwnRow)) shown = std::stoi(m[1]);
    }
    ASSERT_GT(score, 0) << "fires were put out in the run\n" << r.out;
    EXPECT_EQ(score % 50, 0) << score;
    // The board keeps the best of the week: the run's or a level's high score if that was more.
    EXPECT_GE(shown, score) << r.out;
    EXPECT_NE(r.out.find("time up, score " + std::to_string(score)), std::string::npos) << r.out;
}

TEST_F(CommandLineTest, ABotTournamentRunFinishesAgainstASeparateServerAndShowsWhatItsRunMade) {
    // Over the network the name form opens a moment after the login, when the bot has moved on
    // to the tournament: it is answered there too. Three new devices, one after another.
    hrtest::ServerProcess server(HOSERUSH_SERVER_EXE, (dir / "server.db").string(),
                                 {"--admin-key-sha256", hrtest::kAdminKeySha256});
    const std::string backend = "http://127.0.0.1:" + std::to_string(server.port());
    auto play = [&](int player, int& score) {
        Outcome r =
            Game("--headless --bot --tournament weekly --backend " + backend + " --data-dir '" +
                 (dir / ("player" + std::to_string(player))).string() + "'");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> lines = r.Lines(r.out);
        std::smatch m;
        static const std::regex kScore("^tournament weekly: score ([0-9]+)$");
        for (const std::string& l : lines)
            if (std::regex_match(l, m, kScore)) score = std::stoi(m[1]);
        EXPECT_GT(score, 0) << r.out;
        // What the run made shows beside the board, whatever the board's own row says.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "board: Your run: " + std::to_string(score) + " - queued"),
                  lines.end())
            << r.out;
        return lines;
    };
    std::regex ownRow("^board: [0-9]+\\. Bot Hoser[ 0-9]*1  [0-9]+  <- you$");
    int first = -1;
    for (int player = 1; player <= 3; ++player) {
        SCOPED_TRACE("new player " + std::to_string(player));
        int score = -1;
        std::vector<std::string> lines = play(player, score);
        if (player == 1) first = score;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return std::regex_match(l, ownRow);
        })) << "named, listed and marked";
    }

    // A verifier plays the three runs again; the first player's next run then finds its first
    // run's score beside the verified mark on its row.
    std::ofstream(dir / "operator.key") << hrtest::kAdminKey << "\n";
    Outcome verify =
        Start(HOSERUSH_VERIFY_EXE, "--server " + backend + " --key-file '" +
                                       (dir / "operator.key").string() + "' --until-empty");
    ASSERT_EQ(verify.status, 0) << verify.out << verify.err;
    int again = -1;
    std::vector<std::string> lines = play(1, again);
    // A slow answer to the name form gets a second name typed: any of the bot's names.
    std::regex verifiedRow("^board: [0-9]+\\. Bot Hoser[ 0-9]*1  [0-9]+  verified " +
                           std::to_string(first) + "  <- you$");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return std::regex_match(l, verifiedRow); }))
        << "verified " << first << "\n"
        << verify.out << verify.err << "\n"
        << [&] {
               std::string all;
               for (const std::string& l : lines) all += l + "\n";
               return all;
           }();
}

TEST_F(CommandLineTest, AWatchedRunPrintsTheFramesAndScoreTheVerifierReported) {
    hrtest::ServerProcess server(HOSERUSH_SERVER_EXE, (dir / "server.db").string(),
                                 {"--admin-key-sha256", hrtest::kAdminKeySha256});
    const std::string backend = "http://127.0.0.1:" + std::to_string(server.port());
    Outcome played = Game("--headless --bot --tournament weekly --backend " + backend +
                          " --data-dir '" + (dir / "player").string() + "'");
    ASSERT_EQ(played.status, 0) << played.out << played.err;
    std::ofstream(dir / "operator.key") << hrtest::kAdminKey << "\n";
    Outcome verify =
        Start(HOSERUSH_VERIFY_EXE, "--server " + backend + " --key-file '" +
                                       (dir / "operator.key").string() + "' --until-empty");
    ASSERT_EQ(verify.status, 0) << verify.out << verify.err;
    hrtest::Client c(server.port());
    const nlohmann::json runs =
        c.Send("GET", "/v1/admin/runs?status=verified", "", hrtest::kAdminKey).json["runs"];
    ASSERT_EQ(runs.size(), 1u) << runs.dump();
    const std::string id = runs[0]["run_id"];

    // Another player's game, logged in on a device of its own.
    const std::string watcher =
        " --backend " + backend + " --data-dir '" + (dir / "watcher").string() + "'";
    Outcome watched = Game("--headless --watch " + id + watcher);
    ASSERT_EQ(watched.status, 0) << watched.out << watched.err;
    const std::vector<std::string> lines = watched.Lines(watched.out);
    ASSERT_EQ(lines.size(), 1u) << watched.out;
    const nlohmann::json answer = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(answer["run_id"], id);
    EXPECT_EQ(answer["score"], runs[0]["replayed"]) << "the score the verifier reported";
    EXPECT_EQ(answer["score"], runs[0]["score"]);
    EXPECT_GT(answer["frames"].get<int>(), 7000);
    // The verifier's own figures for the same recipe, read as the watcher read it.
    hrtest::Player reader = c.Login("reader");
    const nlohmann::json recipe =
        c.Send("GET", "/v1/tournament-runs/" + id + "/recipe", "", reader.ticket).json["recipe"];
    std::ofstream(dir / "recipe.json") << recipe.dump();
    Outcome replayed =
        Start(HOSERUSH_VERIFY_EXE, "--recipe '" + (dir / "recipe.json").string() + "'");
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    const nlohmann::json verified = nlohmann::json::parse(replayed.out);
    EXPECT_EQ(answer["frames"], verified["frames"]);
    EXPECT_EQ(answer["score"], verified["score"]);

    // A run that is no verified run, and --watch in the window: one line each.
    Outcome unknown = Game("--headless --watch " + std::string(32, '0') + watcher);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("could not be read"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");
    Outcome windowed = Game("--watch " + id + watcher);
    EXPECT_EQ(windowed.status, 2);
    EXPECT_NE(windowed.err.find("add --headless"), std::string::npos) << windowed.err;
}

TEST_F(CommandLineTest, ATournamentKindOtherThanTheThreeOrWithoutTheBotIsRefused) {
    struct Case {
        const char* args;
        const char* said;
    } cases[] = {
        {"--bot --tournament yearly", "--tournament"},
        {"--bot --tournament Weekly", "--tournament"},
        {"--bot --tournament ''", "--tournament"},
        {"--tournament weekly", "add --bot"},
    };
    for (const Case& c : cases) {
        const fs::path data = dir / "refused";
        Outcome r =
            Game(std::string("--headless ") + c.args + " --data-dir '" + data.string() + "'");
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_FALSE(fs::exists(data)) << c.args << ": a refused run stores nothing";
    }
}

TEST_F(CommandLineTest, ATournamentRunThatNeverGetsToTheBoardFailsAtItsBoundAndSaysWhere) {
    // 30 game seconds: a new player is still earning the fee.
    Outcome r = Game("--headless --bot --tournament daily --seconds 30 --data-dir '" +
                     (dir / "short").string() + "'");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<std::string> lines = r.Lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().rfind("summary:", 0), 0u);
    const std::string& said = lines[lines.size() - 2];
    EXPECT_EQ(said.rfind("tournament daily not finished after 30.00 game seconds", 0), 0u) << said;
    EXPECT_NE(said.find("earning the entry fee"), std::string::npos) << said;
    EXPECT_EQ(r.out.find("board:"), std::string::npos) << "no board is printed";
}

}  // namespace
