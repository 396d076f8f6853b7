/*
 * Sends queued payouts to their providers from a few worker threads. Each worker claims one due
 * payout under a lease in a first store transaction, calls the provider with no transaction open,
 * and records the answer in a second one. Lasting state lives in the store; the mutex guards only
 * the wallet tokens, the wake count, the stop flag and the thread list, and is never held during a
 * provider call.
 */
#include "economy/payouts.hpp"

#include <algorithm>
#include <chrono>

#include "crypto.hpp"
#include "economy/withdrawals.hpp"
#include "timeutil.hpp"

namespace hoserush::server {
namespace {

// An idle worker looks again after this long even without a Wake, which is how it finds retries
// that have come due.
constexpr auto kIdlePoll = std::chrono::milliseconds(200);
constexpr std::int64_t kMaxBackoffSeconds = 300;

// Starts as Unknown, the one answer that neither settles nor refunds.
struct Attempt {
    TransferAnswer answer = TransferAnswer::Unknown;
    std::string provider_reference;
    std::string error;
};

// Doubles with each attempt: 1 gives 2 s, 8 gives 256 s, and from 9 on 512 s is cut to 300 s.
// Capping the exponent also keeps the shift in range.
std::int64_t BackoffMs(std::int64_t attempts) {
    std::int64_t seconds = std::int64_t{1} << std::min<std::int64_t>(attempts, 9);
    return std::min(seconds, kMaxBackoffSeconds) * 1000;
}

}  // namespace

std::string PayoutOutbox::AccountKey(const std::string& gamertag) {
    std::string key = gamertag;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::string PayoutOutbox::NewReference() {
    return "payout-" + Hex(RandomBytes(16), true);
}

// The owner name is drawn anew for each outbox, so a restarted server does not pass for the one
// before it.
PayoutOutbox::PayoutOutbox(Core& core) : core_(core), owner_(Hex(RandomBytes(8), true)) {}

PayoutOutbox::~PayoutOutbox() {
    Stop();
}

// Does nothing while workers are running; after Stop it can start them again.
void PayoutOutbox::Start() {
    std::lock_guard lock(mutex_);
    if (!workers_.empty()) return;
    stopping_ = false;
    for (int i = 0; i < std::max(1, core_.settings.payout_workers); ++i)
        workers_.emplace_back([this, i] { Work(i); });
}

void PayoutOutbox::Stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The threads are taken out so that they are joined without the mutex, which they need in
        // order to see the flag and finish.
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& t : workers) t.join();
}

void PayoutOutbox::Wake() {
    {
        std::lock_guard lock(mutex_);
        // A count, not a flag: a worker notes it before looking for work, so a Wake that arrives
        // during the look still cuts its wait short.
        ++wakes_;
    }
    wake_.notify_all();
}

void PayoutOutbox::DropToken(std::int64_t payout_id) {
    std::lock_guard lock(mutex_);
    tokens_.erase(payout_id);
}

void PayoutOutbox::HoldToken(std::int64_t payout_id, std::string token) {
    std::lock_guard lock(mutex_);
    tokens_[payout_id] = std::move(token);
}

void PayoutOutbox::Work(int worker) {
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            seen = wakes_;
        }
        bool sent = false;
        // An exception leaving a thread's function would end the whole process. `sent` stays false
        // here, so the worker pauses before it tries again.
        try {
            sent = SendOne(worker);
        } catch (const std::exception& e) {
            core_.Log(std::string("payout worker: ") + e.what());
        }
        if (sent) continue;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kIdlePoll, [&] { return stopping_ || wakes_ != seen; });
    }
}

bool PayoutOutbox::SendOne(int worker) {
    const std::int64_t now_ms = ToMillis(core_.Now());
    const std::int64_t lease_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(core_.settings.payout_lease).count();
    // Workers of one instance must not share a lease, or two of them could send the same payout.
    const std::string me = owner_ + "/" + std::to_string(worker);
    std::optional<PayoutRecord> payout;
    core_.store->Write(
        [&](Tx& tx) { payout = tx.ClaimPayout(owner_, me, now_ms, now_ms + lease_ms); });
    if (!payout) return false;

    const std::string reference = payout->reference;
    Attempt attempt;
    std::optional<std::string> token;
    if (payout->kind == "wallet") {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(payout->id);
        if (it != tokens_.end()) token = it->second;
    }
    try {
        if (payout->kind == "zebedee") {
            auto r = core_.payouts->Pay(
                {payout->player_id, payout->destination, payout->amount, reference});
            attempt = {r.answer, r.provider_reference, r.error};
        } else if (payout->kind == "wallet") {
            auto r = token ? core_.wallet->MakeDeposit(*token, payout->currency, payout->amount,
                                                       reference)
                           : core_.wallet->FindDeposit(reference);
            attempt = {r.answer, r.provider_reference, r.error};
        } else {
            attempt = {TransferAnswer::Unknown, "", "unknown payout kind " + payout->kind};
        }
    } catch (const std::exception& e) {
        // The provider may have acted before the call failed, so this counts as Unknown; a refund
        // here could pay the player twice.
        attempt = {TransferAnswer::Unknown, "", e.what()};
    }

    const std::int64_t done_ms = ToMillis(core_.Now());
    const bool wallet = payout->kind == "wallet";
    switch (attempt.answer) {
        case TransferAnswer::Done:
            core_.store->Write([&](Tx& tx) {
                tx.FinishPayout(payout->id, "paid", attempt.provider_reference, done_ms);
            });
            core_.Log("payout " + std::to_string(payout->id) + " paid");
            core_.metrics.PayoutSettled(true);
            break;
        case TransferAnswer::Refused:
            // Nothing reached the player: the sats and the day's allowance go back.
            core_.store->Write([&](Tx& tx) {
                // The refund depends on FinishPayout accepting the change and shares its
                // transaction, so a payout cannot be marked failed without its refund or refunded
                // twice.
                if (!tx.FinishPayout(payout->id, "failed", "", done_ms)) return;
                tx.Post(payout->player_id, payout->currency, payout->amount,
                        wallet ? "wallet withdraw refund" : "withdraw refund", done_ms);
                ReleaseAllowance(tx, *payout);
            });
            core_.Log("payout " + std::to_string(payout->id) +
                      " refused and refunded: " + attempt.error);
            core_.metrics.PayoutSettled(false);
            break;
        case TransferAnswer::Unknown: {
            const std::int64_t next = done_ms + BackoffMs(payout->attempts + 1);
            // With the wallet token in hand this instance keeps the first go at the retry.
            const std::int64_t lease_until = token ? next + lease_ms : next;
            core_.store->Write([&](Tx& tx) {
                tx.RetryPayoutLater(payout->id, next, owner_, lease_until, attempt.error);
            });
            core_.Log("payout " + std::to_string(payout->id) + " not settled yet (" +
                      attempt.error + "); trying again");
            core_.metrics.PayoutUnsettled();
            // Returns before the token is erased, as the retry still needs it.
            return true;
        }
    }
    std::lock_guard lock(mutex_);
    tokens_.erase(payout->id);
    return true;
}

}  // namespace hoserush::server
