#pragma once
// One description of a component's serialised fields serves the scene loader, cloning, the
// scene dump and a replay's state hash (an archive that feeds a StateHasher, no JSON made). A
// component lists its fields in Serialize(Archive&); the archive reads them from or writes them to
// a JSON node. References to objects and components go through a resolver: scene files name them by
// path, clones by the object they pointed at (remapped inside the copy).
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/math.hpp"
#include "platform/object.hpp"

namespace hr {

class GameObject;
class StateHasher;

class RefResolver {
public:
    virtual ~RefResolver() = default;
    virtual void Write(nlohmann::json& out, Object* target) = 0;
    // Null when the node names nothing (null) or names something that does not exist; then
    // `error` says why (empty for an intended null).
    virtual Object* Read(const nlohmann::json& in, std::string& error) = 0;
};

namespace detail {
// Defined in component.hpp, where GameObject is complete: turns a resolved object into the
// referenced type (the component of type T on an object, or the object itself).
template <class T>
T* ResolveAs(Object* o);
template <class T>
Object* RefTarget(T* p);
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {};
}  // namespace detail

class Archive {
public:
    enum class Mode { Read, Write };
    // Reads the fields from `node`; each problem goes into `errors` after the text `context`
    // gives (made only for an error: it names the object, a walk up its parents).
    Archive(const nlohmann::json& node, RefResolver& resolver, std::function<std::string()> context,
            std::vector<std::string>* errors);
    // Writes the fields into `*node`.
    Archive(nlohmann::json* node, RefResolver& resolver);
    // Writes every field's name and value into `hasher`; references as the resolver names them.
    Archive(StateHasher& hasher, RefResolver& resolver);

    bool IsReading() const { return mode_ == Mode::Read; }

    void operator()(const char* name, int& v);
    void operator()(const char* name, float& v);
    void operator()(const char* name, bool& v);
    void operator()(const char* name, std::string& v);
    void operator()(const char* name, Vec2& v);
    void operator()(const char* name, Vec3& v);
    void operator()(const char* name, Color& v);

    template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
    void operator()(const char* name, E& v) {
        int i = int(v);
        (*this)(name, i);
        v = E(i);
    }

    template <class T>
    void operator()(const char* name, Ref<T>& ref) {
        if (!IsReading()) {
            WriteRef(name, detail::RefTarget<T>(ref.Get()));
            return;
        }
        std::string error;
        Object* o = nullptr;
        if (!ReadRef(name, o, error)) return;  // absent: keep what the constructor set
        T* t = o ? detail::ResolveAs<T>(o) : nullptr;
        if (o && !t) error = "names an object without the expected component";
        if (!error.empty()) Error(name, error);
        ref.Reset(t);
    }

    template <class T>
    void operator()(const char* name, std::vector<T>& list) {
        if (!IsReading()) {
            BeginWriteList(name);
            for (size_t i = 0; i < list.size(); ++i) {
                Archive element = ElementArchive(name, i);
                element(ItemKey(), list[i]);
                EndWriteElement(name, element);
            }
            return;
        }
        size_t n = 0;
        if (!BeginReadList(name, n)) return;
        list.assign(n, T{});
        for (size_t i = 0; i < n; ++i) {
            Archive element = ElementArchive(name, i);
            element(ItemKey(), list[i]);
            // A dangling entry in a list of references is left out rather than kept as null.
        }
        if constexpr (detail::IsRef<T>::value) std::erase_if(list, [](const T& r) { return !r; });
    }

    // Reading: names present in the node that no field asked for (misspelt fields in data).
    std::vector<std::string> UnvisitedKeys() const;

private:
    bool Find(const char* name, const nlohmann::json*& out);
    void Error(const char* name, const std::string& what);
    void WriteRef(const char* name, Object* target);
    bool ReadRef(const char* name, Object*& out, std::string& error);
    void BeginWriteList(const char* name);
    bool BeginReadList(const char* name, size_t& n);
    Archive ElementArchive(const char* name, size_t i);
    void EndWriteElement(const char* name, Archive& element);
    static const char* ItemKey() { return "v"; }
    std::string Context() const;

    Mode mode_;
    const nlohmann::json* in_ = nullptr;  // reading: the fields, or one entry of a list
    nlohmann::json* out_ = nullptr;       // writing
    RefResolver* resolver_;
    std::function<std::string()> context_;
    std::vector<std::string>* errors_ = nullptr;
    std::vector<std::string> visited_;
    // Reading an entry of a list: `in_` is the entry itself, the value of its one field.
    const Archive* list_ = nullptr;
    const char* listName_ = nullptr;
    size_t entry_ = 0;
    std::shared_ptr<nlohmann::json> scratch_;  // element node of a list being written
    StateHasher* hasher_ = nullptr;            // hashing: the fields go here, no node
};

}  // namespace hr
