#pragma once
// The bot player, and its aiming for whoever needs to know where to drag (the page's probe).
#include <optional>

#include "app/drivers.hpp"
#include "platform/math.hpp"
#include "platform/object.hpp"

namespace hr {

class BadUnitMover;
class Engine;
class GameObject;

// The bot player: plays with the same pointer events a finger would. It presses play, holds a
// finger down and drags so that the aim target sits on the worst fire or on an arsonist, and
// presses next or restart when a level ends, level after level. When the game asks for a name it
// types one and confirms, and it closes the panels that open over the game.
class BotDriver : public InputDriver {
public:
    void BeforeFrame(Engine& engine) override;
    bool ClosesAdverts() const override { return true; }
    // Lifts the finger that aims, for a driver that takes over the controls.
    void LetGo(Engine& engine) { Release(engine); }
    // The name form gets a name; a panel of the account that covers the game is closed. True
    // when a control was pressed.
    bool AnswerAccountPanels(Engine& engine);

private:
    std::optional<Vec3> ChooseGoal(Engine& engine);
    void Press(Engine& engine, Vec2 at);
    void Release(Engine& engine);
    bool TapButton(Engine& engine, const char* name);

    bool down_ = false;
    Vec2 finger_;
    int cooldown_ = 0;  // frames to wait after a tap on a control
    int reading_ = 0;   // frames spent looking at a result card
    int decideIn_ = 0;  // frames until the next choice of goal
    std::optional<Vec3> goal_;
    int sceneLoads_ = -1;
    int nameAttempts_ = 0;
    int nameWait_ = 0;  // frames until a name still not accepted is tried again
    Ref<GameObject> inputArea_;
    Ref<class Building> fighting_;
};

// The height of the aiming surface, where the stream flies level.
float AimHeight(Engine& engine);
// A point on the aiming surface over the burning building nearest the pump that the stream
// reaches first (no nearer building or passer-by in the way); none when no such fire burns.
std::optional<Vec3> NearestFireAim(Engine& engine);
// The arsonist nearest the pump still on his feet, and the point on the aiming surface over him;
// none when none is.
BadUnitMover* NearestArsonist(Engine& engine);
std::optional<Vec3> NearestArsonistAim(Engine& engine);
// A point on the aiming surface over the fire that has burnt the most, once it is far enough
// gone to come before the arsonists (as the bot plays); none otherwise or with no clear shot.
std::optional<Vec3> UrgentFireAim(Engine& engine);
// The move of the aiming finger, in screen pixels, that brings the aim target onto `goal`; none
// while no aim is shown. The aim follows the finger's drag, not where it is.
std::optional<Vec2> AimDrag(Engine& engine, Vec3 goal);

}  // namespace hr
