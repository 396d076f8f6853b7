/*
 * Tracks open connections in intrusive lists, one per timed phase plus one of all entries, and
 * picks those to end. Add admits an entry, Take and Release bracket a thread's work on it, and
 * Sweep ends the overdue. An ended entry leaves its phase list and the counts at once but stays in
 * the list of all until its owner calls Remove. Public methods lock the mutex; the private helpers
 * rely on their caller holding it.
 */
#include "http/connection_table.hpp"

#include <algorithm>

namespace hoserush::server {

ConnectionTable::ConnectionTable(Limits limits, std::function<void(TableEntry&)> end)
    : limits_(limits), end_(std::move(end)) {}

// Appends `e` to its phase's list; the lists stay sorted by since_ms because every entry joins
// at the back with the latest time.
void ConnectionTable::Link(TableEntry& e, std::int64_t now_ms) {
    List& list = lists_[static_cast<std::size_t>(e.phase)];
    // Callers read the clock before they get the lock, so times can arrive out of order: with 1000
    // at the back, a 998 is stored as 1000. Sweep stops at the first young entry and needs this
    // order.
    e.since_ms = list.back ? std::max(now_ms, list.back->since_ms) : now_ms;
    e.prev = list.back;
    e.next = nullptr;
    (list.back ? list.back->next : list.front) = &e;
    list.back = &e;
}

void ConnectionTable::Unlink(TableEntry& e) {
    // An entry in no list has null links, and unlinking it would overwrite the list's front and
    // back with null.
    if (!Timed(e.phase) || e.ending != Ending::None || !e.counted) return;
    List& list = lists_[static_cast<std::size_t>(e.phase)];
    (e.prev ? e.prev->next : list.front) = e.next;
    (e.next ? e.next->prev : list.back) = e.prev;
    e.prev = e.next = nullptr;
}

void ConnectionTable::Uncount(TableEntry& e) {
    // End and the later Remove both come here; the flag makes the second call do nothing.
    if (!e.counted) return;
    e.counted = false;
    --count_;
    auto it = per_address_.find(e.address);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

// The place is free at once; the owner closes the socket when it sees the end.
void ConnectionTable::End(TableEntry& e, Ending why) {
    // Must come before the next two steps: Unlink skips an entry that is uncounted or has an
    // ending.
    Unlink(e);
    Uncount(e);
    e.ending = why;
    end_(e);
}

TableEntry* ConnectionTable::OldestFree(Phase phase) {
    for (TableEntry* e = lists_[static_cast<std::size_t>(phase)].front; e; e = e->next)
        if (!e->busy) return e;
    return nullptr;
}

ConnectionTable::Admission ConnectionTable::Add(TableEntry& e, std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    // Checked before any eviction, so an address at its own cap cannot push out others.
    auto it = per_address_.find(e.address);
    if (it != per_address_.end() && it->second >= limits_.max_per_address)
        return Admission::AddressFull;
    if (count_ >= limits_.max_connections) {
        // Idle ones first: their clients reconnect on their next request. Then the oldest head
        // still arriving, the likeliest to be trickled. Requests being served are never touched.
        TableEntry* victim = OldestFree(Phase::Idle);
        if (!victim) victim = OldestFree(Phase::Head);
        if (!victim) return Admission::Full;
        End(*victim, Ending::Evicted);
    }
    e.phase = Phase::Idle;
    e.ending = Ending::None;
    e.busy = false;
    e.counted = true;
    ++count_;
    ++per_address_[e.address];
    Link(e, now_ms);
    e.all_prev = nullptr;
    e.all_next = all_;
    if (all_) all_->all_prev = &e;
    all_ = &e;
    return Admission::Admitted;
}

void ConnectionTable::Sweep(std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    for (std::size_t p = 0; p < kTimedPhases; ++p) {
        // With now 10000 and a timeout of 4000, a clock started at 6000 has run out and one at
        // 6001 has not.
        const std::int64_t limit = now_ms - limits_.timeout_ms[p];
        for (TableEntry* e = lists_[p].front; e && e->since_ms <= limit;) {
            // Saved first because End clears the entry's links.
            TableEntry* next = e->next;
            if (!e->busy) End(*e, Ending::TimedOut);
            e = next;
        }
    }
}

Ending ConnectionTable::Take(TableEntry& e, Phase* phase) {
    std::lock_guard lock(mutex_);
    if (phase) *phase = e.phase;
    if (e.ending == Ending::None) e.busy = true;
    return e.ending;
}

void ConnectionTable::Release(TableEntry& e, Phase phase, std::int64_t now_ms, bool restart) {
    std::lock_guard lock(mutex_);
    e.busy = false;
    if (e.ending != Ending::None || (phase == e.phase && !restart)) return;
    // Unlink finds the list by the old phase, so the phase changes only afterwards.
    Unlink(e);
    e.phase = phase;
    if (Timed(phase)) Link(e, now_ms);
}

void ConnectionTable::SetTimeout(Phase phase, std::int64_t timeout_ms) {
    std::lock_guard lock(mutex_);
    if (Timed(phase)) limits_.timeout_ms[static_cast<std::size_t>(phase)] = timeout_ms;
}

void ConnectionTable::Remove(TableEntry& e) {
    std::lock_guard lock(mutex_);
    Unlink(e);
    Uncount(e);
    e.ending = Ending::Evicted;  // never linked again
    (e.all_prev ? e.all_prev->all_next : all_) = e.all_next;
    if (e.all_next) e.all_next->all_prev = e.all_prev;
    e.all_prev = e.all_next = nullptr;
}

std::vector<TableEntry*> ConnectionTable::All() {
    std::lock_guard lock(mutex_);
    std::vector<TableEntry*> out;
    for (TableEntry* e = all_; e; e = e->all_next) out.push_back(e);
    return out;
}

std::size_t ConnectionTable::Count() {
    std::lock_guard lock(mutex_);
    // Ended entries awaiting Remove are not in this number, though All still returns them.
    return count_;
}

std::size_t ConnectionTable::CountFrom(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = per_address_.find(address);
    return it == per_address_.end() ? 0 : it->second;
}

}  // namespace hoserush::server
