/*
 * Turns the passing of pins through the pointer's trigger into an animation flag and a header icon
 * and amount, found through the PieceObject on the pin's parent.
 */
#include "rewards/wheel_stopper.hpp"

#include "platform/ui.hpp"
#include "rewards/wheel_game_controller.hpp"
#include "rewards/wheel_piece_object.hpp"

namespace hr::FortuneWheel {

void Stopper::Start() {
    anim = GetComponent<Animator>();
}

void Stopper::OnTriggerEnter2D(Collider2D& other) {
    if (other.gameObject()->tag != kPinTag) return;
    if (Animator* a = anim.Get()) a->SetBool("isPlay", true);
    GameObject* owner = other.gameObject()->parent();
    PieceObject* piece = owner ? owner->GetComponent<PieceObject>() : nullptr;
    GameController* wheel = GameController::ins();
    // A negative index becomes a huge size_t and fails the same test as one past the end. The
    // animation is already on by then; just the header stays unchanged.
    if (!piece || !wheel || size_t(piece->index) >= wheel->PiecesOfWheel.size()) return;
    const PieceFeatures& data = wheel->PiecesOfWheel[size_t(piece->index)];
    if (Image* img = wheel->rewardImageHeader.Get()) img->sprite = data.rewardIcon;
    if (Text* t = wheel->rewardTextHeader.Get()) t->text = std::to_string(data.rewardAmount);
}

void Stopper::OnTriggerExit2D(Collider2D& other) {
    if (other.gameObject()->tag != kPinTag) return;
    if (Animator* a = anim.Get()) a->SetBool("isPlay", false);
}

}  // namespace hr::FortuneWheel
