#pragma once
// The payout outbox. A withdrawal's debit and its pending payout commit in one transaction; the
// workers here send each payout to its provider under the payout's unique reference, settle it
// only on the provider's word (paid, or refused and refunded), try again with backoff while the
// answer is unknown, and take up whatever a stopped or killed server left pending. No serving
// thread ever waits for a provider.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core.hpp"

namespace hoserush::server {

class PayoutOutbox {
public:
    explicit PayoutOutbox(Core& core);
    ~PayoutOutbox();
    PayoutOutbox(const PayoutOutbox&) = delete;
    PayoutOutbox& operator=(const PayoutOutbox&) = delete;

    void Start();
    void Stop();  // waits for the payouts being sent; the rest stay pending in the store
    void Wake();  // a payout was queued, or the clock moved

    // This instance's name in payout leases: a payout it queues is its own to send first.
    const std::string& Owner() const { return owner_; }
    // A wallet deposit needs the player's wallet token, which is kept in memory only, until the
    // deposit is settled. After a restart it is gone and the deposit is looked up instead.
    void HoldToken(std::int64_t payout_id, std::string token);
    void DropToken(std::int64_t payout_id);

    // A new payout's reference: "payout-" and 128 random bits.
    static std::string NewReference();
    // The key a ZEBEDEE account's daily allowance is counted under: its gamer tag, ASCII folded.
    static std::string AccountKey(const std::string& gamertag);

private:
    bool SendOne(int worker);  // false when nothing was due
    void Work(int worker);

    Core& core_;
    const std::string owner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint64_t wakes_ = 0;
    std::unordered_map<std::int64_t, std::string> tokens_;
    std::vector<std::thread> workers_;
};

}  // namespace hoserush::server
