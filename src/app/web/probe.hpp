#pragma once
// What the browser tests read of the page: window.hoserush.probe(query) takes a JSON query and
// answers JSON text (hoserush_probe, with its few lines of JavaScript in page/page.js). The tests
// press the game only through the browser's own touch events; the probe tells them where things
// are, in the page's CSS pixels:
//   {"button":"NAME"} -> {"x":..,"y":..}, the centre of that active, interactable button, or null
//   {"field":"NAME"}  -> the same for an active text field (where a tap opens the keyboard)
//   {"active":"NAME"} -> true or false
//   {"state":1}       -> frame, time, scene, level, paused, coins, btc, zlr, typing,
//                        drawable [w,h], css [w,h], dpr
//   {"aim":1}         -> {"from":{x,y},"x":..,"y":..}: a finger at `from` (the finger that
//                        drives the aim where one is down, else the frame's middle) dragged to
//                        x,y aims at the nearest burning building with a clear shot; null when
//                        none burns
//   {"aim":"arsonist"} -> the same for the arsonist nearest the pump still on his feet
//   {"aim":"urgent"}  -> the same for the worst fire once it comes before the arsonists (as the
//                        bot plays); null otherwise
//   {"target":1}      -> {"x":..,"y":..}, where the aim target shows; null while it does not
//   {"text":"PATH"}   -> what the object at that scene path (Engine::Find) shows: its text's or
//                        its text field's words; null while it is not active
// Anything else answers {"error":"..."}.
#include <string>

namespace hr::web {

class Page;

// Answers queries about `page` from now on.
void InstallProbe(Page& page);
// One query's answer (what window.hoserush.probe returns).
std::string Probe(Page& page, const std::string& query);

}  // namespace hr::web
