#include "app/web/probe.hpp"

#include <emscripten.h>

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/bot.hpp"
#include "app/session.hpp"
#include "app/web/page.hpp"
#include "platform/engine.hpp"
#include "platform/input.hpp"
#include "platform/preferences.hpp"
#include "platform/render.hpp"
#include "platform/ui.hpp"
#include "prefs/keys.hpp"

namespace hr::web {

namespace {

Page* probed = nullptr;

using nlohmann::json;

json Point(Vec2 css) {
    return {{"x", css.x}, {"y", css.y}};
}

json State(Page& page) {
    Engine& e = page.engine();
    Preferences& prefs = e.prefs();
    return {{"frame", e.time().frameCount},
            {"time", e.time().time},
            {"scene", e.activeScene() ? e.activeScene()->name : std::string()},
            {"level", prefs.GetInt(keys::CurrentLevel, 0)},
            {"paused", page.paused()},
            {"coins", prefs.GetInt(keys::TotalCoins, 0)},
            {"btc", prefs.GetFloat(keys::BTC, 0)},
            {"zlr", prefs.GetFloat(keys::ZLR, 0)},
            {"typing", page.typing()},
            {"drawable", {page.view().drawableWidth(), page.view().drawableHeight()}},
            {"css", {page.cssWidth(), page.cssHeight()}},
            {"dpr", page.pixelRatio()}};
}

// Where a finger drags to aim at `goal` (NearestFireAim, NearestArsonistAim, UrgentFireAim).
json Aim(Page& page, std::optional<Vec3> goal) {
    Engine& e = page.engine();
    if (!goal) return nullptr;
    auto drag = AimDrag(e, *goal);
    if (!drag) return nullptr;
    // The pointer that drives the aim: the earliest press still down (lifting it hands the drag
    // to the next), the back key's own press aside.
    Vec2 from{e.screenWidth() / 2.0f, e.screenHeight() / 2.0f};
    for (int id : e.input().PointersDown())
        if (id != Input::kBackPointer) {
            from = e.input().PositionOf(id);
            break;
        }
    Vec2 to{std::clamp(from.x + drag->x, 0.0f, float(e.screenWidth())),
            std::clamp(from.y + drag->y, 0.0f, float(e.screenHeight()))};
    json answer = Point(page.LogicalToCss(to));
    answer["from"] = Point(page.LogicalToCss(from));
    return answer;
}

// Where the aim target shows on the picture: what a finger's drag moves.
json Target(Page& page) {
    GameObject* target = page.engine().Find("Aim Target");
    Camera* cam = Camera::main();
    if (!target || !target->activeInHierarchy() || !cam) return nullptr;
    Vec3 at = cam->WorldToScreenPoint(target->position());
    return Point(page.LogicalToCss({at.x, at.y}));
}

// What the object at `path` shows in words, while it shows.
json TextAt(Page& page, const std::string& path) {
    GameObject* o = page.engine().Find(path);
    if (!o || !o->activeInHierarchy()) return nullptr;
    if (auto* text = o->GetComponent<Text>()) return text->text;
    if (auto* field = o->GetComponent<InputField>()) return field->text;
    return nullptr;
}

}  // namespace

std::string Probe(Page& page, const std::string& query) {
    json q = json::parse(query, nullptr, false);
    if (!q.is_object()) return json{{"error", "the query is not a JSON object"}}.dump();
    json answer;
    if (auto b = q.find("button"); b != q.end() && b->is_string()) {
        auto centre = FindButtonCentre(page.engine(), b->get<std::string>());
        answer = centre ? Point(page.LogicalToCss(*centre)) : json(nullptr);
    } else if (auto f = q.find("field"); f != q.end() && f->is_string()) {
        auto centre = FindFieldCentre(page.engine(), f->get<std::string>());
        answer = centre ? Point(page.LogicalToCss(*centre)) : json(nullptr);
    } else if (auto a = q.find("active"); a != q.end() && a->is_string()) {
        answer = IsObjectActive(page.engine(), a->get<std::string>());
    } else if (q.contains("state")) {
        answer = State(page);
    } else if (auto aim = q.find("aim"); aim != q.end()) {
        Engine& e = page.engine();
        answer = *aim == "arsonist" ? Aim(page, NearestArsonistAim(e))
                 : *aim == "urgent" ? Aim(page, UrgentFireAim(e))
                                    : Aim(page, NearestFireAim(e));
    } else if (q.contains("target")) {
        answer = Target(page);
    } else if (auto t = q.find("text"); t != q.end() && t->is_string()) {
        answer = TextAt(page, t->get<std::string>());
    } else {
        answer = {{"error", "unknown query: " + query}};
    }
    // Non-finite numbers (none expected) come out as null rather than failing the dump.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

void InstallProbe(Page& page) {
    probed = &page;
}

}  // namespace hr::web

// window.hoserush.probe (page/page.js). The answer lives until the next query; ccall copies it
// into a JavaScript string at once.
extern "C" EMSCRIPTEN_KEEPALIVE const char* hoserush_probe(const char* query) {
    static std::string answer;
    if (!hr::web::probed) return "null";
    answer = hr::web::Probe(*hr::web::probed, query ? query : "");
    return answer.c_str();
}
