#pragma once
// A headless engine with the game's components and a scene built from JSON in the test, written
// to a private assets folder so that scene loads by index work as in the game.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "scenes/game_setup.hpp"

namespace hr::test {

class GameFixture : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::unique_ptr<Engine> engine;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("hr_game_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "scenes");
        std::filesystem::create_directories(dir / "data");
        WriteScene("start.json", nlohmann::json{{"objects", nlohmann::json::array()}});
    }
    void TearDown() override {
        engine.reset();
        std::filesystem::remove_all(dir);
    }

    void WriteScene(const std::string& name, const nlohmann::json& scene) {
        std::ofstream(dir / "scenes" / name) << scene.dump(1);
    }
    void WriteFile(const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel) << text;
    }

    // Makes the engine and loads the game scene (index 1) from "game.json".
    Engine& Start(uint64_t seed = 1) {
        EngineOptions o;
        o.seed = seed;
        o.assetsDir = dir;
        o.dataDir = dir / "data";
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        engine->SetSceneList(
            {{"start", "scenes/start.json"}, {"test_level 2", "scenes/game.json"}});
        return *engine;
    }
    bool LoadGame() { return engine->LoadSceneNow(1); }
    void Frames(int n, double dt = 1.0 / 60) {
        for (int i = 0; i < n; ++i) engine->Step(dt);
    }
    GameObject* Find(const std::string& path) { return engine->Find(path); }
    template <class T>
    T* Get(const std::string& path) {
        GameObject* o = Find(path);
        return o ? o->GetComponent<T>() : nullptr;
    }
    Preferences& prefs() { return engine->prefs(); }
};

}  // namespace hr::test
