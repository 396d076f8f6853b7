#include "level/fire_budget_text.hpp"

#include <algorithm>
#include <cmath>

#include "level/progress_bar.hpp"
#include "platform/platform.hpp"

namespace hr {

void FireBudgetText::Serialize(Archive& a) {
    a("_bar", _bar);
    a("_text", _text);
    a("_prefix", _prefix);
}

void FireBudgetText::Update() {
    Text* text = _text.Get();
    ProgressBar* bar = _bar.Get();
    if (!text || !bar || !bar->_filledImage.Get()) return;
    // A tournament run hides the bar (its fill and its picture); its label goes with it.
    Image* fillImage = bar->_filledImage.Get();
    if (!fillImage->gameObject()->activeSelf()) {
        text->text.clear();
        return;
    }
    // Rounded up: "0%" only once the budget is gone.
    float fill = std::clamp(bar->_filledImage.Get()->fillAmount, 0.0f, 1.0f);
    int percent = int(std::ceil(fill * 100 - 1e-3f));
    text->text = _prefix + std::to_string(percent) + "%";
}

}  // namespace hr
