/*
 * Turns scene JSON into objects, clones objects, and writes them back as JSON. Loading first
 * replaces prefab instances with plain nodes; building then creates the whole tree and queues each
 * component with its JSON, and reads the fields only when every object exists, so a path may name
 * an object that comes later. Cloning keeps the same order: it copies the tree, then passes each
 * component's fields through temporary JSON in which references are redirected to the copies.
 * Building leaves activation to its caller, while cloning activates the copy as its last step.
 */
#include "platform/scene_data.hpp"

#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "platform/layers.hpp"
#include "platform/log.hpp"

namespace hr {

using json = nlohmann::json;

namespace {

// `out` is assigned only after the whole file has parsed; on failure it keeps its old value and
// `error` names the file.
bool ReadJsonFile(const std::filesystem::path& path, json& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path.string();
        return false;
    }
    try {
        out = json::parse(in);
    } catch (const json::parse_error& e) {
        error = path.string() + ": " + e.what();
        return false;
    }
    return true;
}

// Walks a path through the JSON by the children's names; "" and "." mean the node itself. For
// "Flames/Fire" it enters the first child named "Flames" and looks for "Fire" there. It does not
// go back to try a second "Flames".
json* FindNode(json& node, std::string_view path) {
    if (path.empty() || path == ".") return &node;
    size_t slash = path.find('/');
    std::string head(path.substr(0, slash));
    std::string_view rest =
        slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (!node.contains("children")) return nullptr;
    for (auto& c : node["children"])
        if (c.value("name", "") == head) return FindNode(c, rest);
    return nullptr;
}

}  // namespace

// Replaces a prefab instance in place with the prefab's own node, changed by the instance's keys
// and then by its overrides. Nodes that are not instances only have their children expanded. On
// failure the node may be left partly expanded.
bool ExpandPrefabs(const std::filesystem::path& assetsDir, json& node, std::string& error,
                   int depth, std::vector<std::filesystem::path>* read) {
    // Depth counts prefab files within files, not levels of children. A scene object starts at 0
    // and each file adds one, so sixteen nested files pass and the seventeenth stops here. This is
    // what ends a prefab that includes itself.
    if (depth > 16) {
        error = "prefabs nest too deeply (a prefab that includes itself?)";
        return false;
    }
    if (!node.is_object()) {
        error = "an object entry is not a JSON object: " + node.dump().substr(0, 80);
        return false;
    }
    if (node.contains("prefab")) {
        if (!node["prefab"].is_string()) {
            error = "'prefab' must name a file";
            return false;
        }
        std::string file = node["prefab"];
        if (file.find("..") != std::string::npos || (!file.empty() && file[0] == '/')) {
            error = "prefab '" + file + "' must be a path inside the assets folder";
            return false;
        }
        json base;
        // Noted before the read, so the list also names a file that then fails to open.
        if (read) read->push_back(assetsDir / file);
        if (!ReadJsonFile(assetsDir / file, base, error)) return false;
        // The prefab's own instances are expanded first, so the overrides below can reach objects
        // that come from nested prefabs.
        if (!ExpandPrefabs(assetsDir, base, error, depth + 1, read)) return false;
        for (auto& [k, v] : node.items()) {
            if (k == "prefab" || k == "overrides") continue;
            // Children and components add to the prefab's lists, while any other key replaces its
            // value. A prefab with two components and an instance with one give three.
            if (k == "children") {
                for (auto& c : v) base["children"].push_back(c);
            } else if (k == "components") {
                for (auto& c : v) base["components"].push_back(c);
            } else {
                base[k] = v;
            }
        }
        if (node.contains("overrides")) {
            for (auto& o : node["overrides"]) {
                std::string path = o.value("path", "");
                std::string type = o.value("type", "");
                // The instance's own children are already in `base` and can be named here too. One
                // that is itself a prefab instance is expanded only further down, so the objects
                // inside it cannot be reached yet.
                json* target = FindNode(base, path);
                if (!target) {
                    error = "override names no object '" + path + "' in prefab " + file;
                    return false;
                }
                // Object keys (position, rotation, scale, active, layer, name) override the node
                // itself.
                for (const char* key : {"position", "rotation", "scale", "active", "layer", "name"})
                    if (o.contains(key)) (*target)[key] = o[key];
                // An override without a type, such as one that only moves "Fire Point", is
                // finished here. One with a type may change the object's keys and a component's
                // fields together.
                if (type.empty()) continue;
                bool found = false;
                if (target->contains("components"))
                    for (auto& c : (*target)["components"])
                        if (c.value("type", "") == type) {
                            // Only the first component of the type is changed. Fields the override
                            // does not list keep the prefab's values.
                            for (auto& [fk, fv] : o["fields"].items()) c[fk] = fv;
                            found = true;
                            break;
                        }
                if (!found) {
                    error = "override names no component " + type + " on '" + path +
                            "' in prefab " + file;
                    return false;
                }
            }
        }
        // The result carries no "prefab" key, because the merge skips it and `base` was already
        // expanded. Going over its children again below therefore expands only those the instance
        // added.
        node = std::move(base);
    }
    if (node.contains("children")) {
        if (!node["children"].is_array()) {
            error = "'children' of '" + node.value("name", "?") + "' must be a list";
            return false;
        }
        for (auto& c : node["children"])
            if (!ExpandPrefabs(assetsDir, c, error, depth, read)) return false;
    }
    return true;
}

// The scene's file is listed first in `read`, then the prefabs in the order they are reached.
// Prefab errors get the scene's file name in front, so the log shows which scene led to them.
bool LoadSceneData(const std::filesystem::path& assetsDir, const std::filesystem::path& file,
                   json& out, std::string& error, std::vector<std::filesystem::path>* read) {
    if (read) read->push_back(assetsDir / file);
    if (!ReadJsonFile(assetsDir / file, out, error)) return false;
    if (!out.is_object() || !out.contains("objects") || !out["objects"].is_array()) {
        error = file.string() + ": a scene needs an \"objects\" list";
        return false;
    }
    for (auto& o : out["objects"])
        if (!ExpandPrefabs(assetsDir, o, error, 0, read)) {
            error = file.string() + ": " + error;
            return false;
        }
    return true;
}

// ---- Building -----------------------------------------------------------------------------

struct SceneBuilder {
    // A component whose fields are still to be read. Neither pointer owns anything: the object
    // holds the component, and `fields` points into the scene's JSON, which must stay unchanged
    // until the second pass is over.
    struct Pending {
        Component* component;
        const json* fields;
    };

    static std::unique_ptr<GameObject> NewObject(Engine& e, std::string name) {
        return std::unique_ptr<GameObject>(new GameObject(e, std::move(name)));
    }

    // A key of a node, looked up once; null when absent.
    static const json* Field(const json& n, const char* key) {
        auto it = n.find(key);
        return it == n.end() ? nullptr : &*it;
    }

    // An absent key leaves the object's default, and so does a malformed position or scale, which
    // is also reported.
    static void ReadTransform(GameObject& o, const json& n, std::vector<std::string>* errors) {
        auto vec = [&](const char* key, Vec3& out) {
            const json* field = Field(n, key);
            if (!field) return;
            const json& v = *field;
            if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() &&
                v[2].is_number())
                out = {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
            else if (errors)
                errors->push_back("object '" + o.name + "': '" + key + "' must be [x, y, z]");
        };
        vec("position", o.localPosition);
        Vec3 euler;
        // Checked first so that a node without a rotation keeps the object's own default instead
        // of getting one made from `euler`.
        if (Field(n, "rotation")) {
            vec("rotation", euler);
            o.localRotation = Quat::Euler(euler);
        }
        vec("scale", o.localScale);
    }

    // Creates one node's object and then its children, depth first, so `pending` lists a parent's
    // components before those of its children. Problems in a node are collected and building goes
    // on.
    static GameObject* Build(Engine& e, Scene& scene, GameObject* parent, const json& n,
                             std::vector<Pending>& pending, std::vector<std::string>* errors) {
        const json* nameField = n.is_object() ? Field(n, "name") : nullptr;
        auto obj = NewObject(e, nameField ? nameField->get<std::string>() : "GameObject");
        GameObject* raw = obj.get();
        raw->scene_ = &scene;
        raw->parent_ = parent;
        // Attached before the keys are read, so the paths in the error messages include the
        // parents.
        if (parent)
            parent->children_.push_back(std::move(obj));
        else
            scene.roots_.push_back(std::move(obj));
        // An entry that is not a JSON object still gives an empty object named "GameObject".
        if (!n.is_object()) return raw;
        if (const json* active = Field(n, "active")) {
            if (active->is_boolean())
                raw->activeSelf_ = active->get<bool>();
            else if (errors)
                errors->push_back("object '" + raw->Path() + "': 'active' must be true or false");
        }
        if (const json* tag = Field(n, "tag"); tag && tag->is_string())
            raw->tag = tag->get_ref<const std::string&>();
        if (const json* layerField = Field(n, "layer")) {
            const json& l = *layerField;
            // A layer may be a name or a whole number from 0 to 31. Any other kind of value, such
            // as 2.5, becomes -1 and is reported like an out-of-range number; the object then
            // keeps its default layer.
            int layer = l.is_string()           ? Layers::NameToLayer(l.get<std::string>())
                        : l.is_number_integer() ? l.get<int>()
                                                : -1;
            if (layer < 0 || layer > 31) {
                if (errors)
                    errors->push_back("object '" + raw->Path() + "': unknown layer " + l.dump());
            } else {
                raw->layer = layer;
            }
        }
        ReadTransform(*raw, n, errors);
        if (const json* components = Field(n, "components")) {
            for (const json& c : *components) {
                const json* typeField = c.is_object() ? Field(c, "type") : nullptr;
                const std::string type = typeField ? typeField->get<std::string>() : "";
                auto comp = e.registry().Create(type);
                if (!comp) {
                    if (errors)
                        errors->push_back("object '" + raw->Path() + "': unknown component type '" +
                                          type + "'");
                    // Only this component is left out; the object and its other components are
                    // still built.
                    continue;
                }
                comp->gameObject_ = raw;
                if (const json* enabled = Field(c, "enabled"); enabled && enabled->is_boolean())
                    comp->enabled_ = enabled->get<bool>();
                // The fields wait because they may name objects that are not built yet. The
                // pointer stays valid after the move below, since only ownership changes hands.
                pending.push_back({comp.get(), &c});
                raw->components_.push_back(std::move(comp));
            }
        }
        if (const json* children = Field(n, "children"))
            for (const json& ch : *children) Build(e, scene, raw, ch, pending, errors);
        return raw;
    }

    static void Activate(GameObject* o, bool parentActive) { o->RefreshActive(parentActive); }
    static void SetScene(GameObject* o, Scene* s) { o->SetSceneRecursive(s); }
    static std::vector<std::unique_ptr<GameObject>>& Roots(Scene& s) { return s.roots_; }
    static std::vector<std::unique_ptr<GameObject>>& Children(GameObject& o) { return o.children_; }
    // The raw setters write one member and do nothing else. Whoever changes the parent here must
    // also put the owning pointer into that parent's child list.
    static void SetParentRaw(GameObject& o, GameObject* p) { o.parent_ = p; }
    static void SetActiveSelfRaw(GameObject& o, bool a) { o.activeSelf_ = a; }
    static void SetEnabledRaw(Component& c, bool e) { c.enabled_ = e; }
    static void AttachRaw(GameObject& o, std::unique_ptr<Component> c) {
        c->gameObject_ = &o;
        o.components_.push_back(std::move(c));
    }
};

namespace {

// Turns references into paths and back. A path with a leading "/" starts at the scene's roots, any
// other at the holder; without a holder, relative paths find nothing.
class SceneResolver : public RefResolver {
public:
    SceneResolver(Scene& scene, GameObject* holder) : scene_(scene), holder_(holder) {}
    void Write(json& out, Object* target) override { out = PathOf(target); }
    // JSON null is a valid empty reference and gives no error. The result is the GameObject even
    // when a component was written, because a path names only the object.
    Object* Read(const json& in, std::string& error) override {
        if (in.is_null()) return nullptr;
        if (!in.is_string()) {
            error = "a reference must be an object path, found " + in.dump();
            return nullptr;
        }
        std::string path = in;
        GameObject* o = nullptr;
        if (!path.empty() && path[0] == '/')
            o = scene_.Find(path);
        else if (holder_)
            o = holder_->Find(path);
        if (!o) error = "names no object '" + path + "'";
        return o;
    }
    // Always absolute, so a reference that was read as "../Canvas" is written back from the root.
    static json PathOf(Object* target) {
        if (!target) return nullptr;
        if (auto go = dynamic_cast<GameObject*>(target)) return "/" + go->Path();
        if (auto c = dynamic_cast<Component*>(target)) return "/" + c->gameObject()->Path();
        return nullptr;
    }

private:
    Scene& scene_;
    GameObject* holder_;
};

// Carries references through a clone's temporary JSON as numbers. Write appends the target and
// stores its index: the first reference becomes 0, the next 1, and so on across all components.
// Read needs the same resolver, because the numbers mean something only in its own list.
class CloneResolver : public RefResolver {
public:
    explicit CloneResolver(const std::unordered_map<Object*, Object*>& map) : map_(map) {}
    void Write(json& out, Object* target) override {
        if (!target) {
            out = nullptr;
            return;
        }
        targets_.push_back(target);
        out = targets_.size() - 1;
    }
    Object* Read(const json& in, std::string&) override {
        // An empty reference was written as null, so it comes back as null.
        if (!in.is_number_unsigned()) return nullptr;
        Object* t = targets_.at(in.get<size_t>());
        auto it = map_.find(t);
        // A target inside the copied tree becomes its copy; one outside it, with no entry in the
        // map, stays shared with the original.
        return it == map_.end() ? t : it->second;
    }

private:
    const std::unordered_map<Object*, Object*>& map_;
    std::vector<Object*> targets_;
};

// Serialize asks the archive for the fields it knows, so the keys left unvisited are those the
// component does not have. "type" and "enabled" are exempt because Build has already read them.
void ReadComponent(Component& c, const json& fields, RefResolver& resolver,
                   std::vector<std::string>* errors, bool reportUnknown) {
    auto context = [&c] {
        return "object '" + c.gameObject()->Path() + "' component " + c.TypeName();
    };
    Archive a(fields, resolver, context, errors);
    c.Serialize(a);
    if (reportUnknown && errors)
        for (auto& k : a.UnvisitedKeys())
            if (k != "type" && k != "enabled")
                errors->push_back(context() + ": unknown field '" + k + "'");
}

}  // namespace

// Runs two passes over one `pending` list shared by all roots, so a field in the first root can
// refer to an object in the last.
void BuildSceneObjects(Engine& engine, Scene& scene, const json& data,
                       std::vector<std::string>* errors) {
    std::vector<SceneBuilder::Pending> pending;
    if (data.contains("objects"))
        for (const json& n : data["objects"])
            SceneBuilder::Build(engine, scene, nullptr, n, pending, errors);
    for (auto& p : pending) {
        // One resolver per component, because relative paths start at the object that holds it.
        SceneResolver resolver(scene, p.component->gameObject());
        ReadComponent(*p.component, *p.fields, resolver, errors, true);
    }
}

// Copies the tree while it is detached, fills in the fields, attaches the copy, places it and only
// then activates it.
GameObject* CloneObject(Engine& engine, GameObject& original, GameObject* parent,
                        const Vec3* position, const Quat* rotation) {
    std::unordered_map<Object*, Object*> map;
    std::vector<std::pair<Component*, Component*>> pairs;
    // A std::function, because the lambda has to call itself for the children. It records every
    // object and component copied in `map`, and the component pairs in `pairs`.
    std::function<std::unique_ptr<GameObject>(GameObject&)> copy = [&](GameObject& src) {
        auto dst = SceneBuilder::NewObject(engine, src.name);
        dst->tag = src.tag;
        dst->layer = src.layer;
        SceneBuilder::SetActiveSelfRaw(*dst, src.activeSelf());
        dst->localPosition = src.localPosition;
        dst->localRotation = src.localRotation;
        dst->localScale = src.localScale;
        map[&src] = dst.get();
        for (auto& c : src.components()) {
            auto nc = engine.registry().Create(c->TypeName());
            if (!nc) {
                LogError("cannot copy component ", c->TypeName(), " of '", src.Path(),
                         "': type not registered");
                // A component that cannot be created is skipped, and the rest of the object is
                // still copied.
                continue;
            }
            SceneBuilder::SetEnabledRaw(*nc, c->enabled());
            map[c.get()] = nc.get();
            pairs.emplace_back(c.get(), nc.get());
            SceneBuilder::AttachRaw(*dst, std::move(nc));
        }
        for (auto& ch : src.children()) {
            auto child = copy(*ch);
            SceneBuilder::SetParentRaw(*child, dst.get());
            SceneBuilder::Children(*dst).push_back(std::move(child));
        }
        return dst;
    };
    std::unique_ptr<GameObject> root = copy(original);
    CloneResolver resolver(map);
    // Starts only when the map is complete, so a reference to a sibling copied later still finds
    // its copy.
    for (auto& [src, dst] : pairs) {
        json fields;
        Archive w(&fields, resolver);
        src->Serialize(w);
        std::vector<std::string> errors;
        // The JSON was written just above by the source's own Serialize, so unknown keys are not
        // reported.
        ReadComponent(*dst, fields, resolver, &errors, false);
        for (auto& e : errors) LogError("clone: ", e);
    }
    GameObject* raw = root.get();
    // A clone without a parent goes to the active scene, even when the original is among the kept
    // objects. That scene must exist in this case.
    Scene* scene = parent ? parent->scene() : engine.activeScene();
    SceneBuilder::SetParentRaw(*raw, parent);
    SceneBuilder::SetScene(raw, scene);
    if (parent)
        SceneBuilder::Children(*parent).push_back(std::move(root));
    else
        SceneBuilder::Roots(*scene).push_back(std::move(root));
    // Set after the parent link and before activation, so handlers that activation runs find the
    // clone already in its place.
    if (position) raw->SetPosition(*position);
    if (rotation) raw->SetRotation(*rotation);
    SceneBuilder::Activate(raw, parent ? parent->activeInHierarchy() : true);
    return raw;
}

// Writes the node form that Build reads. Values Build would assume anyway are left out: active, an
// empty tag, layer 0 and enabled components.
json DumpObject(const GameObject& o) {
    json n;
    n["name"] = o.name;
    if (!o.activeSelf()) n["active"] = false;
    if (!o.tag.empty()) n["tag"] = o.tag;
    if (o.layer) n["layer"] = Layers::LayerToName(o.layer);
    n["position"] = {o.localPosition.x, o.localPosition.y, o.localPosition.z};
    Vec3 e = o.localRotation.EulerAngles();
    n["rotation"] = {e.x, e.y, e.z};
    n["scale"] = {o.localScale.x, o.localScale.y, o.localScale.z};
    for (auto& c : o.components()) {
        json f;
        // The cast only satisfies the resolver's holder type. Writing uses just the target's path,
        // so the object is not changed through it.
        SceneResolver resolver(*o.scene(), const_cast<GameObject*>(&o));
        Archive a(&f, resolver);
        c->Serialize(a);
        // Set after Serialize, so the type name stands even if the component wrote a field called
        // "type".
        f["type"] = c->TypeName();
        if (!c->enabled()) f["enabled"] = false;
        n["components"].push_back(std::move(f));
    }
    for (auto& ch : o.children()) n["children"].push_back(DumpObject(*ch));
    return n;
}

json DumpScene(const Scene& scene) {
    json out;
    out["name"] = scene.name;
    // Set explicitly so that an empty scene gives an empty list, which LoadSceneData accepts, and
    // not null, which it rejects.
    out["objects"] = json::array();
    for (auto& r : scene.roots()) out["objects"].push_back(DumpObject(*r));
    return out;
}

}  // namespace hr
