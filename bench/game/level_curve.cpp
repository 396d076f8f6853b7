// The difficulty curve: the bot plays each level from its start with several seeds, and the
// table shows how long a win takes and how often the level is lost. Run:
//   build/bin/level_curve [seeds] [seconds] [first] [last]
// (default 8 seeds, 240 s each, every level of the game scene; levels counted from 1).
// Prints a Markdown table, the one kept in docs/levels.md, and the same by tens of levels.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/backend.hpp"
#include "app/bot.hpp"
#include "app/session.hpp"
#include "firefighting/building.hpp"
#include "level/finish_action.hpp"
#include "level/level_loader.hpp"
#include "platform/platform.hpp"
#include "scenes/game_setup.hpp"

using namespace hr;

namespace {

struct Play {
    double toWin = -1;  // game seconds from the level shown to "level won"; -1: not won
    bool lost = false;
    int firesLit = 0;
};

Play PlayLevel(int level, uint64_t seed, double seconds) {
    SessionOptions o;
    o.seed = seed;
    o.assetsDir = HOSERUSH_BENCH_ASSETS;
    o.dataDir = std::filesystem::temp_directory_path() /
                ("hr_curve_" + std::to_string(::getpid()) + "_" + std::to_string(seed));
    std::filesystem::remove_all(o.dataDir);
    o.level = level;
    Play play;
    {
        // The game's own embedded backend, as a headless run has it: the bot names the player.
        Backend backend;
        std::string error;
        if (!backend.StartEmbedded(o.dataDir, error))
            std::fprintf(stderr, "backend: %s\n", error.c_str());
        Session s(o);
        backend.Connect(s.engine(), {.route = BackendRoute::InProcess});
        Engine& e = s.engine();
        double shownAt = -1;
        bool over = false;
        Subscription notes =
            e.notable().Subscribe([&](const std::string& kind, const std::string&) {
                if (over) return;
                if (kind == "level shown" && shownAt < 0) shownAt = e.time().time;
                if (kind == "fire lit") ++play.firesLit;
                if (kind == "level won") play.toWin = e.time().time - shownAt, over = true;
                if (kind == "level lost") play.lost = over = true;
            });
        if (std::getenv("CURVE_DEBUG"))
            s.SetEventPrinter([](const std::string& l) { std::printf("%s\n", l.c_str()); });
        BotDriver bot;
        while (!over && (shownAt < 0 || e.time().time - shownAt < seconds) &&
               e.time().frameCount < uint64_t((seconds + 120) * 60)) {
            bot.BeforeFrame(e);
            e.Step(1.0 / 60);
        }
    }
    std::filesystem::remove_all(o.dataDir);
    return play;
}

// What the level asks of the player, read from the scene data.
struct Shape {
    int buildings = 0, arsonists = 0, health = 0;
};

int LevelCount() {
    EngineOptions eo;
    eo.assetsDir = HOSERUSH_BENCH_ASSETS;
    Engine engine(eo);
    SetUpGame(engine);
    if (!engine.LoadSceneNow(1)) return 0;
    GameObject* levels = engine.Find("Levels");
    return levels ? int(levels->children().size()) : 0;
}

std::string Seconds(double v) {
    return std::to_string(int(v + 0.5)) + " s";
}

// A group of levels together: wins of all plays, and the median of the levels' medians.
struct Group {
    int first = 0, last = 0, won = 0, played = 0;
    std::vector<double> medians;
};

Shape ShapeOf(int level) {
    EngineOptions eo;
    eo.assetsDir = HOSERUSH_BENCH_ASSETS;
    Engine engine(eo);
    SetUpGame(engine);
    Shape shape;
    if (!engine.LoadSceneNow(1)) return shape;
    GameObject* levels = engine.Find("Levels");
    if (!levels || size_t(level) >= levels->children().size()) return shape;
    GameObject* root = levels->children()[size_t(level)].get();
    root->SetActive(true);  // the buildings take their start health when they wake
    if (auto* f = root->GetComponent<FinishAction>()) {
        shape.buildings = int(f->_buildings.size());
        shape.arsonists = int(f->_badUnits.size());
        for (auto& b : f->_buildings)
            if (b) shape.health += b->StartHealth();
    }
    return shape;
}

}  // namespace

int main(int argc, char** argv) {
    int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    double seconds = argc > 2 ? std::max(10.0, std::atof(argv[2])) : 240;
    Log::SetConsoleEnabled(false);
    int count = LevelCount();
    int first = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, std::max(1, count)) : 1;
    int last = argc > 4 ? std::clamp(std::atoi(argv[4]), first, std::max(1, count)) : count;
    if (count == 0) {
        std::fprintf(stderr, "level_curve: the game scene has no levels under %s\n",
                     HOSERUSH_BENCH_ASSETS);
        return 1;
    }
    std::printf(
        "| level | buildings | arsonists | start health | won | lost | win, fastest | "
        "win, median | win, slowest | fires lit (mean) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<Group> groups;
    for (int level = first - 1; level < last; ++level) {
        Shape shape = ShapeOf(level);
        std::vector<double> wins;
        int lost = 0, fires = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            Play p = PlayLevel(level, uint64_t(seed), seconds);
            if (p.toWin >= 0) wins.push_back(p.toWin);
            lost += p.lost;
            fires += p.firesLit;
        }
        std::sort(wins.begin(), wins.end());
        auto cell = [&](double v) { return wins.empty() ? std::string("-") : Seconds(v); };
        std::printf("| %d | %d | %d | %d | %zu/%d | %d/%d | %s | %s | %s | %.1f |\n", level + 1,
                    shape.buildings, shape.arsonists, shape.health, wins.size(), seeds, lost, seeds,
                    cell(wins.empty() ? 0 : wins.front()).c_str(),
                    cell(wins.empty() ? 0 : wins[wins.size() / 2]).c_str(),
                    cell(wins.empty() ? 0 : wins.back()).c_str(), double(fires) / seeds);
        std::fflush(stdout);
        if (groups.empty() || level / 10 != groups.back().first / 10)
            groups.push_back({.first = level, .last = level});
        Group& g = groups.back();
        g.last = level;
        g.won += int(wins.size());
        g.played += seeds;
        if (!wins.empty()) g.medians.push_back(wins[wins.size() / 2]);
    }
    std::printf("\n| levels | won | median of the levels' win medians |\n|---|---|---|\n");
    for (Group& g : groups) {
        std::sort(g.medians.begin(), g.medians.end());
        std::printf("| %d-%d | %d/%d (%d %%) | %s |\n", g.first + 1, g.last + 1, g.won, g.played,
                    int(100.0 * g.won / g.played + 0.5),
                    g.medians.empty() ? "-" : Seconds(g.medians[g.medians.size() / 2]).c_str());
    }
    return 0;
}
