#pragma once
// Who is connected, from where and in which phase: the caps per address and in all, the order in
// which connections make room for a new one, and which ones have run out of time. No sockets
// here: the listener owns the connections, and the table only tells it which ones to end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace hoserush::server {

enum class Phase : std::uint8_t {
    Idle,      // between requests: nothing received, nothing to send
    Head,      // part of a request head has arrived
    Body,      // the head is complete, part of its body has arrived
    Writing,   // answers wait for the peer to read them
    Closing,   // the last answer went out; reading until the peer closes
    Handling,  // a request is with the handler, or parked for its answer: never ended
};
constexpr std::size_t kTimedPhases = 5;  // every phase before Handling has a deadline

// Why the table ended a connection.
enum class Ending : std::uint8_t { None, TimedOut, Evicted };

// The table's part of a connection; the listener's connection derives from it.
struct TableEntry {
    std::string address;  // the peer's numeric address, the key of the per-address cap
    // The rest is the table's, under its lock.
    Phase phase = Phase::Idle;
    Ending ending = Ending::None;
    bool busy = false;           // a serving thread has it: neither timed out nor evicted meanwhile
    bool counted = false;        // holds a place under the caps
    std::int64_t since_ms = 0;   // when its phase's clock started
    TableEntry* prev = nullptr;  // its phase's list, oldest first
    TableEntry* next = nullptr;
    TableEntry* all_prev = nullptr;  // every connection, for Stop
    TableEntry* all_next = nullptr;
};

class ConnectionTable {
public:
    struct Limits {
        std::size_t max_connections = 4096;
        std::size_t max_per_address = 256;
        std::array<std::int64_t, kTimedPhases> timeout_ms{};  // by phase
    };
    enum class Admission { Admitted, AddressFull, Full };

    // `end` is called under the table's lock for each connection the table ends; it may only
    // wake the connection's owner (shut its read side), never free it or take the lock.
    ConnectionTable(Limits limits, std::function<void(TableEntry&)> end);
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Takes a new connection in phase Idle. At the total cap it makes room by ending the oldest
    // idle connection, else the oldest one waiting for its head; Full when neither exists.
    Admission Add(TableEntry& e, std::int64_t now_ms);
    // Ends every connection past its phase's deadline that no serving thread holds.
    void Sweep(std::int64_t now_ms);
    // A serving thread takes the connection; anything but None means the table ended it, and
    // `phase` says what it was doing then.
    Ending Take(TableEntry& e, Phase* phase = nullptr);
    // The serving thread is done with it for now. The phase's clock starts again when the phase
    // changes or `restart` is set.
    void Release(TableEntry& e, Phase phase, std::int64_t now_ms, bool restart);
    // From now on a connection in `phase` ends `timeout_ms` after its clock started, also one
    // that is in it already.
    void SetTimeout(Phase phase, std::int64_t timeout_ms);
    // Forgets the connection; the table never names it again.
    void Remove(TableEntry& e);
    // Every connection still known, for a listener that has stopped its threads.
    std::vector<TableEntry*> All();

    std::size_t Count();
    std::size_t CountFrom(const std::string& address);

private:
    struct List {
        TableEntry* front = nullptr;
        TableEntry* back = nullptr;
    };
    void Link(TableEntry& e, std::int64_t now_ms);
    void Unlink(TableEntry& e);
    void Uncount(TableEntry& e);
    void End(TableEntry& e, Ending why);
    TableEntry* OldestFree(Phase phase);
    static bool Timed(Phase p) { return static_cast<std::size_t>(p) < kTimedPhases; }

    Limits limits_;
    std::function<void(TableEntry&)> end_;
    std::mutex mutex_;
    std::array<List, kTimedPhases> lists_;
    TableEntry* all_ = nullptr;
    std::size_t count_ = 0;
    std::unordered_map<std::string, std::size_t> per_address_;
};

}  // namespace hoserush::server
