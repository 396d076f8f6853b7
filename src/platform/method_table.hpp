#pragma once
// Operations a component lets user-interface controls call by name (Component::CallMethod),
// as one table instead of a chain of name comparisons.
#include <initializer_list>
#include <string_view>
#include <utility>

namespace hr {

template <class T>
using MethodEntry = std::pair<std::string_view, void (T::*)()>;

template <class T>
bool CallFromTable(T& self, std::string_view method, std::initializer_list<MethodEntry<T>> table) {
    for (const auto& [name, call] : table)
        if (name == method) {
            (self.*call)();
            return true;
        }
    return false;
}

}  // namespace hr
