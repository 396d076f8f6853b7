/*
 * Runs the factory registered under the type name; an unknown name gives null.
 */
#include "platform/component_registry.hpp"

namespace hr {

std::unique_ptr<Component> ComponentRegistry::Create(const std::string& type) const {
    auto it = factories_.find(type);
    return it == factories_.end() ? nullptr : it->second();
}

}  // namespace hr
