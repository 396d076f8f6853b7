#pragma once
// The store as the server holds it: passes every call through, counts the failures for the
// operator, and remembers whether a write has failed since commits were last seen to go
// through, for /ready.
#include <atomic>
#include <cstdint>
#include <memory>

#include "metrics.hpp"
#include "store/store.hpp"

namespace hoserush::server {

class CountingStore final : public Store {
public:
    CountingStore(std::unique_ptr<Store> store, Metrics& metrics);

    std::optional<CommitStamp> Stamp() const override;
    void Read(const std::function<void(Tx&)>& fn) override;
    void Write(const std::function<void(Tx&)>& fn) override;
    bool QueuesWrites() const override;
    void Queue(std::function<void(Tx&)> fn, WriteDone done) override;
    void WaitForQueued() override;

    // False once a write has failed in the store (a full disk, a lost database, a conflict run
    // out of tries), until ProveCommits has seen one commit after it. A write that commits
    // proves nothing alone: one that changed nothing commits on a full disk too.
    bool CommitsProven() const;
    // Commits a change that reaches the disk and that no player sees; true when it held. One
    // proof at a time: a caller that finds one running is told false at once rather than wait
    // (a locked database holds a proof for the busy timeout).
    bool ProveCommits(std::int64_t now_ms);

private:
    void WriteFailed();

    std::unique_ptr<Store> store_;
    Metrics& metrics_;
    std::atomic<std::uint64_t> failed_writes_{0};
    std::atomic<std::uint64_t> proven_through_{0};  // failed writes before the last proof
    std::atomic<bool> proving_{false};
};

}  // namespace hoserush::server
