/*
 * Writes the prefix and the loader's zero-based level index plus one into the label, leaving the
 * text alone while either is missing.
 */
#include "level/level_indicator.hpp"

#include "level/level_loader.hpp"
#include "platform/platform.hpp"

namespace hr {

void LevelIndicator::Serialize(Archive& a) {
    a("_text", _text);
    a("_prefix", _prefix);
}

void LevelIndicator::Update() {
    Text* text = _text.Get();
    LevelLoader* loader = LevelLoader::Instance.Get();
    if (!text || !loader) return;
    text->text = _prefix + std::to_string(loader->currentLevel() + 1);
}

}  // namespace hr
