/*
 * Checks how an Animator turns frame steps into a state's normalised time, and what Play does with
 * new, current and unknown names. The fixture starts each test in Idle on a fresh engine, and Run
 * advances it in steps of 1/60 s. Normalised time is elapsed game time times speed, divided by the
 * state's length, and it goes back to 0 only when the state changes.
 */
#include <gtest/gtest.h>

#include "platform/platform.hpp"

using namespace hr;

namespace {

struct AnimatorTest : ::testing::Test {
    Engine engine;
    Animator* animator = nullptr;
    AnimatorTest() {
        GameObject* unit = engine.CreateObject("Civilian");
        animator = unit->AddComponent<Animator>();
        animator->states = {"Idle", "Run", "Walk", "Win"};
        // Paired with states by index. Walk and Win have no entry; 2.5 s of Walk reads 2.5 below,
        // so a missing length counts as 1 s.
        animator->lengths = {1, 0.5f};
        animator->Play("Idle");
    }
    void Run(double seconds) {
        // The added 0.5 rounds to the nearest whole step: 0.25 s gives int(15.5) = 15.
        for (int i = 0; i < int(seconds * 60 + 0.5); ++i) engine.Step(1.0 / 60);
    }
};

TEST_F(AnimatorTest, PlaybackSpeedStaysAcrossLaterStates) {
    animator->speed = 1.2f;
    ASSERT_TRUE(animator->Play("Win"));
    ASSERT_TRUE(animator->Play("Idle"));
    EXPECT_FLOAT_EQ(animator->speed, 1.2f);
    Run(1);
    EXPECT_NEAR(animator->normalizedTime(), 1.2f, 1e-3f);
}

TEST_F(AnimatorTest, UnknownStatesAreRefusedWithAWarningAndTheCurrentOneStays) {
    ASSERT_TRUE(animator->Play("Run"));
    Run(0.25);
    LogCapture log;
    EXPECT_FALSE(animator->Play("Dance"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "no state 'Dance'"));
    EXPECT_TRUE(log.Contains("Civilian"));
    EXPECT_EQ(animator->currentState(), "Run");
    EXPECT_NEAR(animator->normalizedTime(), 0.5f, 1e-3f);  // Run lasts half a second
}

TEST_F(AnimatorTest, TimeFollowsScaledGameTimeAndRestartsOnlyOnANewState) {
    Run(0.5);
    EXPECT_NEAR(animator->normalizedTime(), 0.5f, 1e-3f);
    animator->Play("Idle");  // the state already playing runs on
    EXPECT_NEAR(animator->normalizedTime(), 0.5f, 1e-3f);
    engine.SetTimeScale(0);
    Run(1);
    EXPECT_NEAR(animator->normalizedTime(), 0.5f, 1e-3f);
    engine.SetTimeScale(1);
    animator->Play("Walk");
    EXPECT_EQ(animator->normalizedTime(), 0);
    Run(2.5);
    EXPECT_NEAR(animator->normalizedTime(), 2.5f, 1e-3f);  // loops count up
}

TEST_F(AnimatorTest, BoolParametersReadBackAndUnsetOnesAreFalse) {
    EXPECT_FALSE(animator->GetBool("IsRunning"));
    animator->SetBool("IsRunning", true);
    EXPECT_TRUE(animator->GetBool("IsRunning"));
    animator->SetBool("IsRunning", false);
    EXPECT_FALSE(animator->GetBool("IsRunning"));
}

}  // namespace
