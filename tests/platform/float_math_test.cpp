// The simulation's own trigonometry: within an ulp of the true value everywhere (the double
// library's answer rounded to float stands for it), the C library's conventions at zeros,
// infinities and NaN, and the quadrants and large arguments right.
#include "platform/float_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace hr {
namespace {

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Distance in representable floats (same sign assumed near the answers compared).
int64_t Ulps(float a, float b) {
    auto key = [](float f) {
        const int64_t b = Bits(f);
        return b & 0x80000000 ? -(b & 0x7fffffff) : b;
    };
    return std::llabs(key(a) - key(b));
}

float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Every 4099th float of both signs, from the smallest to the largest finite one.
template <class F, class R>
void SweepWithin1Ulp(const char* name, F ours, R reference, float lo, float hi) {
    int64_t worst = 0;
    float worstAt = 0;
    for (uint64_t b = 0; b < 0x7f800000u; b += 4099) {
        for (float x : {FromBits(uint32_t(b)), -FromBits(uint32_t(b))}) {
            if (!(x >= lo && x <= hi)) continue;
            const float want = float(reference(double(x)));
            if (!std::isfinite(want)) continue;
            const int64_t d = Ulps(ours(x), want);
            if (d > worst) worst = d, worstAt = x;
        }
    }
    EXPECT_LE(worst, 1) << name << " is " << worst << " ulps off at " << worstAt;
}

TEST(FloatMath, EachFunctionIsWithinAnUlpOverTheWholeRange) {
    constexpr float kMax = std::numeric_limits<float>::max();
    SweepWithin1Ulp("Sin", Sin, [](double x) { return std::sin(x); }, -kMax, kMax);
    SweepWithin1Ulp("Cos", Cos, [](double x) { return std::cos(x); }, -kMax, kMax);
    SweepWithin1Ulp("Tan", Tan, [](double x) { return std::tan(x); }, -kMax, kMax);
    SweepWithin1Ulp("Asin", Asin, [](double x) { return std::asin(x); }, -1, 1);
    SweepWithin1Ulp("Atan2(x, 1)", [](float x) { return Atan2(x, 1); },
                    [](double x) { return std::atan2(x, 1.0); }, -kMax, kMax);
    SweepWithin1Ulp("Atan2(1, x)", [](float x) { return Atan2(1, x); },
                    [](double x) { return std::atan2(1.0, x); }, -kMax, kMax);
    SweepWithin1Ulp("Atan2(-3, x)", [](float x) { return Atan2(-3, x); },
                    [](double x) { return std::atan2(-3.0, x); }, -kMax, kMax);
}

TEST(FloatMath, ZerosInfinitiesAndNaNFollowTheCLibrary) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Signed zeros keep their sign.
    EXPECT_EQ(Bits(Sin(-0.0f)), Bits(-0.0f));
    EXPECT_EQ(Bits(Tan(-0.0f)), Bits(-0.0f));
    EXPECT_EQ(Bits(Asin(-0.0f)), Bits(-0.0f));
    EXPECT_EQ(Cos(0.0f), 1.0f);
    for (float x : {inf, -inf, nan}) {
        EXPECT_TRUE(std::isnan(Sin(x))) << x;
        EXPECT_TRUE(std::isnan(Cos(x))) << x;
        EXPECT_TRUE(std::isnan(Tan(x))) << x;
    }
    for (float x : {1.0000001f, -1.5f, inf, nan}) EXPECT_TRUE(std::isnan(Asin(x))) << x;
    EXPECT_EQ(Asin(1.0f), std::asin(1.0f));
    EXPECT_EQ(Asin(-1.0f), std::asin(-1.0f));
    const float cases[][2] = {{0.0f, 1}, {-0.0f, 1}, {0.0f, -1}, {-0.0f, -1}, {0.0f, 0.0f},
                              {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {1, 0.0f},
                              {-1, -0.0f}, {inf, 1}, {-inf, -1}, {1, inf}, {1, -inf},
                              {-1, -inf}, {inf, inf}, {inf, -inf}, {-inf, inf}, {-inf, -inf}};
    for (auto& c : cases)
        EXPECT_EQ(Bits(Atan2(c[0], c[1])), Bits(std::atan2(c[0], c[1])))
            << "atan2(" << c[0] << ", " << c[1] << ")";
    EXPECT_TRUE(std::isnan(Atan2(nan, 1)));
    EXPECT_TRUE(std::isnan(Atan2(1, nan)));
}

TEST(FloatMath, QuadrantsAndTheReductionSeam) {
    // Each quadrant's sign, and arguments either side of where the exact reduction takes over.
    const float angles[] = {0.5f, 2.0f, 3.5f, 5.0f, -0.5f, -2.0f, -3.5f, -5.0f,
                            524287.97f, 524288.0f, 524288.06f, -524288.0f, 1e10f, -3e38f};
    for (float x : angles) {
        EXPECT_LE(Ulps(Sin(x), float(std::sin(double(x)))), 1) << "sin " << x;
        EXPECT_LE(Ulps(Cos(x), float(std::cos(double(x)))), 1) << "cos " << x;
        EXPECT_LE(Ulps(Tan(x), float(std::tan(double(x)))), 1) << "tan " << x;
    }
    // The float nearest pi/2 lies just past it: tan is huge and negative, as the true value is.
    EXPECT_LT(Tan(1.57079637f), -2e7f);
    EXPECT_LE(Ulps(Tan(1.57079637f), float(std::tan(double(1.57079637f)))), 1);
}

}  // namespace
}  // namespace hr
