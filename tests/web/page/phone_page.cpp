/*
 * Drives one browser tab as a phone over the DevTools protocol. Commands carry the tab's session
 * id, save the window change in SetHidden, which is addressed by window id. What the game shows
 * comes back through Evaluate, on which Probe, Frame and Button build; fingers go out through
 * Touch. WaitUntil is the polling loop behind Open, TapButton and DrawsFrames, while Login waits
 * on network events. Open has to come before any probing, since the constructor leaves the tab at
 * about:blank.
 */
#include "web/page/phone_page.hpp"

#include <thread>

namespace hrtest {

namespace {

// Each character adds six bits to `buffer`, and `bits` counts those not yet written out. "TW"
// gives 19 and 22, so buffer is 19 * 64 + 22 = 1238 with 12 bits; shifted right by 4 that is 77,
// 'M', and 4 bits wait for the next character.
std::string DecodeBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0, buffer = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) continue;  // padding
        buffer = (buffer << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    // Fewer than eight bits left over are padding and are dropped: "TQ==" yields one byte.
    return out;
}

}  // namespace

PhonePage::PhonePage(Chromium& browser) : browser_(browser) {
    session_ = browser_.OpenPage("about:blank");
    browser_.Send("Page.enable", {}, session_);
    browser_.Send("Runtime.enable", {}, session_);
    // Login reads network events, so they are switched on before the first navigation.
    browser_.Send("Network.enable", {}, session_);
    Turn(kWidth, kHeight);
    browser_.Send("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}},
                  session_);
}

void PhonePage::Open(const std::string& url) {
    // Responses of the page before are dropped, or Login could answer with an earlier load's
    // login.
    browser_.TakeEvents("Network.responseReceived", session_);
    browser_.Send("Page.navigate", {{"url", url}}, session_);
    // The order matters: Frame calls the probe, which throws in the page until the game has
    // defined it.
    auto started = [&] {
        return Evaluate(
                   "typeof window.hoserush === 'object' && "
                   "typeof window.hoserush.probe === 'function'")
                   .get<bool>() &&
               Frame() > 0;
    };
    if (!WaitUntil(started, std::chrono::seconds(60)))
        throw DevtoolsError("the game did not start at " + url + ": " +
                            Evaluate("document.body ? document.body.innerText : ''").dump());
}

// Goes through Open, so a reload gets the same clearing of old responses and the same wait for a
// drawn frame.
void PhonePage::Reload() {
    std::string url = Evaluate("location.href");
    Open(url);
}

PhonePage::Json PhonePage::Evaluate(const std::string& expression) {
    Json r = browser_.Send(
        "Runtime.evaluate",
        {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session_);
    if (r.contains("exceptionDetails"))
        throw DevtoolsError(expression + ": " + r["exceptionDetails"].dump());
    // An expression that gives undefined has no "value" in the answer and becomes null here.
    return r["result"].value("value", Json());
}

PhonePage::Json PhonePage::Probe(const Json& query) {
    Json text = Evaluate("window.hoserush.probe(" + query.dump() + ")");
    if (!text.is_string()) throw DevtoolsError("the probe answered " + text.dump());
    return Json::parse(text.get<std::string>());
}

int PhonePage::Frame() {
    Json state = State();
    return state.is_object() ? state.value("frame", 0) : 0;
}

std::optional<CssPoint> PhonePage::Button(const std::string& name) {
    Json at = Probe({{"button", name}});
    if (!at.is_object()) return std::nullopt;
    return CssPoint{at["x"].get<double>(), at["y"].get<double>()};
}

void PhonePage::Touch(const std::string& type,
                      const std::vector<std::pair<int, CssPoint>>& fingers) {
    // An explicit array, so that no fingers are sent as [] and not as null.
    Json points = Json::array();
    for (const auto& [id, at] : fingers) points.push_back({{"x", at.x}, {"y", at.y}, {"id", id}});
    browser_.Send("Input.dispatchTouchEvent", {{"type", type}, {"touchPoints", points}}, session_);
}

void PhonePage::Tap(CssPoint at) {
    Touch("touchStart", {{1, at}});
    Touch("touchEnd", {});
}

bool PhonePage::TapButton(const std::string& name, Wait wait) {
    std::optional<CssPoint> at;
    if (!WaitUntil([&] { return (at = Button(name)).has_value(); }, wait)) return false;
    Tap(*at);
    return true;
}

// The condition is tested before the clock, so it is tried at least once even with a zero wait,
// and once more after the last pause.
bool PhonePage::WaitUntil(const std::function<bool()>& ready, Wait wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        browser_.Pump(std::chrono::milliseconds(50));
    }
}

bool PhonePage::DrawsFrames(int frames, Wait wait) {
    const int until = Frame() + frames;
    return WaitUntil([&] { return Frame() >= until; }, wait);
}

void PhonePage::Turn(int width, int height) {
    // 844x390 is landscape at 90 degrees; a square view counts as portrait.
    bool landscape = width > height;
    browser_.Send("Emulation.setDeviceMetricsOverride",
                  {{"width", width},
                   {"height", height},
                   {"deviceScaleFactor", kPixelRatio},
                   {"mobile", true},
                   {"screenOrientation",
                    {{"type", landscape ? "landscapePrimary" : "portraitPrimary"},
                     {"angle", landscape ? 90 : 0}}}},
                  session_);
}

void PhonePage::SetHidden(bool hidden) {
    // A minimised window is a hidden tab to its page, as a phone's other app in front is.
    Json window = browser_.Send("Browser.getWindowForTarget", {}, session_);
    browser_.Send("Browser.setWindowBounds",
                  {{"windowId", window["windowId"]},
                   {"bounds", {{"windowState", hidden ? "minimized" : "normal"}}}});
}

// The response event brings only status and headers, so the body is fetched once loadingFinished
// arrives for the same request id. Each of the two waits may take the full `wait`.
std::optional<PageLogin> PhonePage::Login(Wait wait) {
    auto answered =
        browser_.WaitForEvent("Network.responseReceived", session_, wait, [](const Json& e) {
            const Json& r = e["response"];
            return r.value("status", 0) == 200 &&
                   r.value("url", "").ends_with("/v1/login/custom-id");
        });
    if (!answered) return std::nullopt;
    std::string request = (*answered)["requestId"];
    auto done = [&](const Json& e) { return e.value("requestId", "") == request; };
    if (!browser_.WaitForEvent("Network.loadingFinished", session_, wait, done))
        return std::nullopt;
    Json body = browser_.Send("Network.getResponseBody", {{"requestId", request}}, session_);
    std::string text = body["body"];
    if (body.value("base64Encoded", false)) text = DecodeBase64(text);
    // Parsing without exceptions turns a malformed body into a value that is no object, hence
    // nullopt.
    Json login = Json::parse(text, nullptr, false);
    if (!login.is_object() || !login.contains("session_ticket")) return std::nullopt;
    return PageLogin{login.value("player_id", ""), login.value("session_ticket", "")};
}

std::string PhonePage::Screenshot() {
    Json shot = browser_.Send("Page.captureScreenshot", {{"format", "png"}}, session_);
    return DecodeBase64(shot["data"]);
}

}  // namespace hrtest
