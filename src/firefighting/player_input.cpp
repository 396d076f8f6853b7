/*
 * Turns touches into movement of the aim target. PlayerInput follows the pointer that has been
 * down longest and raises Started, OccurredInput with a per-frame delta, and Finished. StartWindow
 * holds the game paused until the first Started. TargetMover adds the deltas to the target's
 * screen position, keeps it within the rectangle PlayerInput worked out in its Start, and casts a
 * ray to find the matching ground point.
 */
#include "firefighting/player_input.hpp"

#include <algorithm>

#include "platform/physics.hpp"
#include "platform/platform.hpp"

namespace hr {

// ---- PlayerInput ----------------------------------------------------------------------------

void PlayerInput::Serialize(Archive& a) {
    a("_camera", _camera);
    a("_min", _min);
    a("_max", _max);
}

void PlayerInput::Awake() {
    _eventDatas.clear();
}

void PlayerInput::Start() {
    Camera* cam = _camera.Get() ? _camera.Get() : Camera::main();
    int w = cam ? cam->pixelWidth() : engine().screenWidth();
    int h = cam ? cam->pixelHeight() : engine().screenHeight();
    // Halves by integer division, then to float: the markers are offsets from the screen centre.
    float hw = float(w / 2), hh = float(h / 2);
    // On a 540 by 960 view the centre is (270, 480), so a marker at (-200, 300) gives (70, 780).
    if (_min) _minPosition = {_min->localPosition.x + hw, _min->localPosition.y + hh};
    if (_max) _maxPosition = {_max->localPosition.x + hw, _max->localPosition.y + hh};
}

void PlayerInput::OnPointerDown(const PointerEventPtr& eventData) {
    _eventDatas.push_back(eventData);
    // A further finger only waits in line: the drag keeps its leader and its last position.
    if (_eventDatas.size() > 1) return;
    _lastPosition = eventData->position;
    Started.Raise();
}

void PlayerInput::OnPointerUp(const PointerEventPtr& eventData) {
    // Checked before the erase, while the leader is still known. With the leader at x 100 and the
    // next finger at 300, keeping the old position would make the next delta 200.
    if (!_eventDatas.empty() && _eventDatas.front() == eventData && _eventDatas.size() >= 2)
        _lastPosition = _eventDatas[1]->position;  // the next finger takes over without a jump
    auto it = std::find(_eventDatas.begin(), _eventDatas.end(), eventData);
    if (it != _eventDatas.end()) _eventDatas.erase(it);
    if (_eventDatas.empty()) Finished.Raise();
}

void PlayerInput::Update() {
    if (!_eventDatas.empty()) Calculate();
}

void PlayerInput::Calculate() {
    Vec2 p = _eventDatas.front()->position;
    float dx = p.x - _lastPosition.x, dy = p.y - _lastPosition.y;
    _lastPosition = p;
    OccurredInput.Raise(dx, dy);
}

void PlayerInput::OnDisable() {
    // Held pointers are forgotten without raising Finished, so listeners get no end for that drag.
    _eventDatas.clear();
}

// ---- StartWindow ----------------------------------------------------------------------------

void StartWindow::Serialize(Archive& a) {
    a("_playerInput", _playerInput);
}

void StartWindow::Awake() {
    engine().SetTimeScale(0);
}

void StartWindow::OnEnable() {
    if (PlayerInput* in = _playerInput.Get())
        _subscription = in->Started.Subscribe([this] { CloseWindow(); });
}

void StartWindow::OnDisable() {
    _subscription.Reset();
}

void StartWindow::CloseWindow() {
    gameObject()->SetActive(false);
    engine().SetTimeScale(1);
}

// ---- TargetMover ----------------------------------------------------------------------------

void TargetMover::Serialize(Archive& a) {
    a("_input", _input);
    a("_camera", _camera);
    a("_scalingX", _scalingX);
    a("_scalingY", _scalingY);
}

void TargetMover::Awake() {
    _groundLayer = Layers::GetMask("BackForMover");
}

void TargetMover::OnEnable() {
    PlayerInput* in = _input.Get();
    if (!in) {
        LogError("aim target '", gameObject()->Path(), "' has no input area");
        return;
    }
    _subscriptions.push_back(in->OccurredInput.Subscribe([this](float x, float y) { Move(x, y); }));
    _subscriptions.push_back(in->Started.Subscribe([this] { StartMove(); }));
    _subscriptions.push_back(in->Finished.Subscribe([this] { FinishMove(); }));
}

void TargetMover::OnDisable() {
    _subscriptions.clear();
}

void TargetMover::StartMove() {
    // _offset is where the target stood on screen at the touch, and _distance the scaled travel
    // since; their sum is the aimed point.
    _distance = {0, 0};
    if (Camera* cam = _camera.Get()) _offset = cam->WorldToScreenPoint(gameObject()->position());
}

void TargetMover::Move(float directionX, float directionY) {
    Camera* cam = _camera.Get();
    PlayerInput* in = _input.Get();
    if (!cam || !in) return;
    Vec2 min = in->MinPosition(), max = in->MaxPosition();
    float x = _distance.x + _scalingX * directionX;
    // Each axis is refused by itself, so the target slides along an edge: offset 300 with travel
    // 190 and a step of 20 would reach 510, past a limit of 500, so x stays 190 while y may still
    // change.
    if (_offset.x + x < min.x || _offset.x + x > max.x) x = _distance.x;
    float y = _distance.y + _scalingY * directionY;
    float screenY = _offset.y + y;
    if (screenY < min.y || screenY > max.y) {
        y = _distance.y;
        screenY = _offset.y + _distance.y;
    }
    RaycastHit hit;
    // Travel is committed only on a hit. A miss leaves both the position and _distance alone, so
    // the next delta starts from the last point that had ground under it.
    if (Physics::Raycast(cam->ScreenPointToRay({_offset.x + x, screenY}), 1000, _groundLayer,
                         hit)) {
        gameObject()->SetPosition(hit.point);
        _distance = {x, y};
    }
}

void TargetMover::FinishMove() {}

}  // namespace hr
