#pragma once
// An answer that may come later. The listener hands one over with every request; whoever holds
// it answers once, from any thread, before the handler returns or long after.
#include <memory>

#include "hoserush/server/server.hpp"

namespace hoserush::server {

class Responder {
public:
    // Where the answer goes; the listener provides it.
    class Sink {
    public:
        virtual ~Sink() = default;
        // Called exactly once (this or AnswerCopy), from the thread that answers.
        virtual void Answer(HttpResponse response) = 0;
        // The same with a copy, which a sink may write into buffers it keeps.
        virtual void AnswerCopy(const HttpResponse& response) { Answer(response); }
    };

    Responder() = default;  // answers nothing
    explicit Responder(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept = default;
    // The one replaced, if it had not answered, answers 500 as if it had been destroyed.
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    // Never called: the client gets a 500 rather than waiting for ever.
    ~Responder();

    // Sends the answer; only the first call (of this or SendCopy) counts.
    void operator()(HttpResponse response);
    // Sends a copy of `response`, which stays the caller's: a handler that keeps its answer's
    // buffers from one request to the next, and a connection that keeps its own, allocate
    // nothing for an answer no longer than the last.
    void SendCopy(const HttpResponse& response);
    // True until it has answered.
    explicit operator bool() const { return sink_ != nullptr; }

private:
    void Abandon() noexcept;
    std::shared_ptr<Sink> sink_;
};

}  // namespace hoserush::server
