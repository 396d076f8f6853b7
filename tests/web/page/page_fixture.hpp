// What every test of the page shares: headless Chromium, a real hoserush-server that serves the
// built page (<build>/web) and is its backend, the first steps of a new player by touch
// (first_steps.hpp), and a finger that plays a level as the bot does (hose.hpp). Each test starts
// its own browser and server.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/tests/support.hpp"
#include "web/page/chromium.hpp"
#include "web/page/first_steps.hpp"
#include "web/page/hose.hpp"
#include "web/page/phone_page.hpp"

namespace hrtest {

class PageTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Flags of the test's hoserush-server beside its data file and the page's folder.
    virtual std::vector<std::string> ServerFlags() { return {}; }

    // The player the page logged in as, as the server's API knows them.
    Player PlayerOf(PhonePage& page);
    nlohmann::json DisplayName(const Player& p);

    // first_steps.hpp's steps, a step that does not come failing the test with its reason.
    void TypeName(PhonePage& page, const std::string& name);
    void CloseTheFirstPanels(PhonePage& page);

    TempDir dir_;
    std::unique_ptr<Chromium> browser_;
    std::optional<ServerProcess> server_;
    std::optional<Client> client_;
    std::string origin_;
};

}  // namespace hrtest
