#pragma once
// A listener handed to an outside SDK: its notifications come frames later, when the component
// that asked may be gone. The handle reads as null once its object is destroyed, so a late answer
// is dropped instead of reaching freed memory.
#include <memory>

#include "platform/object.hpp"

namespace hr {

template <class L>
class ListenerRef {
public:
    ListenerRef() = default;
    ListenerRef(std::nullptr_t) {}
    // `owner` is an engine object (a component) that implements the listener interface.
    template <class C>
    ListenerRef(C* owner)
        : token_(owner ? static_cast<const Object*>(owner)->Token() : nullptr), listener_(owner) {}

    L* Get() const { return token_ && token_->object ? listener_ : nullptr; }
    explicit operator bool() const { return Get() != nullptr; }

private:
    std::shared_ptr<ObjectToken> token_;
    L* listener_ = nullptr;
};

}  // namespace hr
