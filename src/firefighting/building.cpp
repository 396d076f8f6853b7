/*
 * Runs a building's fire as a tug of war over one health number. SetFire starts a routine that
 * lowers health tick by tick, and AddHealth raises it until the start value ends the fire. Each
 * loss raises Damaged, whose first arrival makes the burnt materials fade in, and both directions
 * may float a text over the building. The random draws come from the engine's one generator, so
 * adding, dropping or reordering a draw changes the later ones. Two small components at the end
 * reveal a text by characters and remove an object after a delay.
 */
#include "firefighting/building.hpp"

#include "platform/physics.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "prefs/sounds.hpp"

namespace hr {

// ---- Building -----------------------------------------------------------------------------

void Building::Serialize(Archive& a) {
    a("_buildingEffects", _buildingEffects);
    a("_health", _health);
    a("_textSpawner", _textSpawner);
}

bool Building::CallMethod(std::string_view m) {
    if (m == "SetFire")
        SetFire();
    else if (m == "AddHealth")
        AddHealth();
    else
        return false;
    return true;
}

void Building::Awake() {
    _collider = GetComponent<Collider>();
    // Copied before any fire, because a fire overwrites _health; both the loss and the rescue are
    // measured from this copy.
    _startHealth = _health;
}

void Building::Start() {
    if (engine().random().Range(0, 100) >= 80) SetFire();
}

void Building::OnDisable() {
    _crackle.Stop();  // a hidden level is not heard
}

// The early return keeps a second call from setting health back to 0 and running a second damage
// routine beside the first. _isFired has to be true before the routine starts, since its loop ends
// when the flag is false.
void Building::SetFire() {
    if (_isFired) return;
    if (Collider* c = _collider.Get()) c->SetEnabled(true);
    if (BuildingEffects* e = _buildingEffects.Get()) e->PlayFireEffect();
    _isFired = true;
    if (engine().prefs().GetInt(keys::IsInTournament, 0) == 1) _isFireTournament = true;
    engine().Note("fire lit", gameObject()->name);
    Vec3 at = gameObject()->position();
    engine().audio().PlayAt(sounds::FireStart, at);
    _crackle.Start(engine().audio(), sounds::FireCrackle, Audio::VolumeAt(at));
    _damageRoutine = StartRoutine(FireDamageTimer());
}

// Health runs from 0 down to minus the start health. At 500, an unfought fire needs 500 ticks of
// 0.03 s, about 15 s, to reach -500.
Routine Building::FireDamageTimer() {
    _health = 0;
    while (_isFired) {
        TakeDamage();
        co_await WaitSeconds(0.03);
    }
}

void Building::TakeDamage() {
    _health -= 1;
    TrySpawnText("-1");
    Damaged.Raise();
    // Health drops by 1, so it cannot skip the exact value, and the sound plays on the tick that
    // lands there. Destroyed is raised on that tick and on each later one at or below it, so
    // listeners must accept repeats.
    if (_health == -_startHealth) engine().audio().Play(sounds::BuildingLost);
    if (_health <= -_startHealth) Destroyed.Raise();
}

void Building::AddHealth() {
    _health += 2;
    TrySpawnText("+1");
    if (_health < _startHealth) return;
    if (BuildingEffects* e = _buildingEffects.Get()) e->StopEffects();
    bool wasBurning = _isFired;
    _isFired = false;
    _crackle.Stop();
    // Clearing _isFired is not enough: if the building were lit again during the routine's 0.03 s
    // wait, the old loop would find the flag true and carry on beside the new one.
    StopRoutine(_damageRoutine);
    auto& prefs = engine().prefs();
    // Pays only when the fire was both lit and put out in tournament play; clearing the flag makes
    // one fire pay once.
    if (prefs.GetInt(keys::IsInTournament, 0) == 1 && _isFireTournament) {
        _isFireTournament = false;
        LogInfo("Fire put out in tournament play at ", gameObject()->name);
        prefs.SetInt(TournamentScore, prefs.GetInt(TournamentScore, 0) + 50);
    }
    if (wasBurning) {
        engine().Note("fire out", gameObject()->name);
        engine().audio().PlayAt(sounds::Steam, gameObject()->position());
    }
    FireStopped.Raise();
}

void Building::TrySpawnText(const std::string& value) {
    // The draw is made on each call, with or without a spawner. Roughly one call in ten shows a
    // text, so a floating count is of texts, not of hits.
    if (engine().random().Range(0, 100) <= 10)
        if (HealthTextSpawner* s = _textSpawner.Get()) s->Spawn(value);
}

// ---- BuildingEffects ------------------------------------------------------------------------

void BuildingEffects::Serialize(Archive& a) {
    a("_fireEffects", _fireEffects);
}

void BuildingEffects::PlayFireEffect() {
    for (auto& f : _fireEffects) {
        ParticleSystem* p = f.Get();
        if (!p) continue;
        p->Play();
        GameObject* o = p->gameObject();
        // A shrink still running from StopEffects would pull against the new growth, so it is
        // ended first.
        engine().tweens().Kill(o);
        o->localScale = {0.5f, 0.5f, 0.5f};
        engine().tweens().Scale(o, {2, 2, 2}, 20);
    }
}

void BuildingEffects::StopEffects() {
    for (auto& f : _fireEffects) {
        ParticleSystem* p = f.Get();
        if (!p) continue;
        GameObject* o = p->gameObject();
        engine().tweens().Kill(o);
        engine().tweens().Scale(o, {0, 0, 0}, 1);
    }
}

// ---- BuildingTextureFire --------------------------------------------------------------------

void BuildingTextureFire::Serialize(Archive& a) {
    a("_burningRenderers", _burningRenderers);
    a("_building", _building);
}

void BuildingTextureFire::OnEnable() {
    if (Building* b = _building.Get()) _subscription = b->Damaged.Subscribe([this] { Burn(); });
}

void BuildingTextureFire::OnDisable() {
    _subscription.Reset();
}

void BuildingTextureFire::Burn() {
    // Damaged comes with every tick of a fire; without this guard each one would set the alpha
    // back to 0 and restart the fade.
    if (_isBurned) return;
    for (auto& r : _burningRenderers) {
        Renderer* renderer = r.Get();
        if (!renderer) continue;
        for (size_t i = 0; i < renderer->materials.size(); ++i) {
            renderer->materials[i].color.a = 0;
            engine().tweens().Fade(renderer, int(i), 1, 30);
        }
    }
    _isBurned = true;
}

// ---- FirePoint ------------------------------------------------------------------------------

void FirePoint::Serialize(Archive& a) {
    a("_building", _building);
}

void FirePoint::SetFire() {
    if (Building* b = _building.Get()) b->SetFire();
}

// ---- HealthTextSpawner ----------------------------------------------------------------------

void HealthTextSpawner::Serialize(Archive& a) {
    a("_minX", _minX);
    a("_minZ", _minZ);
    a("_textTemplate", _textTemplate);
    a("_buildingCanvas", _buildingCanvas);
    a("_plusColor", _plusColor);
    a("_minusColor", _minusColor);
}

GameObject* HealthTextSpawner::Spawn(const std::string& text) {
    GameObject* canvas = _buildingCanvas.Get();
    GameObject* templ = _textTemplate.Get();
    if (!canvas || !templ) return nullptr;
    Vec3 p = canvas->position();
    auto& rnd = engine().random();
    // Both offsets are drawn before the live text is looked up. With the rise draw, either path
    // below takes three draws.
    float dx = rnd.Range(-_minX, _minX);
    float dz = rnd.Range(-_minZ, _minZ);
    // Only the sign is read: text without a leading plus goes to the minus slot, and its number is
    // ignored when it joins a live text.
    const bool plus = text.starts_with('+');
    LiveText& live = plus ? _plus : _minus;
    if (GameObject* shown = live.object.Get()) {
        // The rise a new text would draw is drawn all the same: every later chance of the run
        // (fires, splashes, units) comes out as it would with a text per hit.
        rnd.Range(1.0f, 2.0f);
        ++live.count;
        if (Text* t = shown->GetComponentInChildren<Text>(true))
            t->text = (plus ? "+" : "-") + std::to_string(live.count);
        return shown;
    }
    GameObject* copy =
        engine().Instantiate(templ, canvas, {p.x + dx, p.y, p.z + dz}, templ->rotation());
    if (Text* t = copy->GetComponentInChildren<Text>(true)) {
        t->text = text;
        t->color = plus ? _plusColor : _minusColor;
    }
    live = {Ref<GameObject>(copy), 1};
    MoveText(copy);
    return copy;
}

// The times fit together: the rise lasts 1 to 2 s, the shrink waits 1 s and takes 1 s, and the
// removal comes at 2 s. Change one and the others must follow.
void HealthTextSpawner::MoveText(GameObject* text) {
    auto& tweens = engine().tweens();
    text->localPosition.y = 0;
    tweens.LocalMoveY(text, kRise, engine().random().Range(1.0f, 2.0f));
    tweens.Scale(text, {0, 0, 0}, 1).SetDelay(1);
    engine().Destroy(text, 2.0);
}

// ---- TextAnimation --------------------------------------------------------------------------

void TextAnimation::Serialize(Archive& a) {
    a("delayBetweenCharacters", delayBetweenCharacters);
    a("textComponent", textComponent);
}

void TextAnimation::Start() {
    if (Text* t = textComponent.Get()) {
        fullText = t->text;
        t->text.clear();
    }
}

void TextAnimation::Update() {
    // While the two differ, currentText is a shorter prefix of fullText, which keeps
    // characterIndex inside the string below. An empty text stops here at once.
    if (currentText == fullText) return;
    timeElapsed += float(engine().time().deltaTime);
    if (timeElapsed <= delayBetweenCharacters) return;
    timeElapsed = 0;
    // One character, which in UTF-8 may take several bytes.
    size_t i = size_t(characterIndex);
    size_t len = 1;
    unsigned char lead = static_cast<unsigned char>(fullText[i]);
    // The lead byte gives the length: 0xC3 starts a two-byte character, 0xE2 a three-byte one.
    if (lead >= 0xF0)
        len = 4;
    else if (lead >= 0xE0)
        len = 3;
    else if (lead >= 0xC0)
        len = 2;
    // A sequence cut short at the end is taken as it is, so the index stops at the size and the
    // texts become equal.
    len = std::min(len, fullText.size() - i);
    currentText += fullText.substr(i, len);
    characterIndex += int(len);
    if (Text* t = textComponent.Get()) t->text = currentText;
}

// ---- DelayObjectDestroyer -------------------------------------------------------------------

void DelayObjectDestroyer::Serialize(Archive& a) {
    a("_timeToDestroy", _timeToDestroy);
}

void DelayObjectDestroyer::OnEnable() {
    engine().Destroy(gameObject(), _timeToDestroy);
}

}  // namespace hr
