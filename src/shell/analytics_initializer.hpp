#pragma once
// Starts the analytics SDK once per run; its object is kept across scene loads.
#include "platform/component.hpp"

namespace hr {

class AnalyticsInitializer : public Component {
    HR_COMPONENT(AnalyticsInitializer)
public:
    // The first one created.
    static inline Ref<AnalyticsInitializer> Instance;
    void Awake() override;
};

}  // namespace hr
