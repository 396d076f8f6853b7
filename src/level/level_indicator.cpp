/*
 * Maps the loader's wrapping level index onto a count that keeps rising, stores that count when it
 * changes or is not stored yet, and writes it plus one into the label.
 */
#include "level/level_indicator.hpp"

#include <algorithm>
#include <limits>

#include "level/level_loader.hpp"
#include "platform/platform.hpp"

namespace hr {

void LevelIndicator::Serialize(Archive& a) {
    a("_text", _text);
    a("_prefix", _prefix);
}

int LevelIndicator::ProgressAfter(int progress, int currentLevel, int levelCount) {
    progress = std::max(progress, 0);  // a count no build wrote starts over
    if (levelCount <= 0 || currentLevel < 0 || currentLevel >= levelCount) return progress;
    // Steps forward from the count's place in the list to the current level; adding levelCount
    // keeps the remainder from going negative. With 30 levels, progress 29 and level 0 give (0 -
    // 29 + 30) % 30 = 1.
    int step = (currentLevel - progress % levelCount + levelCount) % levelCount;
    if (progress > std::numeric_limits<int>::max() - step) return progress;
    return progress + step;
}

void LevelIndicator::Update() {
    Text* text = _text.Get();
    LevelLoader* loader = LevelLoader::Instance.Get();
    if (!text || !loader) return;
    auto& prefs = engine().prefs();
    int stored = prefs.GetInt(ProgressKey, 0);
    int progress = ProgressAfter(stored, loader->currentLevel(), int(loader->levels().size()));
    if (progress != stored || !prefs.HasKey(ProgressKey)) prefs.SetInt(ProgressKey, progress);
    text->text = _prefix + std::to_string(progress + 1);
}

}  // namespace hr
