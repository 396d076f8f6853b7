#pragma once
// The timed wait after the day's withdraw allowance is used up, begun: the entry point the
// withdrawal calls. Keeping the wait across runs and counting it down against network time are
// still to be built; for now the request is logged.
#include "platform/component.hpp"

namespace hr {

class TimeCashOutMnager : public Component {
    HR_COMPONENT(TimeCashOutMnager)
public:
    static inline Ref<TimeCashOutMnager> instance;

    void Awake() override;
    void rewardClicked();
};

}  // namespace hr
