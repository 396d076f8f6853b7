#pragma once
// The served game in a phone's browser tab, for the page's tests and its pictures: a tab of a
// Chromium (chromium.hpp) shown at a phone's size (390x844 CSS pixels, three device pixels
// each, touch on), pressed only through the browser's touch events, and read through the page's
// own probe (window.hoserush.probe, JSON in and out) and what the page sends on the network
// (the login's answer, which names the player and carries the session ticket the tests then
// read the server with; kept in memory only, never printed).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/page/chromium.hpp"

namespace hrtest {

struct CssPoint {
    double x = 0, y = 0;
};

// The player as the page's login made it known.
struct PageLogin {
    std::string player_id;
    std::string ticket;  // a secret: never into a message or a log
};

class PhonePage {
public:
    using Json = nlohmann::json;
    using Wait = Chromium::Wait;

    static constexpr int kWidth = 390, kHeight = 844, kPixelRatio = 3;

    // A new tab in `browser`, in the phone's view, showing nothing yet.
    explicit PhonePage(Chromium& browser);

    // Loads `url` and waits until the game answers its probe.
    void Open(const std::string& url);
    void Reload();

    // The value of a JavaScript expression (awaited when it is a promise).
    Json Evaluate(const std::string& expression);
    // The probe's answer to `query`.
    Json Probe(const Json& query);
    Json State() { return Probe({{"state", 1}}); }
    // The frames drawn so far; 0 before the game has started.
    int Frame();
    // The centre of the active button `name`, where a finger presses it.
    std::optional<CssPoint> Button(const std::string& name);

    // Fingers by id at CSS points, as the protocol's touch events take them: "touchStart" and
    // "touchMove" bring the listed fingers down where they are new and move the others listed;
    // "touchEnd" lifts the listed fingers, or every finger when none is listed.
    void Touch(const std::string& type, const std::vector<std::pair<int, CssPoint>>& fingers);
    // One finger pressed and lifted at `at`.
    void Tap(CssPoint at);
    // The button pressed by a finger; false when it is not there within `wait`.
    bool TapButton(const std::string& name, Wait wait = std::chrono::seconds(10));

    // Polls `ready` (every 50 ms) until it holds; false when `wait` passes first.
    bool WaitUntil(const std::function<bool()>& ready, Wait wait);
    // True once the game has drawn `frames` more frames, false when `wait` passes first (a page
    // that stopped). Frames, not time: a busy machine draws fewer of them a second.
    bool DrawsFrames(int frames, Wait wait = std::chrono::seconds(10));

    // The phone turned: the view's CSS size and the screen's orientation.
    void Turn(int width, int height);
    // The tab hidden, or shown again (the page's visibilitychange).
    void SetHidden(bool hidden);

    // The first login the page made since `Open`/`Reload` (its answer), waited for.
    std::optional<PageLogin> Login(Wait wait = std::chrono::seconds(30));

    // A picture of the page as it shows, PNG bytes.
    std::string Screenshot();

    const std::string& session() const { return session_; }

private:
    Chromium& browser_;
    std::string session_;
};

}  // namespace hrtest
