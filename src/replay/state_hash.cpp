#include "replay/state_hash.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "platform/archive.hpp"
#include "platform/component.hpp"
#include "platform/scene.hpp"
#include "platform/state_hasher.hpp"

namespace hr {

namespace {

// References go in by the path of the object they name, as the scene files write them.
class PathNamer : public RefResolver {
public:
    void Write(nlohmann::json& out, Object* target) override {
        GameObject* o = dynamic_cast<GameObject*>(target);
        if (auto* c = dynamic_cast<Component*>(target)) o = c->gameObject();
        out = o ? "/" + o->Path() : std::string();
    }
    Object* Read(const nlohmann::json&, std::string&) override { return nullptr; }
};

// What the scene dump writes of an object and its components, the transform as it is held.
void HashObject(StateHasher& h, PathNamer& names, const GameObject& o) {
    h.Text(o.name);
    h.Value(o.activeSelf());
    h.Text(o.tag);
    h.Value(o.layer);
    h.Value(o.localPosition);
    h.Value(o.localRotation);
    h.Value(o.localScale);
    for (auto& c : o.components()) {
        h.Text(c->TypeName());
        h.Value(c->enabled());
        Archive fields(h, names);
        c->Serialize(fields);
    }
    h.Value(std::uint64_t(o.children().size()));
    for (auto& child : o.children()) HashObject(h, names, *child);
}

void HashScene(StateHasher& h, const Scene& scene) {
    PathNamer names;
    h.Text(scene.name);
    h.Value(std::uint64_t(scene.roots().size()));
    for (auto& root : scene.roots()) HashObject(h, names, *root);
}

}  // namespace

std::uint64_t StateHash(Engine& engine) {
    StateHasher h;
    if (const Scene* active = engine.activeScene()) HashScene(h, *active);
    HashScene(h, engine.keptScene());
    const Time& t = engine.time();
    for (double clock : {t.time, t.realTime, t.fixedTime, engine.fixedAccumulator()})
        h.Value(clock);
    h.Value(t.frameCount);
    h.Value(t.fixedStepCount);
    h.Value(engine.random().State());
    return h.value();
}

}  // namespace hr
