/*
 * Fills one leaderboard row's scene objects with text, colour, badge and marks, and reads the
 * texts back from them. The text objects themselves hold the values, so a getter returns what is
 * displayed; an unset reference reads as empty and ignores writes. The run id is the exception:
 * set_run keeps it in the row, and a press arriving through CallMethod as "Watch" hands it to
 * RunWatch, provided the watch control is active.
 */
#include "tournament/leaderboard_ui.hpp"

#include "platform/ui.hpp"
#include "tournament/build_id.hpp"
#include "tournament/run_watch.hpp"

namespace hr {

namespace {
std::string TextOf(const Ref<Text>& t) {
    return t ? t->text : std::string();
}
void SetText(const Ref<Text>& t, const std::string& v) {
    if (t) t->text = v;
}
}  // namespace

void LeaderboardUI::Serialize(Archive& a) {
    a("rankText", rankText);
    a("nameText", nameText);
    a("scoreText", scoreText);
    a("satsText", satsText);
    a("dataBG", dataBG);
    a("selectedState", selectedState);
    a("badgeImage", badgeImage);
    a("badgeSprites", badgeSprites);
    a("verifiedMark", verifiedMark);
    a("verifiedScoreText", verifiedScoreText);
    a("watchButton", watchButton);
    a("otherVersion", otherVersion);
}

std::string LeaderboardUI::rank() const {
    return TextOf(rankText);
}
void LeaderboardUI::set_rank(const std::string& v) {
    SetText(rankText, v);
}
std::string LeaderboardUI::userName() const {
    return TextOf(nameText);
}
void LeaderboardUI::set_userName(const std::string& v) {
    SetText(nameText, v);
}
std::string LeaderboardUI::score() const {
    return TextOf(scoreText);
}
void LeaderboardUI::set_score(const std::string& v) {
    SetText(scoreText, v);
}
std::string LeaderboardUI::sats() const {
    return TextOf(satsText);
}
void LeaderboardUI::set_sats(const std::string& v) {
    SetText(satsText, v);
}
Color LeaderboardUI::bg_color() const {
    return dataBG ? dataBG->color : Color{};
}
void LeaderboardUI::set_bg_color(Color c) {
    if (dataBG) dataBG->color = c;
}

void LeaderboardUI::set_badge(int index) {
    // An index outside the sprites (a position below 0 never comes from the backend) shows none.
    if (!badgeImage || index < 0 || index >= int(badgeSprites.size())) return;
    badgeImage->sprite = badgeSprites[size_t(index)];
}

void LeaderboardUI::set_state(bool on) {
    if (selectedState) selectedState->SetActive(on);
}

// Presence decides, not the value: a best of 0 is still a verified run and shows the mark with
// "0".
void LeaderboardUI::set_verified(std::optional<int> best) {
    if (verifiedMark) verifiedMark->SetActive(best.has_value());
    SetText(verifiedScoreText, best ? std::to_string(*best) : std::string());
}
std::string LeaderboardUI::verifiedScore() const {
    return TextOf(verifiedScoreText);
}

void LeaderboardUI::set_run(const std::optional<std::string>& runId,
                            const std::optional<std::string>& build) {
    runId_ = runId.value_or("");
    // A run without a build, or with another build's id, is not ours and gets the other-version
    // note. Without a run `ours` is false too, and the runId test below keeps the note hidden.
    const bool ours = runId && build && *build == SimulationBuildId();
    if (watchButton) watchButton->SetActive(ours);
    if (otherVersion) otherVersion->SetActive(runId && !ours);
}

void LeaderboardUI::Watch() {
    // The id is tested as well as the control, because runId_ stays empty until set_run stores
    // one, whatever the control's active flag says.
    if (!watchable() || runId_.empty()) return;
    RunWatch::Of(engine()).Open(runId_, {});
}

bool LeaderboardUI::CallMethod(std::string_view method) {
    if (method != "Watch") return false;
    Watch();
    return true;
}

}  // namespace hr
