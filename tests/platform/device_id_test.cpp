/*
 * Checks that a data folder stands for one device: the first call makes an identifier of 32
 * lowercase hex digits and stores it, and later calls read it back. Content that is not exactly
 * one identifier, apart from a line ending, is set aside and replaced, and a folder that cannot be
 * written gives an identifier for that run only. The tests call LoadOrCreateDeviceId directly, and
 * in one place go through Engine, capturing the log to see that the identifier does not appear
 * there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/device_id.hpp"
#include "platform/engine.hpp"
#include "platform/log.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {
struct DeviceIdTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_device_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder is removed but not made again, so the first test also shows that missing
        // folders are created on the way.
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string Content(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};
}  // namespace

TEST_F(DeviceIdTest, MadeOnceForAFolderKeptThereAndNewInANewFolder) {
    std::string first = LoadOrCreateDeviceId(dir / "a");
    EXPECT_TRUE(IsDeviceId(first)) << first;
    EXPECT_EQ(Content(dir / "a" / kDeviceIdFile), first + "\n");
    // The id lets anyone log in as this player: only the owner may read it.
    EXPECT_EQ(fs::status(dir / "a" / kDeviceIdFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(LoadOrCreateDeviceId(dir / "a"), first);
    EXPECT_NE(LoadOrCreateDeviceId(dir / "b"), first);
    for (const auto& entry : fs::directory_iterator(dir / "a"))
        EXPECT_EQ(entry.path().filename(), kDeviceIdFile) << "no temporary file is left behind";

    // Through the engine: the same folder, the same device on the next run.
    EngineOptions o;
    o.dataDir = dir / "a";
    EXPECT_EQ(Engine(o).deviceUniqueIdentifier(), first);
    Engine memoryOnly;
    std::string own = memoryOnly.deviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceId(own));
    EXPECT_EQ(memoryOnly.deviceUniqueIdentifier(), own) << "one engine is one device";
}

TEST_F(DeviceIdTest, FreshIdentifiersDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = MakeDeviceId();
        ASSERT_TRUE(IsDeviceId(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // Every digit takes every value somewhere: no bit of the 128 is stuck.
    for (size_t at = 0; at < 32; ++at) {
        // With 1000 random identifiers the chance that a position misses one of the 16 digits is
        // about 16 * (15/16)^1000, near 1e-27, so a failure here means a fixed or skewed bit and
        // not bad luck.
        std::set<char> digits;
        for (auto& id : seen) digits.insert(id[at]);
        EXPECT_EQ(digits.size(), 16u) << "digit " << at;
    }
}

TEST_F(DeviceIdTest, AKeptFileIsReadBackOrSetAsideWhenDamaged) {
    // The damaged contents built from this one include 31 digits, 33 digits, a leading space and
    // two identifiers in one file; the check is on the exact form, not on finding an identifier
    // somewhere inside.
    const std::string good = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string content;
        bool kept;
    } cases[] = {
        {good + "\n", true},
        {good, true},
        {good + "\r\n", true},
        {"", false},
        {"\n", false},
        {good.substr(1) + "\n", false},
        {good + "0\n", false},
        {"0123456789ABCDEF0123456789ABCDEF\n", false},
        {"0123456789abcdeg0123456789abcdef\n", false},
        {" " + good + "\n", false},
        {good + "\n" + good + "\n", false},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, or a device_id.corrupt left by the previous case
        // could pass for this one's.
        fs::remove_all(dir);
        fs::create_directories(dir);
        { std::ofstream(dir / kDeviceIdFile, std::ios::binary) << c.content; }
        LogCapture logs;
        std::string id = LoadOrCreateDeviceId(dir);
        EXPECT_TRUE(IsDeviceId(id)) << c.content;
        if (c.kept) {
            EXPECT_EQ(id, good) << c.content;
            EXPECT_TRUE(logs.Lines().empty()) << c.content;
        } else {
            EXPECT_NE(id, good) << c.content;
            EXPECT_TRUE(logs.Contains(LogLevel::Error, "damaged")) << c.content;
            EXPECT_EQ(Content(dir / "device_id.corrupt"), c.content);
            EXPECT_EQ(LoadOrCreateDeviceId(dir), id) << "the new one is kept";
        }
        EXPECT_FALSE(logs.Contains(good)) << "the identifier is never logged";
    }
}

TEST_F(DeviceIdTest, RunsStartingTogetherOnOneFolderAgreeOnOneDevice) {
    for (int round = 0; round < 20; ++round) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Sized before the threads start, so each writes to its own element and the references
        // they hold stay valid.
        std::vector<std::string> ids(8);
        std::vector<std::thread> runs;
        for (auto& id : ids) runs.emplace_back([&id, this] { id = LoadOrCreateDeviceId(dir); });
        for (auto& t : runs) t.join();
        for (auto& id : ids) EXPECT_EQ(id, ids[0]) << "round " << round;
        // Agreement among the runs is not enough: the file must hold the same identifier, or the
        // next run would be another device.
        EXPECT_EQ(Content(dir / kDeviceIdFile), ids[0] + "\n");
    }
}

TEST_F(DeviceIdTest, AFolderThatCannotKeepItGivesAnIdentifierForThisRunWithAnErrorLine) {
    // A file where the folder should be: nothing can be created under it, not even by root.
    fs::create_directories(dir);
    { std::ofstream(dir / "blocked") << "x"; }
    LogCapture logs;
    std::string id = LoadOrCreateDeviceId(dir / "blocked");
    EXPECT_TRUE(IsDeviceId(id));
    EXPECT_TRUE(logs.Contains(LogLevel::Error, "cannot keep the device identifier"));
    EXPECT_FALSE(logs.Contains(id));
    EXPECT_NE(LoadOrCreateDeviceId(dir / "blocked"), id) << "the next run is a new device";
}
