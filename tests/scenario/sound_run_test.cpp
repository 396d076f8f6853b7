// What a player hears while the bot plays a level of the shipped game: the sounds follow the
// play frame by frame (the water's loop runs exactly while the stream does, one crackle per
// burning house), and each moment of the level is heard, each fire put out with its steam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/bot.hpp"
#include "app/session.hpp"
#include "firefighting/building.hpp"
#include "platform/platform.hpp"
#include "prefs/sounds.hpp"
#include "support/backed_session.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

int Count(const std::map<int, std::string>& loops, const std::string& sound) {
    return int(std::count_if(loops.begin(), loops.end(),
                             [&](const auto& l) { return l.second == sound; }));
}

TEST(SoundRunTest, TheSoundsFollowTheLevelTheBotPlays) {
    fs::path data = fs::temp_directory_path() / ("hr_sound_run_" + std::to_string(::getpid()));
    fs::remove_all(data);
    SessionOptions o;
    o.seed = 3;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    o.dataDir = data;
    o.level = 0;
    {
        hr::test::BackedSession backed(o);
        Session& s = *backed;
        ASSERT_TRUE(s.started());
        Engine& e = s.engine();
        auto owned = std::make_unique<RecordingAudioDevice>();
        RecordingAudioDevice& speaker = *owned;
        e.audio().SetDevice(std::move(owned));

        int firesOut = 0;
        bool ended = false;  // a level ended after a fire was put out
        bool won = false, lost = false, musicAtMenu = false, musicInPlay = false,
             waterHeard = false;
        int waterMismatch = 0, crackleMismatch = 0;
        Subscription sub = e.notable().Subscribe([&](const std::string& kind, const std::string&) {
            won |= kind == "level won";
            lost |= kind == "level lost";
            firesOut += kind == "fire out";
            ended |= firesOut > 0 && (kind == "level won" || kind == "level lost");
        });
        BotDriver bot;
        int menuFrames = 0;  // a player looks at the menu before pressing play
        // Level after level until one where a fire was put out has ended.
        while (!ended && e.time().time < 120 && e.time().frameCount < 20000) {
            if (menuFrames >= 30) bot.BeforeFrame(e);
            e.Step(1.0 / 60);
            bool menu = IsObjectActive(e, "Menu");
            menuFrames += menu;
            (menu ? musicAtMenu : musicInPlay) |= speaker.music == sounds::MenuMusic;
            GameObject* nozzle = e.Find("Pump/Nozzle");
            bool spraying = nozzle && nozzle->activeInHierarchy() &&
                            nozzle->GetComponent<ParticleSystem>()->isEmitting();
            waterHeard |= spraying;
            waterMismatch += spraying != (Count(speaker.loops, sounds::WaterLoop) == 1);
            int burning = 0;
            for (Building* b : e.FindObjectsOfType<Building>()) burning += b->IsFired();
            crackleMismatch += burning != Count(speaker.loops, sounds::FireCrackle);
        }
        ASSERT_TRUE(ended) << "a fire is put out and its level ends";
        const RunTally& t = s.tally();
        EXPECT_TRUE(musicAtMenu) << "music while the menu shows";
        EXPECT_FALSE(musicInPlay) << "and none over the level";
        EXPECT_TRUE(waterHeard);
        EXPECT_EQ(waterMismatch, 0) << "frames where the water's loop and the stream disagree";
        EXPECT_EQ(crackleMismatch, 0) << "frames where the crackles and the burning houses differ";
        auto heard = [&](const char* sound) {
            return std::find(speaker.played.begin(), speaker.played.end(), sound) !=
                   speaker.played.end();
        };
        // What the level did decides what must have been heard; the level's tuning may change.
        struct Moment {
            const char* sound;
            bool happened;
        };
        for (Moment m :
             {Moment{sounds::Button, true}, Moment{sounds::FireStart, true},
              Moment{sounds::WaterHiss, true}, Moment{sounds::ArsonistFall, t.arsonistsFallen > 0},
              Moment{sounds::Win, won}, Moment{sounds::Lose, lost}})
            EXPECT_EQ(heard(m.sound), m.happened) << m.sound;
        EXPECT_EQ(std::count(speaker.played.begin(), speaker.played.end(), sounds::Steam), firesOut)
            << "the steam of each fire put out, once";
        EXPECT_LE(speaker.lastVolume[sounds::FireStart], 1.0f);
        EXPECT_GT(speaker.lastVolume[sounds::FireStart], 0.3f) << "a house in view is heard";
    }
    fs::remove_all(data);
}

}  // namespace
