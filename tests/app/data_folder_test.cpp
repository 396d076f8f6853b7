// The game's data folder after a real start of the game with its embedded backend: the folder
// 0700 and every file in it 0600 while the game runs (the store's log and index included), for a
// new folder and for one an earlier version left open to the machine's other users.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Start {
    const char* what;
    bool earlierVersion;  // the folder 0755 and its files 0644, as earlier versions made them
};

void PrintTo(const Start& start, std::ostream* out) {
    *out << start.what;
}

class DataFolderTest : public ::testing::TestWithParam<Start> {
protected:
    fs::path dir, data;
    pid_t game = -1;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("hr_data_folder_" + std::to_string(::getpid()) + "_" +
                                           std::to_string(GetParam().earlierVersion));
        fs::remove_all(dir);
        fs::create_directories(dir);
        data = dir / "data";
    }
    void TearDown() override {
        if (game > 0) {
            ::kill(game, SIGKILL);
            ::waitpid(game, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    void LeaveAsAnEarlierVersionDid() {
        fs::create_directories(data);
        ::chmod(data.c_str(), 0755);
        const std::pair<const char*, const char*> files[] = {
            {"preferences.json", R"({"ints": {"CurrentLevel": 1}, "floats": {}, "texts": {}})"},
            {"device_id", "8c1f4e2ab90d4c7e9f3a6b5d2e1c0f97\n"},
            {"backend.sqlite", ""},  // an empty file is an empty database
            {"analytics.jsonl", ""},
        };
        for (const auto& [name, text] : files) {
            std::ofstream(data / name) << text;
            ::chmod((data / name).c_str(), 0644);
        }
    }

    // A long headless game on the folder, with its embedded backend.
    void StartGame() {
        const fs::path log = dir / "game.log";
        std::string cmd = std::string("exec env HOSERUSH_ASSETS_DIR='") + HOSERUSH_TEST_ASSETS +
                          "' '" HOSERUSH_GAME "' --headless --verbose --seconds 100000 --data-dir '" +
                          data.string() + "' >/dev/null 2>'" + log.string() + "'";
        const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
        ASSERT_EQ(::posix_spawn(&game, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv),
                                environ),
                  0);
        // Every file of a running game: its store open with its log and index, its preferences
        // and logs written, its lock held and its socket listening.
        const char* running[] = {"backend.sqlite-wal", "backend.sqlite-shm", "device_id",
                                 "preferences.json",   "analytics.jsonl",    "instance.lock",
                                 "deep-link.sock"};
        auto allThere = [&] {
            for (const char* name : running)
                if (!fs::exists(data / name)) return false;
            return true;
        };
        // The bound only turns a hang into a failure.
        auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!allThere() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(allThere()) << Read(log);
    }
};

TEST_P(DataFolderTest, TheRunningGameKeepsItsFolderAndEveryFileInItToItsOwner) {
    if (GetParam().earlierVersion) LeaveAsAnEarlierVersionDid();
    StartGame();
    if (HasFatalFailure()) return;
    EXPECT_EQ(ModeOf(data), 0700u);
    for (const auto& entry : fs::directory_iterator(data)) {
        EXPECT_EQ(ModeOf(entry.path()), 0600u)
            << entry.path().filename() << " is " << std::oct << ModeOf(entry.path());
    }
    if (GetParam().earlierVersion) {
        EXPECT_EQ(Read(data / "device_id"), "8c1f4e2ab90d4c7e9f3a6b5d2e1c0f97\n")
            << "the same device as before";
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, DataFolderTest,
                         ::testing::Values(Start{"ANewFolder", false},
                                           Start{"AnEarlierVersionsFolder", true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
