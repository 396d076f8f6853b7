#pragma once
// The bot's tournament run: plays levels until it holds the entry fee, opens the tournament of
// one kind from the menu, reads the tutorial, enrols, plays the 120-second run, uploads the score
// and reads the board it lands on. Every step is a press on a control that a finger could reach.
#include <string>
#include <vector>

#include "app/bot.hpp"

namespace hr {

class TournamentBot : public InputDriver {
public:
    struct Row {
        std::string rank, name, score;
        std::string verified;    // the best verified run's score beside the mark; empty: none
        bool own = false;        // the player's own row (marked)
        bool separator = false;  // the line before the player's row further down
    };

    // `kind`: "daily", "weekly" or "monthly", as the menu's buttons pass it.
    explicit TournamentBot(std::string kind);
    void BeforeFrame(Engine& engine) override;
    bool ClosesAdverts() const override { return true; }
    bool Finished() const override { return stage_ == Stage::Done; }

    // What the bot is doing, for a run that never gets to the board.
    std::string Doing() const;
    int score() const { return score_; }
    const std::vector<Row>& board() const { return board_; }
    // The screen's line of the player's own run, as read with the board.
    const std::string& ownRun() const { return ownRun_; }
    // The score and the board as the run prints them.
    std::vector<std::string> Report() const;

private:
    enum class Stage { Menu, Panel, Screen, Run, TimeUp, Reload, Done };
    enum class View { None, Tutorial, Fee, Enrol, Board };

    bool Tap(Engine& e, const char* name);
    bool AnswerAccountPanels(Engine& e);
    void Note(Engine& e, const std::string& what);
    View ShownView(Engine& e) const;
    void OnMenu(Engine& e);
    void OnScreen(Engine& e);
    void ReadBoard(Engine& e);
    void Enter(Engine& e, Stage stage);

    std::string kind_;
    std::string button_;  // the menu panel's button of the kind
    BotDriver player_;    // plays the levels: the ones that earn tokens and the run's
    Stage stage_ = Stage::Menu;
    double since_ = 0;  // game time the current stage (or view) began
    View seen_ = View::None;
    int cooldown_ = 0;       // frames to wait after a press
    bool looked_ = false;    // the screen was opened once in this run (past the tutorial)
    bool enrolled_ = false;  // the enrol control was pressed
    bool uploaded_ = false;
    bool earning_ = false;  // playing levels for the fee (said once)
    int fee_ = 10;          // until the fee panel names it
    int sceneLoads_ = -1;
    int score_ = -1;
    std::vector<Row> board_;
    std::string ownRun_;
};

}  // namespace hr
