/*
 * Checks what happens to delivery when handlers subscribe, unsubscribe or are copied around an
 * Event, and when a Subscription outlives the event it came from.
 */
#include <gtest/gtest.h>

#include "platform/event.hpp"

using namespace hr;

TEST(EventTest, HandlerRemovedDuringRaiseIsNotCalledAfterwards) {
    Event<> e;
    int first = 0, second = 0;
    Subscription s2;
    Subscription s1 = e.Subscribe([&] {
        ++first;
        s2.Reset();  // the next handler leaves while the event is being raised
    });
    // The first handler captured `s2` by reference while it was still empty, so by the time of the
    // raise it resets this subscription.
    s2 = e.Subscribe([&] { ++second; });
    e.Raise();
    e.Raise();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
}

TEST(EventTest, HandlerMayUnsubscribeItselfAndAddOthers) {
    Event<int> e;
    std::vector<int> seen;
    Subscription self, added;
    self = e.Subscribe([&](int v) {
        seen.push_back(v);
        self.Reset();
        added = e.Subscribe([&](int w) { seen.push_back(100 + w); });
    });
    e.Raise(1);
    e.Raise(2);
    // The first raise records 1 and swaps the handlers; the second reaches only the added one,
    // which records 100 + 2.
    EXPECT_EQ(seen, (std::vector<int>{1, 102}))
        << "handlers added during a raise wait for the next one";
}

TEST(EventTest, SubscriptionOutlivesEventAndCopiesStartEmpty) {
    Subscription s;
    {
        Event<> e;
        s = e.Subscribe([] {});
        Event<> copy = e;
        EXPECT_EQ(copy.SubscriberCount(), 0u);
        EXPECT_EQ(e.SubscriberCount(), 1u);
    }
    s.Reset();  // the event is gone: nothing to detach, nothing breaks
    EXPECT_FALSE(s.Active());
}
