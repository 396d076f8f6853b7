/*
 * Takes a new player from the name form to the free menu, tapping only at points the page itself
 * reports. Each step polls through WaitUntil, and a wait that runs out becomes a DevtoolsError.
 */
#include "web/page/first_steps.hpp"

#include <optional>

#include "web/page/hose.hpp"

namespace hrtest {

using namespace std::chrono_literals;

void AnswerTheNameForm(Chromium& browser, PhonePage& page, const std::string& name) {
    if (!page.WaitUntil([&] { return page.Probe({{"active", "User Name Panel"}}) == true; }, 20s))
        throw DevtoolsError("no name form for a new player");
    std::optional<CssPoint> field;
    if (!page.WaitUntil(
            [&] {
                return (field = PointOf(page.Probe({{"field", "Name Field"}}))).has_value();
            },
            10s))
        throw DevtoolsError("the name form has no name field");
    page.Tap(*field);
    if (!page.WaitUntil([&] { return page.State()["typing"] == true; }, 5s))
        throw DevtoolsError("a tap in the name field does not type into it");
    // Checked before the text is sent, because Input.insertText goes to whatever element has the
    // focus.
    nlohmann::json focused = page.Evaluate("document.activeElement && document.activeElement.id");
    if (focused != "keys")
        throw DevtoolsError("the phone's keyboard does not open for the page's own text input: " +
                            focused.dump() + " has the focus");
    browser.Send("Input.insertText", {{"text", name}}, page.session());
    if (!page.TapButton("Confirm")) throw DevtoolsError("the name form has no OK");
}

void CloseTheFirstPanels(PhonePage& page) {
    // Each tap starts this again. If the last panel is closed 4 s in, Play counts only after 7 s,
    // so a panel that opens late is still caught.
    auto quietSince = std::chrono::steady_clock::now();
    bool free = page.WaitUntil(
        [&] {
            for (const char* way_out : {"Close", "OK"})
                if (auto at = page.Button(way_out)) {
                    page.Tap(*at);
                    quietSince = std::chrono::steady_clock::now();
                    // One tap a look: the page is asked afresh before the next.
                    return false;
                }
            return page.Button("Play") && std::chrono::steady_clock::now() - quietSince > 3s;
        },
        30s);
    if (!free) throw DevtoolsError("the menu's Play never came free");
}

}  // namespace hrtest
