#include "app/session.hpp"

#include <cstdio>
#include <vector>

#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "scenes/game_setup.hpp"

namespace hr {

namespace {

// A tournament run is played from its scene to its upload in one sitting: its recipe lives in
// memory and its scene goes with the game. A run flag still on at a start is a run that ended
// otherwise (a page reloaded or dropped by the browser, a game killed); left on, every level
// after it would be played as the run's, with no result window, pay-out or time-up panel, until
// the tournament screen was opened.
void EndRunLeftUnfinished(Preferences& prefs) {
    if (prefs.GetInt(keys::IsInTournament, 0) == 0) return;
    LogWarning("a tournament run was left unfinished when the game last closed; it is over");
    prefs.SetInt(keys::IsInTournament, 0);
}

}  // namespace

Session::Session(const SessionOptions& o) {
    EngineOptions eo;
    eo.seed = o.seed;
    eo.dataDir = o.dataDir;
    eo.assetsDir = o.assetsDir;
    eo.screenWidth = o.width;
    eo.screenHeight = o.height;
    engine_ = std::make_unique<Engine>(eo);
    SetUpGame(*engine_);
    if (o.level) engine_->prefs().SetInt(keys::CurrentLevel, *o.level);
    EndRunLeftUnfinished(engine_->prefs());
    notes_ =
        engine_->notable().Subscribe([this](const std::string& kind, const std::string& detail) {
            if (kind == "fire lit")
                ++tally_.firesLit;
            else if (kind == "fire out")
                ++tally_.firesOut;
            else if (kind == "arsonist fallen")
                ++tally_.arsonistsFallen;
            else if (kind == "level won")
                ++tally_.wins;
            else if (kind == "level lost")
                ++tally_.losses;
            else if (kind == "level advanced")
                ++tally_.advances;
            else if (kind == "hit")
                ++tally_.hits;
            if (printer_) {
                char head[64];
                std::snprintf(head, sizeof head, "t=%8.3f frame=%-6llu ", engine_->time().time,
                              static_cast<unsigned long long>(engine_->time().frameCount));
                printer_(std::string(head) + kind + (detail.empty() ? "" : ": " + detail));
            }
        });
    started_ = engine_->LoadSceneNow(0);
}

Session::~Session() {
    // The handler uses this object's tally, printer and engine, so it is unsubscribed before any
    // of them goes away.
    notes_.Reset();
    engine_->prefs().SaveIfDirty();
}

namespace {
GameObject* FindActiveByName(GameObject* o, const std::string& name) {
    // An inactive object hides its whole subtree, so the search turns back here instead of looking
    // at the children.
    if (!o->activeInHierarchy()) return nullptr;
    if (o->name == name) return o;
    for (auto& c : o->children())
        if (auto f = FindActiveByName(c.get(), name)) return f;
    return nullptr;
}
void AllActiveByName(GameObject* o, const std::string& name, std::vector<GameObject*>& out) {
    if (!o->activeInHierarchy()) return;
    // The search goes on below a match, so a panel and a child of the same name are both
    // collected.
    if (o->name == name) out.push_back(o);
    for (auto& c : o->children()) AllActiveByName(c.get(), name, out);
}
GameObject* FindActive(Engine& e, const std::string& name) {
    // The active scene may be null and is then skipped; its objects are found ahead of those in
    // the kept scene.
    for (Scene* s : {e.activeScene(), &e.keptScene()})
        if (s)
            for (auto& r : s->roots())
                if (auto f = FindActiveByName(r.get(), name)) return f;
    return nullptr;
}
}  // namespace

namespace {
// The centre of the first active object named `name` that `usable` takes and a finger reaches.
std::optional<Vec2> FindControlCentre(Engine& engine, const std::string& name,
                                      bool (*usable)(GameObject&)) {
    // Several open panels may each have a "Close": the one on top is the one a finger meets.
    std::vector<GameObject*> found;
    for (Scene* s : {engine.activeScene(), &engine.keptScene()})
        if (s)
            for (auto& r : s->roots()) AllActiveByName(r.get(), name, found);
    for (GameObject* o : found) {
        if (!usable(*o)) continue;
        Rect r;
        if (!ScreenRectOf(*o, r)) continue;
        // A control under an overlay or a panel cannot be pressed: a finger would hit the cover.
        if (Reaches(engine, *o, r.Center())) return r.Center();
    }
    return std::nullopt;
}
}  // namespace

std::optional<Vec2> FindButtonCentre(Engine& engine, const std::string& name) {
    return FindControlCentre(engine, name, [](GameObject& o) {
        auto* b = o.GetComponent<Button>();
        return b && b->interactable && b->IsActiveAndEnabled();
    });
}

std::optional<Vec2> FindFieldCentre(Engine& engine, const std::string& name) {
    return FindControlCentre(engine, name, [](GameObject& o) {
        auto* field = o.GetComponent<InputField>();
        return field && field->IsActiveAndEnabled();
    });
}

bool Reaches(Engine& engine, const GameObject& object, Vec2 at) {
    // The hit may be a child, such as a label on a button, so the walk goes up through the parents
    // until it meets the object. A cover that is not part of the object never leads to it, and
    // hitting nothing gives false.
    for (const GameObject* o = engine.input().HitTest(at); o; o = o->parent())
        if (o == &object) return true;
    return false;
}

bool Reaches(Engine& engine, const std::string& name, Vec2 at) {
    // Only the first active object of that name is tested, even if others share it.
    GameObject* o = FindActive(engine, name);
    return o && Reaches(engine, *o, at);
}

bool IsObjectActive(Engine& engine, const std::string& name) {
    return FindActive(engine, name) != nullptr;
}

}  // namespace hr
