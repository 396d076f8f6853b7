#pragma once
// The game's client of its backend (docs/api.md): login with the device's identifier, account
// info and display name, statistics and leaderboards, inventory and the named server functions.
// Every call takes a success and an error handler; one of them runs later, on the main thread,
// in the frame's completion step, and neither runs once `owner` is destroyed. The session ticket
// lives in this object's memory only: never stored, never logged, never handed out. Calls that
// change money, scores or enrolment carry a fresh Idempotency-Key each.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_types.hpp"
#include "platform/http.hpp"

namespace hr {

class BackendClient : public EngineSystem {
public:
    template <class R>
    using Success = std::function<void(const R&)>;
    using Failure = std::function<void(const BackendError&)>;

    // `baseUrl`: "http://127.0.0.1:8080", without a path.
    BackendClient(HttpClient& http, std::string baseUrl);
    // Installs the client on the engine, once; a second call keeps the first client.
    static BackendClient& Install(Engine& engine, HttpClient& http, std::string baseUrl);
    static BackendClient* Of(Engine& engine);

    // The backend title this game belongs to. The server serves one title, so it is not sent;
    // it is kept for the login controller, which fills it in when it is empty.
    const std::string& titleId() const { return titleId_; }
    void SetTitleId(std::string titleId) { titleId_ = std::move(titleId); }
    const std::string& baseUrl() const { return baseUrl_; }
    bool loggedIn() const { return !ticket_.empty(); }

    // The ticket of a login is kept even when the component that asked is gone by the answer.
    void LoginWithCustomId(const Object& owner, const CustomIdLoginRequest& request,
                           Success<LoginResult> onSuccess, Failure onError);
    void GetAccountInfo(const Object& owner, Success<AccountInfo> onSuccess, Failure onError);
    void UpdateDisplayName(const Object& owner, const std::string& displayName,
                           Success<DisplayNameResult> onSuccess, Failure onError);
    // The older player that holds the ZEBEDEE account this player's fresh login linked; an error
    // "no_recovery" when none does, "recovery_refused" with the reason when it cannot be taken.
    void GetOlderPlayer(const Object& owner, Success<OlderPlayer> onSuccess, Failure onError);
    // This device logs in as `playerId` from now on (the player GetOlderPlayer offered); log in
    // again to play as it.
    void TakeOverPlayer(const Object& owner, const std::string& playerId,
                        Success<OlderPlayer> onSuccess, Failure onError);
    void UpdateStatistics(const Object& owner, const std::vector<StatisticValue>& statistics,
                          Success<StatisticsResult> onSuccess, Failure onError);
    void GetLeaderboard(const Object& owner, const LeaderboardRequest& request,
                        Success<LeaderboardResult> onSuccess, Failure onError);
    void GetLeaderboardAroundPlayer(const Object& owner, const AroundPlayerRequest& request,
                                    Success<LeaderboardResult> onSuccess, Failure onError);
    void GetUserInventory(const Object& owner, Success<InventoryResult> onSuccess, Failure onError);
    void ExecuteFunction(const Object& owner, const FunctionRequest& request,
                         Success<FunctionResult> onSuccess, Failure onError);
    // A tournament run's id and seed, and, after its score, the run's recipe for the server to
    // play it again.
    void StartTournamentRun(const Object& owner, Success<TournamentRunStart> onSuccess,
                            Failure onError);
    void UploadTournamentRun(const Object& owner, const std::string& runId, std::int32_t score,
                             const nlohmann::json& recipe, Success<TournamentRunUpload> onSuccess,
                             Failure onError);
    // The player's latest uploaded runs (at most `count`), the latest first.
    void GetTournamentRuns(const Object& owner, int count, Success<TournamentRuns> onSuccess,
                           Failure onError);
    // Any player's verified run with its recipe, to watch it (a run not verified: 404).
    void GetRunRecipe(const Object& owner, const std::string& runId,
                      Success<WatchedRunRecipe> onSuccess, Failure onError);

    // A PUT of a JSON body to any address; the answer's status (0: none) goes to `onDone`. The
    // session ticket goes along only to this backend's own addresses, never to another host.
    void PutJson(const Object& owner, const std::string& url, const nlohmann::ordered_json& body,
                 std::function<void(int status)> onDone);

    // Whether a server function changes money, scores or enrolment (and so carries a key).
    static bool ChangesState(std::string_view function);

private:
    // `read` makes the result of the answer's JSON off the main thread (it may use nothing but
    // its argument); `onAnswer` gets that result in the frame.
    template <class R>
    void Call(const Object& owner, HttpMethod method, const std::string& path,
              const std::optional<nlohmann::ordered_json>& body, bool keyed,
              std::function<R(const nlohmann::json&)> read, std::function<void(const R&)> onAnswer,
              Failure onError);

    HttpClient& http_;
    std::string baseUrl_;
    std::string titleId_;
    std::string ticket_;
    Object lifetime_;  // owns the login's request, so its ticket is kept whoever asked
};

// "2025-03-10T00:00:00Z" as a UTC time; nullopt for anything else.
std::optional<std::chrono::sys_seconds> ParseUtc(std::string_view text);

}  // namespace hr
