/*
 * Compares the header's icon with each tab's icon every frame and recolours the tabs to match.
 * Start has to store the scene's colours first, since Update overwrites the tabs' colours and
 * derives every shade from the stored ones.
 */
#include "rewards/prize_tabs.hpp"

#include "platform/platform.hpp"

namespace hr::FortuneWheel {

void PrizeTabs::Serialize(Archive& a) {
    a("_header", _header);
    a("_sprites", _sprites);
    a("_tabs", _tabs);
}

void PrizeTabs::Start() {
    colours_.clear();
    for (const Ref<Image>& tab : _tabs) colours_.push_back(tab ? tab->color : Color{});
}

void PrizeTabs::Update() {
    const Image* header = _header.Get();
    chosen_ = -1;
    // A missing header or an empty sprite leaves -1, which turns every tab pale.
    for (size_t i = 0; i < _tabs.size() && i < _sprites.size(); ++i)
        if (header && !header->sprite.empty() && header->sprite == _sprites[i]) chosen_ = int(i);
    for (size_t i = 0; i < _tabs.size() && i < colours_.size(); ++i) {
        Image* tab = _tabs[i].Get();
        if (!tab) continue;
        const bool on = int(i) == chosen_;
        const Color own = colours_[i];
        tab->color = on ? own : Color{own.r, own.g, own.b, 0.22f};
        if (Text* label = tab->gameObject()->GetComponentInChildren<Text>())
            label->color =
                on ? Color{1, 1, 1, 1} : Color{own.r * 0.8f, own.g * 0.8f, own.b * 0.8f, 1};
    }
}

}  // namespace hr::FortuneWheel
