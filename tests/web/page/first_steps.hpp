#pragma once
// A new player's first steps in the page, by touch as on a phone, for the page's tests and its
// benchmark: the name form answered on the phone's keyboard, and the panels that follow a new
// name closed. Each throws DevtoolsError naming the step that did not come.
#include <string>

#include "web/page/chromium.hpp"
#include "web/page/phone_page.hpp"

namespace hrtest {

// A tap in the name field opens the phone's keyboard (the page's own text input, focused), which
// types `name`; OK sends it.
void AnswerTheNameForm(Chromium& browser, PhonePage& page, const std::string& name);

// The panels that open one after another after a new name (the wallet app's prompt, then the
// referral panel), each closed, until the menu's Play is free and no panel has come for a while:
// the next one opens a few frames after the last closed.
void CloseTheFirstPanels(PhonePage& page);

}  // namespace hrtest
