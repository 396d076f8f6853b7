/*
 * Fills one wheel piece's background, icon and amount from the controller's PiecesOfWheel entry at
 * the same index. SetValues needs GameController::ins() and its pieces to be in place first. It
 * also writes back: the category's icon replaces rewardIcon in the shared data, which the
 * pointer's header reads later.
 */
#include "rewards/wheel_piece_object.hpp"

#include "platform/log.hpp"

namespace hr::FortuneWheel {

void PieceObject::Serialize(Archive& a) {
    a("backgroundImage", backgroundImage);
    a("rewardIcon", rewardIcon);
    a("rewardAmount", rewardAmount);
    a("rewardCategory", rewardCategory);
    a("index", index);
}

void PieceObject::SetValues(int i) {
    index = i;
    GameController* wheel = GameController::ins();
    if (!wheel || i < 0 || size_t(i) >= wheel->PiecesOfWheel.size()) {
        LogWarning("Wheel piece ", i, " has no data");
        return;
    }
    PieceFeatures& piece = wheel->PiecesOfWheel[size_t(i)];
    if (Image* bg = backgroundImage.Get()) {
        if (wheel->useCustomBackgrounds) {
            bg->color = {1, 1, 1, 1};
            // A piece past the end of this list keeps the sprite it had, but its tint is already
            // white by then.
            if (size_t(i) < wheel->CustomBackgrounds.size())
                bg->sprite = wheel->CustomBackgrounds[size_t(i)];
        } else {
            bg->color = piece.backgroundColor;
            bg->sprite = piece.backgroundSprite;
        }
    }
    rewardCategory = piece.rewardCategory;
    if (Text* t = rewardAmount.Get()) t->text = std::to_string(piece.rewardAmount);
    // Every matching entry in turn, so the last one wins.
    for (const CategoryIcons& c : wheel->categoryIcons)
        if (c.category == piece.rewardCategory) {
            if (Image* icon = rewardIcon.Get()) icon->sprite = c.rewardIcon;
            piece.rewardIcon = c.rewardIcon;
        }
}

}  // namespace hr::FortuneWheel
