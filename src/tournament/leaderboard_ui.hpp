#pragma once
// One row of the leaderboard list: rank, name, score and sats texts, a background, the badge, the
// mark of the player's own row, and the verified mark with the score of the player's best run
// that the server re-played and reproduced (the one a prize is paid on; the row's score is the
// best reported one). A row whose verified run this game can play back has its watch control;
// one recorded by another build says so instead. Rows are copies of a template whose references
// are set in the scene.
#include <optional>
#include <string>
#include <vector>

#include "platform/component.hpp"

namespace hr {

class Text;
class Image;

class LeaderboardUI : public Component {
    HR_COMPONENT(LeaderboardUI)
public:
    Ref<Text> rankText;
    Ref<Text> nameText;
    Ref<Text> scoreText;
    Ref<Text> satsText;
    Ref<Image> dataBG;
    Ref<GameObject> selectedState;
    Ref<Image> badgeImage;
    Ref<GameObject> verifiedMark;
    Ref<Text> verifiedScoreText;            // beside the mark
    Ref<GameObject> watchButton;            // plays the verified run back
    Ref<GameObject> otherVersion;           // "played on another version"
    std::vector<std::string> badgeSprites;  // index 0 is the first-place badge

    std::string rank() const;
    void set_rank(const std::string& v);
    std::string userName() const;
    void set_userName(const std::string& v);
    std::string score() const;
    void set_score(const std::string& v);
    std::string sats() const;
    void set_sats(const std::string& v);
    Color bg_color() const;
    void set_bg_color(Color c);
    void set_badge(int index);
    void set_state(bool on);
    // The mark and its score: shown with the best verified run, hidden without one.
    void set_verified(std::optional<int> best);
    std::string verifiedScore() const;
    // The verified run behind the mark and the build that recorded it: the watch control when
    // it is this game's build, the other version's note when it is not, neither without a run.
    void set_run(const std::optional<std::string>& runId, const std::optional<std::string>& build);
    const std::string& runId() const { return runId_; }
    bool watchable() const { return watchButton && watchButton->activeSelf(); }
    // The watch control's press: the run is read (or found kept) and played back.
    void Watch();
    bool CallMethod(std::string_view method) override;

    void Serialize(Archive& a) override;

private:
    std::string runId_;
};

}  // namespace hr
