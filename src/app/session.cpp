#include "app/session.hpp"

#include <cstdio>

#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "scenes/game_setup.hpp"

namespace hr {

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
    notes_.Reset();
    engine_->prefs().SaveIfDirty();
}

namespace {
GameObject* FindActiveByName(GameObject* o, const std::string& name) {
    if (!o->activeInHierarchy()) return nullptr;
    if (o->name == name) return o;
    for (auto& c : o->children())
        if (auto f = FindActiveByName(c.get(), name)) return f;
    return nullptr;
}
GameObject* FindActive(Engine& e, const std::string& name) {
    for (Scene* s : {e.activeScene(), &e.keptScene()})
        if (s)
            for (auto& r : s->roots())
                if (auto f = FindActiveByName(r.get(), name)) return f;
    return nullptr;
}
}  // namespace

std::optional<Vec2> FindButtonCentre(Engine& engine, const std::string& name) {
    GameObject* o = FindActive(engine, name);
    if (!o) return std::nullopt;
    auto* b = o->GetComponent<Button>();
    if (!b || !b->interactable || !b->IsActiveAndEnabled()) return std::nullopt;
    Rect r;
    if (!ScreenRectOf(*o, r)) return std::nullopt;
    // A control under an overlay or a panel cannot be pressed: a finger would hit the cover.
    if (!Reaches(engine, *o, r.Center())) return std::nullopt;
    return r.Center();
}

bool Reaches(Engine& engine, const GameObject& object, Vec2 at) {
    for (const GameObject* o = engine.input().HitTest(at); o; o = o->parent())
        if (o == &object) return true;
    return false;
}

bool Reaches(Engine& engine, const std::string& name, Vec2 at) {
    GameObject* o = FindActive(engine, name);
    return o && Reaches(engine, *o, at);
}

bool IsObjectActive(Engine& engine, const std::string& name) {
    return FindActive(engine, name) != nullptr;
}

}  // namespace hr
