#include "app/tournament_bot.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/session.hpp"
#include "platform/http.hpp"
#include "platform/platform.hpp"
#include "platform/test_mode_ads.hpp"
#include "tournament/leaderboard_ui.hpp"

namespace hr {

namespace {

constexpr int kPointer = 1;
constexpr int kPressFrames = 10;  // frames after a press before the next one
// How long the bot looks before it acts (real seconds, so a paused game does not stop it).
constexpr double kMenuLook = 1.0;    // balances of a level just played come in
constexpr double kPanelLook = 2.5;   // past the screen's delayed token read (2 s)
constexpr double kPageLook = 0.5;    // a tutorial page, an enrol panel
constexpr double kBoardLook = 1.5;   // the list and the countdown
constexpr double kNoViewWait = 5.0;  // the enrolment check never answered: try again
constexpr double kOwnRunWait = 8.0;  // the upload's answers may land after the board is open

const char* kScreen = "UI/Tournament";
const char* kBoard = "UI/Tournament/Board";
const char* kLoading = "UI/Tournament/Board/Loading";
const char* kList = "UI/Tournament/Board/List";
const char* kOwnRun = "UI/Tournament/Board/Your Run";
const char* kFeeMessage = "UI/Tournament/Fee Panel/Card/Message";
const char* kEnrolMessage = "UI/Tournament/Enrol Panel/Card/Message";
const char* kHeaderTokens = "UI/Menu/Header/Zelnar Badge/Value";
const char* kRunScore = "UI/Gameplay/Time Up Window/Panel/Score";

bool Shown(Engine& e, const char* path) {
    GameObject* o = e.Find(path);
    return o && o->activeInHierarchy();
}

std::string TextAt(Engine& e, const char* path) {
    GameObject* o = e.Find(path);
    Text* t = o ? o->GetComponent<Text>() : nullptr;
    return t ? t->text : std::string();
}

bool NothingInFlight(Engine& e) {
    HttpClient* http = HttpClient::Of(e);
    return !http || http->inFlight() == 0;
}

// A number as the screen writes it ("12.5"); 0 for anything else.
double NumberIn(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

// The fee the fee panel names ("You Need 10 ZELNARS ..."); `otherwise` when it names none.
int FeeNamedIn(const std::string& message, int otherwise) {
    const std::string head = "You Need ";
    if (message.rfind(head, 0) != 0) return otherwise;
    int fee = std::atoi(message.c_str() + head.size());
    return fee > 0 ? fee : otherwise;
}

std::string ButtonOf(const std::string& kind) {
    std::string b = kind;
    if (!b.empty()) b[0] = char(b[0] - 'a' + 'A');
    return b;
}

}  // namespace

TournamentBot::TournamentBot(std::string kind) : kind_(std::move(kind)), button_(ButtonOf(kind_)) {}

bool TournamentBot::Tap(Engine& e, const char* name) {
    auto c = FindButtonCentre(e, name);
    if (!c) return false;
    e.input().PointerDown(kPointer, *c);
    e.input().PointerUp(kPointer, *c);
    cooldown_ = kPressFrames;
    return true;
}

void TournamentBot::Note(Engine& e, const std::string& what) {
    e.Note("tournament", what);
}

bool TournamentBot::AnswerAccountPanels(Engine& e) {
    if (!player_.AnswerAccountPanels(e)) return false;
    cooldown_ = kPressFrames;
    return true;
}

void TournamentBot::Enter(Engine& e, Stage stage) {
    stage_ = stage;
    since_ = e.time().realTime;
    seen_ = View::None;
}

TournamentBot::View TournamentBot::ShownView(Engine& e) const {
    if (Shown(e, "UI/Tournament/Tutorial")) return View::Tutorial;
    if (Shown(e, "UI/Tournament/Fee Panel")) return View::Fee;
    if (Shown(e, "UI/Tournament/Enrol Panel")) return View::Enrol;
    if (Shown(e, kBoard)) return View::Board;
    return View::None;
}

std::string TournamentBot::Doing() const {
    switch (stage_) {
        case Stage::Menu:
            return uploaded_ ? "going back to the board after the upload"
                   : looked_ ? "earning the entry fee or opening the tournament again"
                             : "opening the tournament";
        case Stage::Panel:
            return "choosing the " + kind_ + " tournament";
        case Stage::Screen:
            return "on the tournament screen";
        case Stage::Run:
            return "playing the run";
        case Stage::TimeUp:
            return "on the time-up panel";
        case Stage::Reload:
            return "waiting for the game to reload after the upload";
        case Stage::Done:
            return "done";
    }
    return "";
}

void TournamentBot::BeforeFrame(Engine& e) {
    if (stage_ == Stage::Done) return;
    if (cooldown_ > 0) {
        --cooldown_;
        return;
    }
    // An advert takes the screen: nothing beneath it can be pressed until it has gone.
    if (auto* ads = dynamic_cast<TestModeAdNetwork*>(e.system<AdNetwork>()); ads && ads->showing())
        return;
    const double now = e.time().realTime;
    // The account's panels open when the backend's answers come, at any step: the name form of
    // a new player about a second after the login, the tutorial and the referral panel after
    // it. The chooser of kinds has a Close of its own, so there only a cover is answered; the
    // run's player answers them itself.
    if (stage_ != Stage::Panel && stage_ != Stage::Run && AnswerAccountPanels(e)) return;
    switch (stage_) {
        case Stage::Menu:
            OnMenu(e);
            break;
        case Stage::Panel:
            if (Tap(e, button_.c_str()))
                Enter(e, Stage::Screen);
            else if (AnswerAccountPanels(e))
                break;
            else if (now - since_ > kNoViewWait)
                Enter(e, Stage::Menu);  // the panel never came (a cover over the menu)
            break;
        case Stage::Screen:
            OnScreen(e);
            break;
        case Stage::Run:
            if (Shown(e, "UI/Gameplay/Time Up Window")) {
                player_.LetGo(e);
                score_ = int(NumberIn(TextAt(e, kRunScore)));
                Note(e, "time up, score " + TextAt(e, kRunScore));
                Enter(e, Stage::TimeUp);
            } else {
                player_.BeforeFrame(e);
            }
            break;
        case Stage::TimeUp:
            if (now - since_ < kPageLook) break;
            if (Tap(e, "Upload")) {
                uploaded_ = true;
                sceneLoads_ = e.sceneLoadCount();
                Note(e, "score uploaded");
                Enter(e, Stage::Reload);
            }
            break;
        case Stage::Reload:
            // The upload's answers come after the reload; the bot lets them land, so the board
            // it reads next shows the run it played. The game brings the player back to the
            // board then (the menu sees to that), or the menu's way in is there.
            if (e.sceneLoadCount() != sceneLoads_ && NothingInFlight(e)) Enter(e, Stage::Menu);
            break;
        case Stage::Done:
            break;
    }
}

void TournamentBot::OnMenu(Engine& e) {
    // The game brought the player to the screen by itself (after the upload).
    if (Shown(e, kScreen)) {
        Enter(e, Stage::Screen);
        return;
    }
    // Not at the menu: a level is on, or a panel covers the menu; the player handles both.
    if (!FindButtonCentre(e, "Ranking Button")) {
        since_ = e.time().realTime;
        player_.BeforeFrame(e);
        return;
    }
    if (e.time().realTime - since_ < kMenuLook) return;
    double tokens = NumberIn(TextAt(e, kHeaderTokens));
    // The screen tells whether the player is enrolled; without the fee it is only worth a look
    // once, to find out.
    if (uploaded_ || !looked_ || enrolled_ || tokens >= fee_) {
        if (Tap(e, "Ranking Button")) Enter(e, Stage::Panel);
        return;
    }
    if (!earning_) {
        earning_ = true;
        char have[32];
        std::snprintf(have, sizeof have, "%g", tokens);
        Note(e, std::string("earning the fee: ") + have + " of " + std::to_string(fee_) + " ZLR");
    }
    player_.BeforeFrame(e);  // a level: each one finished credits a token
}

void TournamentBot::OnScreen(Engine& e) {
    const double now = e.time().realTime;
    if (!Shown(e, kScreen)) {  // closed by its Back
        Enter(e, Stage::Menu);
        return;
    }
    View view = ShownView(e);
    if (view != seen_) {
        seen_ = view;
        since_ = now;
    }
    const double looked = now - since_;
    switch (view) {
        case View::None:
            if (looked > kNoViewWait && Tap(e, "Back")) Enter(e, Stage::Menu);
            break;
        case View::Tutorial:
            if (looked < kPageLook) break;
            if (Tap(e, "Next")) {
                Note(e, "tutorial page read");
                since_ = now;
            } else if (Tap(e, "Done")) {
                Note(e, "tutorial done");
            }
            break;
        case View::Fee:
            if (looked < kPanelLook) break;
            looked_ = true;
            fee_ = FeeNamedIn(TextAt(e, kFeeMessage), fee_);
            if (Tap(e, "Back")) {
                Note(e, "fee panel: " + TextAt(e, kFeeMessage));
                Enter(e, Stage::Menu);
            }
            break;
        case View::Enrol:
            if (looked < kPageLook) break;
            looked_ = true;
            if (Tap(e, "Enrol")) {  // the board follows on the same screen
                Note(e, "enrol panel:" + TextAt(e, kEnrolMessage));
                enrolled_ = true;
                earning_ = false;
                Enter(e, Stage::Screen);
            }
            break;
        case View::Board:
            looked_ = true;
            if (looked < kBoardLook || Shown(e, kLoading)) break;
            if (uploaded_) {
                // The screen reads the run again every few seconds: the upload shows there.
                // A headless game steps far faster than answers travel, so the bot gives up
                // only once no read is on its way.
                if (TextAt(e, kOwnRun).empty() && (looked < kOwnRunWait || !NothingInFlight(e)))
                    break;
                ReadBoard(e);
                Enter(e, Stage::Done);
                return;
            }
            if (Tap(e, "Play")) {
                Note(e, "run started");
                Enter(e, Stage::Run);
            }
            break;
    }
}

void TournamentBot::ReadBoard(Engine& e) {
    board_.clear();
    GameObject* list = e.Find(kList);
    if (!list) return;
    for (auto& child : list->children()) {
        if (!child->activeSelf()) continue;
        Row row;
        if (auto* ui = child->GetComponent<LeaderboardUI>()) {
            row.rank = ui->rank();
            row.name = ui->userName();
            row.score = ui->score();
            row.own = ui->selectedState && ui->selectedState->activeSelf();
            if (ui->verifiedMark && ui->verifiedMark->activeSelf())
                row.verified = ui->verifiedScore();
        } else {
            row.separator = true;
        }
        board_.push_back(row);
    }
    ownRun_ = TextAt(e, kOwnRun);
    Note(e, "board read, " + std::to_string(board_.size()) + " rows");
}

std::vector<std::string> TournamentBot::Report() const {
    std::vector<std::string> lines;
    lines.push_back("tournament " + kind_ + ": score " + std::to_string(score_));
    for (const Row& r : board_) {
        if (r.separator) {
            lines.push_back("board:   ...");
            continue;
        }
        lines.push_back("board: " + r.rank + ". " + r.name + "  " + r.score +
                        (r.verified.empty() ? "" : "  verified " + r.verified) +
                        (r.own ? "  <- you" : ""));
    }
    if (board_.empty()) lines.push_back("board: (no rows)");
    lines.push_back("board: " + (ownRun_.empty() ? std::string("(no run of yours)") : ownRun_));
    return lines;
}

}  // namespace hr
