// The data folder made owner-only, and tightened where an earlier version left it open: its
// files lose the group's and others' permissions, and nothing else changes, neither a folder
// inside it nor a file outside that a link inside it points at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/data_folder.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

// Uses lstat so that a link reports its own mode, not its target's. The mask keeps the permission
// bits and drops the file type; 0 stands for a path that can't be read and equals none of the
// modes expected below.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct DataFolderTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_data_folder_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // The mode is set by chmod once the file exists, because the umask could cut bits from a mode
    // given at creation. The stream is a temporary, so it is closed before chmod runs.
    void Make(const fs::path& file, mode_t mode) {
        std::ofstream(file) << "x";
        ::chmod(file.c_str(), mode);
    }
};

TEST_F(DataFolderTest, ANewFolderIsMadeOwnerOnlyWithItsParents) {
    std::string error;
    ASSERT_TRUE(MakeOwnerOnlyFolder(dir / "a" / "b" / "data", error)) << error;
    EXPECT_EQ(ModeOf(dir / "a" / "b" / "data"), 0700u);
    ASSERT_TRUE(MakeOwnerOnlyFolder(dir / "a" / "b" / "data", error)) << "a second call";

    Make(dir / "plain", 0600);
    EXPECT_FALSE(MakeOwnerOnlyFolder(dir / "plain", error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST_F(DataFolderTest, AnOpenFolderHasItsFilesTightenedAndNothingElse) {
    const fs::path data = dir / "data";
    fs::create_directories(data / "theirs");
    ::chmod(data.c_str(), 0755);
    ::chmod((data / "theirs").c_str(), 0755);
    struct File {
        fs::path path;
        mode_t before, after;
    };
    // The group's and others' bits go and the owner's stay, so 0755 becomes 0700 and 0644 becomes
    // 0600. The last row lies in a subfolder and must keep its mode.
    const File files[] = {
        {data / "backend.sqlite", 0644, 0600},
        {data / "preferences.json.tmp", 0666, 0600},
        {data / "device_id", 0600, 0600},
        {data / "run.sh", 0755, 0700},
        {data / "analytics.jsonl", 0640, 0600},
        {data / "theirs" / "notes.txt", 0644, 0644},
    };
    for (const File& f : files) Make(f.path, f.before);
    // chmod follows links, so a pass that treated the link like a plain file would turn this 0644
    // into 0600.
    Make(dir / "elsewhere", 0644);
    fs::create_symlink(dir / "elsewhere", data / "link");

    std::string error;
    ASSERT_TRUE(TightenDataFolder(data, error)) << error;
    EXPECT_EQ(ModeOf(data), 0700u);
    EXPECT_EQ(ModeOf(data / "theirs"), 0755u) << "the game makes no folder inside its own";
    for (const File& f : files) EXPECT_EQ(ModeOf(f.path), f.after) << f.path;
    EXPECT_EQ(ModeOf(dir / "elsewhere"), 0644u) << "a file outside the folder is not ours to change";
}

}  // namespace
