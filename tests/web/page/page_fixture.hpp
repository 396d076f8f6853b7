// What every test of the page shares: headless Chromium, a real hoserush-server that serves the
// built page (<build>/web) and is its backend, the first steps of a new player by touch, and a
// finger that plays a level as the bot does. Each test starts its own browser and server.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/tests/support.hpp"
#include "web/page/chromium.hpp"
#include "web/page/phone_page.hpp"

namespace hrtest {

double Distance(CssPoint a, CssPoint b);
std::optional<CssPoint> PointOf(const nlohmann::json& at);

enum class Outcome { Playing, Won, Lost };

// A finger that plays a level as the bot does: it drags the aim onto a fire far gone, else onto
// the arsonist, who lights the fires, else onto the nearest fire, and lifts and comes down again
// in the middle of the picture before it reaches an edge (the aim follows the drag, not where
// the finger is). Fires first lets the arsonist wander to where no stream reaches him; the
// arsonist alone lets the fires burn the budget away.
class Hose {
public:
    Hose(PhonePage& page, int finger) : page_(page), finger_(finger) {}

    void Press();
    // Taking over a finger already down at `at`.
    void Hold(CssPoint at) { at_ = at; }
    void Lift();

    // Plays for `wait`, or until the level ends.
    Outcome Play(PhonePage::Wait wait);

private:
    CssPoint Middle();
    void Step();

    PhonePage& page_;
    int finger_;
    CssPoint at_;
};

class PageTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Flags of the test's hoserush-server beside its data file and the page's folder.
    virtual std::vector<std::string> ServerFlags() { return {}; }

    // The player the page logged in as, as the server's API knows them.
    Player PlayerOf(PhonePage& page);
    nlohmann::json DisplayName(const Player& p);

    // The name form of a new player answered as on a phone: a tap in the field opens the
    // keyboard, which types the name; OK sends it.
    void TypeName(PhonePage& page, const std::string& name);

    // The panels that open one after another after a new name (the wallet app's prompt, then
    // the referral panel), each closed, until the menu's Play is free and no panel has come for
    // a while: the next one opens a few frames after the last closed.
    void CloseTheFirstPanels(PhonePage& page);

    TempDir dir_;
    std::unique_ptr<Chromium> browser_;
    std::optional<ServerProcess> server_;
    std::optional<Client> client_;
    std::string origin_;
};

}  // namespace hrtest
