#pragma once
// Creates components by their type name, for scene data and clones.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/component.hpp"

namespace hr {

class ComponentRegistry {
public:
    using Factory = std::function<std::unique_ptr<Component>()>;
    template <class T>
    void Register() {
        factories_[T::kTypeName] = [] { return std::make_unique<T>(); };
    }
    std::unique_ptr<Component> Create(const std::string& type) const;
    bool Has(const std::string& type) const { return factories_.count(type) != 0; }

private:
    std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace hr
