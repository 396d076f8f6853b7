#include "http/responder.hpp"

#include "api/api.hpp"

namespace hoserush::server {

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        Abandon();
        sink_ = std::move(other.sink_);
    }
    return *this;
}

Responder::~Responder() {
    Abandon();
}

void Responder::operator()(HttpResponse response) {
    if (auto sink = std::move(sink_)) sink->Answer(std::move(response));
}

void Responder::SendCopy(const HttpResponse& response) {
    if (auto sink = std::move(sink_)) sink->AnswerCopy(response);
}

void Responder::Abandon() noexcept {
    auto sink = std::move(sink_);
    if (!sink) return;
    HttpResponse answer;
    answer.status = 500;
    try {
        answer = ErrorResponse(500, "internal", "The server failed to answer.");
    } catch (...) {
        // Out of memory: a bare 500 still frees the connection.
    }
    try {
        sink->Answer(std::move(answer));
    } catch (...) {
        // A destructor must not throw; the connection then waits for Stop.
    }
}

}  // namespace hoserush::server
