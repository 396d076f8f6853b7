#pragma once
// The verifier's side of the server's run queue: claim a run of this build with a lease, play it
// again, report the score it made or why it cannot be played. The server's API with the
// operator's key is the only way in, so a verifier needs an address and a key, never the store.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace hr::verify {

struct QueueOptions {
    std::string server;                    // "https://host:port" (no trailing /)
    std::string adminKey;                  // the operator's key; never logged
    std::string build;                     // this program's build: only its runs are claimed
    std::string verifier;                  // this verifier's name (DefaultVerifierName, or --name)
    std::chrono::milliseconds idle{1000};  // the wait when no run is queued or the server is away
    std::chrono::seconds timeout{30};      // one call to the server
};

// What one replay gave: a score, or the reason the recipe cannot be played; or, with `failure`,
// no verdict at all (the replay could not be started here), which is not reported.
struct Verdict {
    std::optional<std::int64_t> score;
    std::string refusal;
    std::string failure;
};
// Plays a recipe whose seed is the run's (the queue checks that before).
using Replayer = std::function<Verdict(const nlohmann::json& recipe)>;

class VerifierQueue {
public:
    VerifierQueue(QueueOptions options, Replayer replay);

    // Claims one run, plays it and reports it. nullopt: none was waiting (or the server did not
    // answer); otherwise the run's id and the server's status after the report.
    struct Done {
        std::string runId;
        std::string status;  // verified, review, refused; "lost" when the lease went elsewhere
    };
    std::optional<Done> VerifyOne();

    // VerifyOne until `stop` says so, waiting `idle` whenever nothing was done (or as long as the
    // server's Retry-After asks, when it refused the claim); with `untilEmpty`, until nothing
    // was done.
    void Run(const std::function<bool()>& stop, bool untilEmpty = false);

private:
    struct Answer {
        long status = 0;  // 0: no answer
        std::string body;
        std::string error;
        long retryAfter = -1;  // seconds, when the answer said
    };
    Answer Post(const std::string& path, const nlohmann::json& body) const;

    QueueOptions options_;
    Replayer replay_;
    std::chrono::seconds wait_{0};  // the server asked this verifier to come back after this
};

// A verifier's name, sent with every claim and shown on the server's /metrics: 1 to 64 letters,
// digits or ".-_+". "host-pid" by default, so that each process has its own.
bool ValidVerifierName(const std::string& name);
std::string DefaultVerifierName();

}  // namespace hr::verify
