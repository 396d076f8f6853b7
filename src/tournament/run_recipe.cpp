/*
 * Turns a run's recipe into JSON text and back, refusing input that breaks its bounds. ParseRecipe
 * limits the text's size before parsing it, RecipeFromJson checks each field's kind and converts
 * it, and CheckRecipe then judges the finished struct, including rules that span fields, such as
 * event order and positions against the screen. The first failure ends the reading with a message
 * in `error`. RecipeToJson and RecipeText write what they are given without these checks.
 */
#include "tournament/run_recipe.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "hoserush/json_bounds.hpp"

#include "platform/log.hpp"

namespace hr {

namespace {

using Json = nlohmann::json;
using L = RecipeLimits;

// Written into each recipe and compared on reading: a recipe with another number is refused before
// its other fields are looked at.
constexpr int kFormat = 1;

// These names are the spelling in the JSON. KindOf compares against them, so writing and reading
// cannot drift apart.
const char* KindName(PointerKind k) {
    switch (k) {
        case PointerKind::Down:
            return "down";
        case PointerKind::Move:
            return "move";
        case PointerKind::Up:
            return "up";
    }
    return "";
}

std::optional<PointerKind> KindOf(std::string_view name) {
    for (PointerKind k : {PointerKind::Down, PointerKind::Move, PointerKind::Up})
        if (name == KindName(k)) return k;
    return std::nullopt;
}

bool Finite(double v) {
    return std::isfinite(v);
}

// The clocks of a run that starts within a year of the game's start.
constexpr double kMaxClock = 366.0 * 24 * 3600;

std::string CheckClock(const RecipeClock& c) {
    // Finite comes first because every comparison with NaN is false, so the range tests alone
    // would let NaN pass.
    for (auto [name, v] :
         {std::pair{"time", c.time}, {"realTime", c.realTime}, {"fixedTime", c.fixedTime}})
        if (!Finite(v) || v < 0 || v > kMaxClock)
            return Cat("clock.", name, " ", v, " is outside 0 to ", kMaxClock, " seconds");
    // Within one fixed step, as the engine leaves it after every frame (its steps are taken
    // with a nanosecond to spare, so the rest may lie a hair below zero).
    if (!Finite(c.fixedAccumulator) || c.fixedAccumulator < -1e-6 ||
        c.fixedAccumulator > 0.02 + 1e-6)
        return Cat("clock.fixedAccumulator ", c.fixedAccumulator, " is outside 0 to 0.02 seconds");
    if (!std::isfinite(c.timeScale) || c.timeScale < 0 || c.timeScale > 100)
        return Cat("clock.timeScale ", c.timeScale, " is outside 0 to 100");
    return {};
}

// Pointers may leave the screen while held (a drag past the window's edge), not by far.
bool OnScreenish(Vec2 p, int w, int h) {
    // For a 540 x 960 screen this allows x from -540 to 1080 and y from -960 to 1920: one whole
    // screen beyond each edge.
    return Finite(p.x) && Finite(p.y) && p.x >= -w && p.x <= 2.0 * w && p.y >= -h && p.y <= 2.0 * h;
}

// Each field is checked for its kind before it is converted: a number out of a type's range
// converted anyway is undefined behaviour, and a recipe comes from outside.
const Json* Field(const Json& data, const char* key, std::string& error, const char* within) {
    // The result points into `data` and is valid only as long as that is. `within` serves the
    // message alone: with "clock." a missing time is reported as 'clock.time'.
    auto it = data.find(key);
    if (it == data.end()) {
        error = Cat("recipe: '", within, key, "' is missing");
        return nullptr;
    }
    return &*it;
}

bool ReadWhole(const Json& data, const char* key, std::uint64_t& out, std::string& error,
               const char* within = "") {
    const Json* v = Field(data, key, error, within);
    if (!v) return false;
    // The parser keeps a whole number without a minus sign as unsigned, so -1 and 1.5 fail here,
    // and so does 1.0, which it reads as a float.
    if (!v->is_number_unsigned()) {
        error = Cat("recipe: '", within, key, "' must be a whole number from 0 up");
        return false;
    }
    out = v->get<std::uint64_t>();
    return true;
}

bool ReadNumber(const Json& data, const char* key, double& out, std::string& error,
                const char* within = "") {
    const Json* v = Field(data, key, error, within);
    if (!v) return false;
    // Whole numbers count as numbers too, so a clock written as 0 passes. The range is left to the
    // caller.
    if (!v->is_number()) {
        error = Cat("recipe: '", within, key, "' must be a number (it is ", v->type_name(), ")");
        return false;
    }
    out = v->get<double>();
    return true;
}

// A whole number at most `bound`, so that it fits the int it goes into.
bool ReadSmall(const Json& data, const char* key, int& out, std::uint64_t bound,
               std::string& error) {
    std::uint64_t v = 0;
    if (!ReadWhole(data, key, v, error)) return false;
    // Compared while still 64 bits wide: 4294967299 put into a 32-bit int first would become 3 and
    // pass as a level.
    if (v > bound) {
        error = Cat("recipe: ", key, " ", v, " is outside 0 to ", bound);
        return false;
    }
    out = int(v);
    return true;
}

bool ReadEvent(const Json& e, std::size_t index, RecipePointer& out, std::string& error) {
    const std::string at = Cat("recipe: events[", index, "]");
    // The array and size tests must come first: indexing a const nlohmann array past its end is
    // undefined, and the || stops before e[0] when there are not five entries.
    if (!e.is_array() || e.size() != 5 || !e[0].is_number_unsigned() || !e[1].is_string() ||
        !e[2].is_number_integer() || !e[3].is_number() || !e[4].is_number()) {
        error = at + ": not [frame, \"down\"|\"move\"|\"up\", pointer, x, y]";
        return false;
    }
    auto kind = KindOf(e[1].get<std::string>());
    if (!kind) {
        error = at + ": unknown pointer event '" + e[1].get<std::string>().substr(0, 40) + "'";
        return false;
    }
    out.frame = e[0].get<std::uint64_t>();
    out.kind = *kind;
    // An unsigned value of 2^63 or more wraps to a negative number here, so the test below refuses
    // it as well.
    const std::int64_t pointer = e[2].get<std::int64_t>();
    if (pointer < 0 || pointer > L::kMaxPointer) {
        error = Cat(at, ": pointer ", pointer, " is outside 0 to ", L::kMaxPointer);
        return false;
    }
    out.pointer = int(pointer);
    const double x = e[3].get<double>(), y = e[4].get<double>();
    // Far beyond any screen, and beyond what a float holds: refused before it becomes one.
    constexpr double kFar = 1e6;
    // A coarse limit, since the screen size is not known here. CheckRecipe later measures the
    // position against the recipe's own screen.
    if (!Finite(x) || !Finite(y) || std::abs(x) > kFar || std::abs(y) > kFar) {
        error = Cat(at, ": position ", x, " ", y, " is off the screen");
        return false;
    }
    out.position = {float(x), float(y)};
    return true;
}

}  // namespace

// Peels the id from the left. For "hoserush-1.12.3-0123456789abcdef" the loop removes "1.", "12."
// and "3-", and the 16 hex digits remain. Each number has one to five digits, and leading zeros
// pass.
bool IsBuildIdFormat(std::string_view b) {
    constexpr std::string_view head = "hoserush-";
    if (b.size() > 64 || b.substr(0, head.size()) != head) return false;
    b.remove_prefix(head.size());
    // <major>.<minor>.<patch>
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        while (digits < b.size() && b[digits] >= '0' && b[digits] <= '9') ++digits;
        // The last test catches text that ends without a separator, and so guards the read of
        // b[digits] below.
        if (digits == 0 || digits > 5 || digits >= b.size()) return false;
        if (b[digits] != (part < 2 ? '.' : '-')) return false;
        b.remove_prefix(digits + 1);
    }
    if (b.size() != 16) return false;
    for (char c : b)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Returns at the first broken rule, so later checks can rely on earlier ones: events are compared
// with a frame count and a screen size already known to be in range.
std::string CheckRecipe(const RunRecipe& r) {
    if (!IsBuildIdFormat(r.build))
        return "recipe: build '" + r.build.substr(0, 80) +
               "' is not a build id (hoserush-<version>-<16 hex digits>)";
    if (r.level < 0 || r.level > L::kMaxLevel)
        return Cat("recipe: level ", r.level, " is outside 0 to ", L::kMaxLevel);
    if (r.screenWidth < 180 || r.screenWidth > 4096 || r.screenHeight < 320 ||
        r.screenHeight > 4096)
        return Cat("recipe: screen ", r.screenWidth, " x ", r.screenHeight,
                   " is outside 180 x 320 to 4096 x 4096");
    if (!Finite(r.frameTime) || r.frameTime < L::kMinFrameTime || r.frameTime > L::kMaxFrameTime)
        return Cat("recipe: frameTime ", r.frameTime, " is outside ", L::kMinFrameTime, " to ",
                   L::kMaxFrameTime, " seconds");
    if (std::string e = CheckClock(r.clock); !e.empty()) return "recipe: " + e;
    if (r.frames == 0 || r.frames > L::kMaxFrames)
        return Cat("recipe: frames ", r.frames, " is outside 1 to ", L::kMaxFrames);
    if (r.events.size() > L::kMaxEvents)
        return Cat("recipe: ", r.events.size(), " events, more than ", L::kMaxEvents);
    std::uint64_t frame = 0;
    std::size_t inFrame = 0;
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        const RecipePointer& e = r.events[i];
        const std::string at = Cat("recipe: events[", i, "]");
        if (e.frame < frame)
            return Cat(at, ": frame ", e.frame, " comes after frame ", frame,
                       " (events must be in frame order)");
        // Frame 0 passes the order test when it comes first, because `frame` also starts at 0, so
        // it is caught here.
        if (e.frame == 0 || e.frame > r.frames)
            return Cat(at, ": frame ", e.frame, " is outside the run's frames 1 to ", r.frames);
        // For events in frames 1, 1, 2 the count goes 1, 2, 1. This relies on the order test
        // above, which keeps events of one frame adjacent. The 129th event of a frame is refused.
        inFrame = e.frame == frame ? inFrame + 1 : 1;
        frame = e.frame;
        if (inFrame > L::kMaxEventsPerFrame)
            return Cat(at, ": more than ", L::kMaxEventsPerFrame, " events in frame ", frame);
        if (e.pointer < 0 || e.pointer > L::kMaxPointer)
            return Cat(at, ": pointer ", e.pointer, " is outside 0 to ", L::kMaxPointer);
        if (!OnScreenish(e.position, r.screenWidth, r.screenHeight))
            return Cat(at, ": position ", e.position.x, " ", e.position.y, " is off the screen");
    }
    return {};
}

nlohmann::json RecipeToJson(const RunRecipe& r) {
    Json events = Json::array();
    // Each event becomes a five-entry array in the order ReadEvent indexes. Widening a float to a
    // double is exact, and nlohmann writes a finite double so that it reads back the same, so
    // positions survive the round trip.
    for (const RecipePointer& e : r.events)
        events.push_back({e.frame, KindName(e.kind), e.pointer, e.position.x, e.position.y});
    // nlohmann makes a braced list an object when each entry is a pair starting with a string. The
    // screen's list starts with a number, so it stays an array.
    return {{"format", kFormat},
            {"build", r.build},
            {"seed", r.seed},
            {"level", r.level},
            {"screen", {r.screenWidth, r.screenHeight}},
            {"frameTime", r.frameTime},
            {"clock",
             {{"time", r.clock.time},
              {"realTime", r.clock.realTime},
              {"fixedTime", r.clock.fixedTime},
              {"fixedAccumulator", r.clock.fixedAccumulator},
              {"timeScale", r.clock.timeScale}}},
            {"frames", r.frames},
            {"events", std::move(events)}};
}

// dump throws if `build` is not valid UTF-8. Keys come out in alphabetical order, not in the order
// RecipeToJson lists them.
std::string RecipeText(const RunRecipe& r) {
    return RecipeToJson(r).dump();
}

std::optional<RunRecipe> RecipeFromJson(const nlohmann::json& data, std::string& error) {
    if (!data.is_object()) {
        error = "recipe: not a JSON object";
        return std::nullopt;
    }
    std::uint64_t format = 0;
    if (!ReadWhole(data, "format", format, error)) return std::nullopt;
    if (format != kFormat) {
        error = Cat("recipe: format ", format, " is not known (this game reads ", kFormat, ")");
        return std::nullopt;
    }
    RunRecipe r;
    const Json* build = Field(data, "build", error, "");
    if (!build) return std::nullopt;
    if (!build->is_string()) {
        error = Cat("recipe: 'build' must be a text (it is ", build->type_name(), ")");
        return std::nullopt;
    }
    r.build = build->get<std::string>();
    if (!ReadWhole(data, "seed", r.seed, error) ||
        !ReadSmall(data, "level", r.level, L::kMaxLevel, error) ||
        !ReadNumber(data, "frameTime", r.frameTime, error) ||
        !ReadWhole(data, "frames", r.frames, error))
        return std::nullopt;

    const Json* screen = Field(data, "screen", error, "");
    if (!screen) return std::nullopt;
    // The upper bounds are tested before the conversion to int. The lower ones, 180 and 320, are
    // left to CheckRecipe.
    if (!screen->is_array() || screen->size() != 2 || !(*screen)[0].is_number_unsigned() ||
        !(*screen)[1].is_number_unsigned() || (*screen)[0].get<std::uint64_t>() > 4096 ||
        (*screen)[1].get<std::uint64_t>() > 4096) {
        error = "recipe: 'screen' must be [width, height], each at most 4096";
        return std::nullopt;
    }
    r.screenWidth = (*screen)[0].get<int>();
    r.screenHeight = (*screen)[1].get<int>();

    const Json* clock = Field(data, "clock", error, "");
    if (!clock) return std::nullopt;
    if (!clock->is_object()) {
        error = "recipe: 'clock' is not an object";
        return std::nullopt;
    }
    // Read as a double because the clock's field is a float: the range is tested before narrowing,
    // since converting a double too large for a float is undefined.
    double timeScale = 0;
    if (!ReadNumber(*clock, "time", r.clock.time, error, "clock.") ||
        !ReadNumber(*clock, "realTime", r.clock.realTime, error, "clock.") ||
        !ReadNumber(*clock, "fixedTime", r.clock.fixedTime, error, "clock.") ||
        !ReadNumber(*clock, "fixedAccumulator", r.clock.fixedAccumulator, error, "clock.") ||
        !ReadNumber(*clock, "timeScale", timeScale, error, "clock."))
        return std::nullopt;
    // Written as a negated range so that NaN, which fails both comparisons, is refused.
    if (!(timeScale >= 0 && timeScale <= 100)) {
        error = Cat("recipe: clock.timeScale ", timeScale, " is outside 0 to 100");
        return std::nullopt;
    }
    r.clock.timeScale = float(timeScale);

    const Json* events = Field(data, "events", error, "");
    if (!events) return std::nullopt;
    if (!events->is_array()) {
        error = "recipe: 'events' is not a list";
        return std::nullopt;
    }
    // Counted before the resize below, which makes room for that many events at once.
    if (events->size() > L::kMaxEvents) {
        error = Cat("recipe: ", events->size(), " events, more than ", L::kMaxEvents);
        return std::nullopt;
    }
    r.events.resize(events->size());
    for (std::size_t i = 0; i < events->size(); ++i)
        if (!ReadEvent((*events)[i], i, r.events[i], error)) return std::nullopt;
    // Covers what the steps above left open, such as the build id, the clock ranges, the frame
    // count and the event order. A recipe that holds gives an empty answer, so `error` is also
    // empty on success.
    error = CheckRecipe(r);
    if (!error.empty()) return std::nullopt;
    return r;
}

std::optional<RunRecipe> ParseRecipe(std::string_view text, std::string& error) {
    // Tested before parsing, so a text over 8 MiB (8388608 bytes) is refused without being read.
    if (text.size() > L::kMaxBytes) {
        error = Cat("recipe: ", text.size(), " bytes, more than ", L::kMaxBytes);
        return std::nullopt;
    }
    std::string reason;
    std::optional<Json> data = hoserush::ReadBoundedJson(text, reason);
    if (!data) {
        // Cut short, damaged, or built to break a reader that walks it.
        error = "recipe: the text " + reason;
        return std::nullopt;
    }
    return RecipeFromJson(*data, error);
}

}  // namespace hr
