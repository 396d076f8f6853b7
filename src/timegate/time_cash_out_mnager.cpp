#include "timegate/time_cash_out_mnager.hpp"

#include "platform/platform.hpp"

namespace hr {

void TimeCashOutMnager::Awake() {
    instance = this;
}

void TimeCashOutMnager::rewardClicked() {
    LogInfo("==> Claim Button Clicked");
    engine().Note("timed wait", "asked for");
}

}  // namespace hr
