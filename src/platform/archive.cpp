/*
 * Carries each field between a component and a JSON node, or into a state hasher. Every overload
 * branches the same way: hash, write to the node, or look the name up with Find and check its
 * kind. When reading, an absent field or one of the wrong kind leaves the variable as it was, and
 * the wrong kind also reports an error. Lists run through a child archive per entry, which handles
 * its entry as a single field.
 */
#include "platform/archive.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/state_hasher.hpp"

namespace hr {

using json = nlohmann::json;

// Only the node's address is kept, so the node must outlive the archive. `context` is not called
// until an error needs its text.
Archive::Archive(const json& node, RefResolver& resolver, std::function<std::string()> context,
                 std::vector<std::string>* errors)
    : mode_(Mode::Read),
      in_(&node),
      resolver_(&resolver),
      context_(std::move(context)),
      errors_(errors) {}

Archive::Archive(json* node, RefResolver& resolver)
    : mode_(Mode::Write), out_(node), resolver_(&resolver) {
    // A node that is already an object keeps its other keys; anything else is replaced by an empty
    // object.
    if (!out_->is_object()) *out_ = json::object();
}

// Hashing counts as writing but leaves `out_` null, so each writing path must test `hasher_`
// before it touches the node.
Archive::Archive(StateHasher& hasher, RefResolver& resolver)
    : mode_(Mode::Write), resolver_(&resolver), hasher_(&hasher) {}

// In a list entry the name is ignored, because `in_` is already the value itself.
bool Archive::Find(const char* name, const json*& out) {
    if (list_) {
        out = in_;
        return true;
    }
    if (visited_.empty()) visited_.reserve(16);  // a component's fields, in one allocation
    // Noted before the lookup, so UnvisitedKeys knows the names the component asked for.
    visited_.emplace_back(name);
    if (!in_->is_object()) return false;
    auto it = in_->find(name);
    if (it == in_->end()) return false;
    out = &*it;
    return true;
}

// Climbs through the parent archives, so nested lists name each level. A bad third entry of
// "waves" ends up as "... field 'waves' entry 2: field 'v': expected ...", counting from 0.
std::string Archive::Context() const {
    if (list_)
        return list_->Context() + " field '" + listName_ + "' entry " + std::to_string(entry_) +
               ":";
    return context_ ? context_() : std::string();
}

void Archive::Error(const char* name, const std::string& what) {
    if (errors_) errors_->push_back(Context() + " field '" + name + "': " + what);
}

namespace {
// May have filled part of `out` when it returns false, so callers use the floats only on true.
bool ReadFloats(const json& j, float* out, size_t n) {
    if (!j.is_array() || j.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (!j[i].is_number()) return false;
        out[i] = j[i].get<float>();
    }
    return true;
}
}  // namespace

void Archive::operator()(const char* name, int& v) {
    if (!IsReading()) {
        if (hasher_) {
            hasher_->Text(name);
            hasher_->Value(v);
            return;
        }
        (*out_)[name] = v;
        return;
    }
    const json* j;
    if (!Find(name, j)) return;
    // A float without a fraction is accepted: 3.0 reads as 3, while 3.5 is an error.
    if (j->is_number_integer())
        v = j->get<int>();
    else if (j->is_number_float() && j->get<double>() == double(int(j->get<double>())))
        v = int(j->get<double>());
    else
        Error(name, "expected a whole number, found " + j->dump());
}

void Archive::operator()(const char* name, float& v) {
    if (!IsReading()) {
        if (hasher_) {
            hasher_->Text(name);
            hasher_->Value(v);
            return;
        }
        (*out_)[name] = v;
        return;
    }
    const json* j;
    if (!Find(name, j)) return;
    if (j->is_number())
        v = j->get<float>();
    else
        Error(name, "expected a number, found " + j->dump());
}

void Archive::operator()(const char* name, bool& v) {
    if (!IsReading()) {
        if (hasher_) {
            hasher_->Text(name);
            hasher_->Value(v);
            return;
        }
        (*out_)[name] = v;
        return;
    }
    const json* j;
    if (!Find(name, j)) return;
    if (j->is_boolean())
        v = j->get<bool>();
    else
        Error(name, "expected true or false, found " + j->dump());
}

void Archive::operator()(const char* name, std::string& v) {
    if (!IsReading()) {
        if (hasher_) {
            hasher_->Text(name);
            hasher_->Text(v);
            return;
        }
        (*out_)[name] = v;
        return;
    }
    const json* j;
    if (!Find(name, j)) return;
    if (j->is_string())
        v = j->get<std::string>();
    else
        Error(name, "expected a text, found " + j->dump());
}

void Archive::operator()(const char* name, Vec2& v) {
    if (!IsReading()) {
        if (hasher_) {
            hasher_->Text(name);
            hasher_->Value(v);
            return;
        }
        (*out_)[name] = {v.x, v.y};
        return;
    }
    const json* j;
    if (!Find(name, j)) return;
    float f[2];
    if (ReadFloats(*j, f, 2))
        v = {f[0], f[1]};
    else
        Error(name, "expected [x, y], found " + j->dump());
}

void Archive::operator()(const char* name, Vec3& v) {
    if (!IsReading()) {
        if (hasher_) {
            hasher_->Text(name);
            hasher_->Value(v);
            return;
        }
        (*out_)[name] = {v.x, v.y, v.z};
        return;
    }
    const json* j;
    if (!Find(name, j)) return;
    float f[3];
    if (ReadFloats(*j, f, 3))
        v = {f[0], f[1], f[2]};
    else
        Error(name, "expected [x, y, z], found " + j->dump());
}

void Archive::operator()(const char* name, Color& v) {
    if (!IsReading()) {
        if (hasher_) {
            hasher_->Text(name);
            hasher_->Value(v);
            return;
        }
        (*out_)[name] = {v.r, v.g, v.b, v.a};
        return;
    }
    const json* j;
    if (!Find(name, j)) return;
    // Four numbers are tried first, then three with full alpha: [1, 0, 0] reads as (1, 0, 0, 1).
    float f[4];
    if (ReadFloats(*j, f, 4))
        v = {f[0], f[1], f[2], f[3]};
    else if (ReadFloats(*j, f, 3))
        v = {f[0], f[1], f[2], 1};
    else
        Error(name, "expected [r, g, b, a], found " + j->dump());
}

// The resolver's JSON is made even when hashing. A reference it does not write as a string is
// hashed as an empty text.
void Archive::WriteRef(const char* name, Object* target) {
    json out;
    resolver_->Write(out, target);
    if (hasher_) {
        hasher_->Text(name);
        hasher_->Text(out.is_string() ? out.get_ref<const std::string&>() : std::string());
        return;
    }
    (*out_)[name] = std::move(out);
}

// False means only that the field is absent. A null reference returns true with a null `out`, and
// `error` then tells an intended null from a dangling one.
bool Archive::ReadRef(const char* name, Object*& out, std::string& error) {
    const json* j;
    if (!Find(name, j)) return false;
    out = resolver_->Read(*j, error);
    return true;
}

// Starts from an empty array, so EndWriteElement appends to this list and not to an earlier value
// under the same name.
void Archive::BeginWriteList(const char* name) {
    if (hasher_) {
        hasher_->Text(name);
        return;
    }
    (*out_)[name] = json::array();
}

// On false the caller returns before resizing, so a missing or malformed list keeps its present
// entries.
bool Archive::BeginReadList(const char* name, size_t& n) {
    const json* j;
    if (!Find(name, j)) return false;
    if (!j->is_array()) {
        Error(name, "expected a list, found " + j->dump());
        return false;
    }
    n = j->size();
    return true;
}

// Reading, the child points back to this archive and to `name` for its error texts, so it must not
// outlive either.
Archive Archive::ElementArchive(const char* name, size_t i) {
    if (hasher_) return Archive(*hasher_, *resolver_);  // each element after the one before
    if (IsReading()) {
        // Found by BeginReadList; an entry of a list of lists is itself the list.
        const json& list = list_ ? *in_ : in_->at(name);
        // No context function is needed: Context goes through `list_` once that is set.
        Archive a(list[i], *resolver_, nullptr, errors_);
        a.list_ = this;
        a.listName_ = name;
        a.entry_ = i;
        return a;
    }
    // The child's `out_` is a raw pointer, so `scratch_` shares ownership to keep the node alive
    // after this function returns.
    auto holder = std::make_shared<json>(json::object());
    Archive a(holder.get(), *resolver_);
    a.scratch_ = holder;
    return a;
}

// Unwraps the entry: an element node {"v": 3} adds 3 to the list. An inner list is built under "v"
// the same way, so [[1, 2], [3]] comes out nested. A hasher has already taken the value, leaving
// nothing to append.
void Archive::EndWriteElement(const char* name, Archive& element) {
    if (hasher_) return;
    (*out_)[name].push_back((*element.out_)[ItemKey()]);
}

// Meaningful only after the component has read its fields; before that every key counts as
// unvisited. Empty for a writing or hashing archive, which has no input node.
std::vector<std::string> Archive::UnvisitedKeys() const {
    std::vector<std::string> out;
    if (!in_ || !in_->is_object()) return out;
    for (auto& [k, v] : in_->items())
        if (std::find(visited_.begin(), visited_.end(), k) == visited_.end()) out.push_back(k);
    return out;
}

}  // namespace hr
