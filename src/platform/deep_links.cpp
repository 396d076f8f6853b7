/*
 * Queues links under a mutex and raises them one by one in the frame's completion step.
 */
#include "platform/deep_links.hpp"

namespace hr {

DeepLinks& DeepLinks::Of(Engine& engine) {
    if (DeepLinks* links = engine.system<DeepLinks>()) return *links;
    return engine.AddSystem(std::make_unique<DeepLinks>());
}

void DeepLinks::Deliver(std::string url) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_.push_back(std::move(url));
}

void DeepLinks::DeliverCompletions() {
    std::vector<std::string> links;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping the list out releases the lock before handlers run, so a handler may call
        // Deliver; its link waits for the next delivery.
        links.swap(arrived_);
    }
    for (std::string& url : links) {
        absoluteURL_ = url;
        deepLinkActivated.Raise(url);
    }
}

}  // namespace hr
