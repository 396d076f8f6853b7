// The one hook every kept file passes through: each writer of the data folder (preferences,
// private values, the device identifier) calls it once the new file is whole and in place, and a
// write that failed or a file that was there already never does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "platform/device_id.hpp"
#include "platform/preferences.hpp"
#include "platform/private_value.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

// What the hook saw: each path and the file's content at that moment.
std::vector<std::pair<fs::path, std::string>> written;

void Record(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    written.emplace_back(file, text.str());
}

struct FileWrittenHookTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_atomic_file_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        written.clear();
        SetFileWrittenHook(Record);
    }
    void TearDown() override {
        SetFileWrittenHook(nullptr);
        fs::remove_all(dir);
    }
};

TEST_F(FileWrittenHookTest, EachWriterOfTheDataFolderCallsItOnceTheFileIsInPlace) {
    struct Writer {
        const char* name;
        // Writes and gives the file it wrote and what that file must hold.
        std::function<std::pair<fs::path, std::string>(const fs::path&)> write;
    };
    const Writer writers[] = {
        {"preferences",
         [](const fs::path& d) {
             Preferences prefs(d);
             prefs.SetInt("level", 7);
             EXPECT_TRUE(prefs.Save());
             std::ifstream in(prefs.file());
             std::stringstream text;
             text << in.rdbuf();
             return std::pair{prefs.file(), text.str()};
         }},
        {"private value",
         [](const fs::path& d) {
             EXPECT_TRUE(PrivateValue(d / "wallet_token").Set("secret-1"));
             return std::pair{d / "wallet_token", std::string("secret-1")};
         }},
        {"device identifier",
         [](const fs::path& d) {
             std::string id = LoadOrCreateDeviceId(d);
             return std::pair{d / kDeviceIdFile, id + "\n"};
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        written.clear();
        auto [file, content] = w.write(dir);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].first, file);
        EXPECT_EQ(written[0].second, content) << "the whole new content, at the hook's call";
        EXPECT_NE(content.find_first_not_of('\n'), std::string::npos);
    }
}

TEST_F(FileWrittenHookTest, NoCallForAFailedWriteAFileThatExistedOrNoHook) {
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(dir / "missing" / "prefs.json", "{}", error));
    EXPECT_EQ(CreateFileAtomically(dir / "missing" / "id", "x", error), CreateResult::Failed);
    ASSERT_EQ(CreateFileAtomically(dir / "id", "first", error), CreateResult::Created) << error;
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(CreateFileAtomically(dir / "id", "second", error), CreateResult::Existed);
    const std::string id = LoadOrCreateDeviceId(dir);
    EXPECT_EQ(LoadOrCreateDeviceId(dir), id) << "read, not written again";
    EXPECT_EQ(written.size(), 2u) << "only the identifier's first making";

    SetFileWrittenHook(nullptr);
    EXPECT_TRUE(WriteFileAtomically(dir / "prefs.json", "{}", error)) << error;
    EXPECT_EQ(written.size(), 2u);
}

}  // namespace
