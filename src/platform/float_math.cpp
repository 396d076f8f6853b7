#include "platform/float_math.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace hr {

namespace {

constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// pi/2 in three parts, the first two of 33 significant bits: k times either is exact in a double
// for every k below 2^20, so x - k*pi/2 loses nothing to the subtraction.
constexpr double kHalfPi1 = 0x1.921fb544p+0;
constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
// Below this the three parts suffice (k < 2^20); above, the bits of 2/pi do it exactly.
constexpr float kSmallArgument = 0x1p+19f;
// The first 256 bits of 2/pi, for the reduction of large arguments.
constexpr uint32_t kTwoOverPiBits[8] = {0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0,
                                        0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561};

// x = r + q*pi/2 with |r| <= pi/4 (a little over at the seams), q taken mod 4.
struct Reduced {
    double r;
    unsigned q;
};

// A float is m * 2^e with m of 24 bits. m * 2^e * (2/pi) is taken mod 4 from the 96 bits of 2/pi
// that reach the units and the fraction: the bits before them add multiples of 4, the ones after
// less than 2^-70.
Reduced ReduceLarge(float ax) {
    uint32_t bits;
    std::memcpy(&bits, &ax, sizeof bits);
    const int e = int(bits >> 23) - 127 - 23;  // ax >= 2^19: normal, e >= -4
    const uint64_t m = (bits & 0x7fffff) | 0x800000;
    const int start = e >= 2 ? e - 1 : 1;  // first bit of 2/pi kept, counted from 1
    const int offset = start - 1, word = offset / 32, shift = offset % 32;
    uint64_t w[3];
    for (int j = 0; j < 3; ++j) {
        const uint32_t hi = kTwoOverPiBits[word + j];
        const uint32_t lo = kTwoOverPiBits[word + j + 1];
        w[j] = shift ? uint32_t((hi << shift) | (lo >> (32 - shift))) : hi;
    }
    // P = m * (w0 w1 w2), 120 bits, in 32-bit limbs; ax * 2/pi mod 4 = P / 2^point.
    const uint64_t a2 = m * w[2], a1 = m * w[1], a0 = m * w[0];
    uint64_t t = a1 + (a2 >> 32);
    const uint64_t lo = (t << 32) | (a2 & 0xffffffff);
    const uint64_t hi = a0 + (t >> 32);
    const int point = start + 95 - e;  // 94 to 100
    unsigned q = unsigned(hi >> (point - 64)) & 3;
    const int fracShift = point - 64;  // 30 to 36: the 64 bits below the point
    uint64_t frac = (lo >> fracShift) | (hi << (64 - fracShift));
    if (frac >> 63) q = (q + 1) & 3;  // nearer the next quadrant: the fraction is negative
    int64_t signedFrac;
    std::memcpy(&signedFrac, &frac, sizeof signedFrac);
    return {double(signedFrac) * 0x1p-64 * kHalfPi, q};
}

Reduced Reduce(float x) {
    const float ax = std::fabs(x);
    Reduced out;
    if (ax < kSmallArgument) {
        const double d = ax;
        const double k = std::round(d * kTwoOverPi);
        out.r = ((d - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
        out.q = unsigned(int64_t(k) & 3);
    } else {
        out = ReduceLarge(ax);
    }
    if (std::signbit(x)) {
        out.r = -out.r;
        out.q = (4 - out.q) & 3;
    }
    return out;
}

// Taylor series on |r| <= pi/4 + a little: the first term left out is below 2^-60.
double SinKernel(double r) {
    const double z = r * r;
    double p = -1.0 / 1307674368000.0;
    p = p * z + 1.0 / 6227020800.0;
    p = p * z - 1.0 / 39916800.0;
    p = p * z + 1.0 / 362880.0;
    p = p * z - 1.0 / 5040.0;
    p = p * z + 1.0 / 120.0;
    p = p * z - 1.0 / 6.0;
    return r + r * z * p;
}

double CosKernel(double r) {
    const double z = r * r;
    double p = 1.0 / 20922789888000.0;
    p = p * z - 1.0 / 87178291200.0;
    p = p * z + 1.0 / 479001600.0;
    p = p * z - 1.0 / 3628800.0;
    p = p * z + 1.0 / 40320.0;
    p = p * z - 1.0 / 720.0;
    p = p * z + 1.0 / 24.0;
    p = p * z - 0.5;
    return 1.0 + z * p;
}

// atan on [-tan(pi/8), tan(pi/8)]: the angle halved once more, then the series to u^21 (the
// term left out is below 2^-58 for |u| <= 0.2).
double AtanKernel(double v) {
    const double u = v / (1.0 + std::sqrt(1.0 + v * v));
    const double z = u * u;
    double p = -1.0 / 21;
    p = p * z + 1.0 / 19;
    p = p * z - 1.0 / 17;
    p = p * z + 1.0 / 15;
    p = p * z - 1.0 / 13;
    p = p * z + 1.0 / 11;
    p = p * z - 1.0 / 9;
    p = p * z + 1.0 / 7;
    p = p * z - 1.0 / 5;
    p = p * z + 1.0 / 3;
    return 2.0 * (u - u * z * p);
}

// atan(t) for t >= 0 (infinity included).
double AtanNonNegative(double t) {
    constexpr double kTanEighthPi = 0x1.a827999fcef34p-2;  // sqrt(2) - 1
    if (t > 1.0) return kHalfPi - AtanNonNegative(1.0 / t);
    if (t > kTanEighthPi) return kQuarterPi + AtanKernel((t - 1.0) / (t + 1.0));
    return AtanKernel(t);
}

}  // namespace

float Sin(float x) {
    if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
    if (x == 0.0f) return x;  // -0 too, whose sign the series would lose
    const Reduced a = Reduce(x);
    switch (a.q) {
        case 0:
            return float(SinKernel(a.r));
        case 1:
            return float(CosKernel(a.r));
        case 2:
            return float(-SinKernel(a.r));
        default:
            return float(-CosKernel(a.r));
    }
}

float Cos(float x) {
    if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
    const Reduced a = Reduce(x);
    switch (a.q) {
        case 0:
            return float(CosKernel(a.r));
        case 1:
            return float(-SinKernel(a.r));
        case 2:
            return float(-CosKernel(a.r));
        default:
            return float(SinKernel(a.r));
    }
}

float Tan(float x) {
    if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
    if (x == 0.0f) return x;
    const Reduced a = Reduce(x);
    const double s = SinKernel(a.r), c = CosKernel(a.r);
    return float(a.q & 1 ? -c / s : s / c);
}

float Asin(float x) {
    if (std::isnan(x) || std::fabs(x) > 1.0f) return std::numeric_limits<float>::quiet_NaN();
    const double d = std::fabs(double(x));
    const double a = d == 1.0 ? kHalfPi : AtanNonNegative(d / std::sqrt((1.0 - d) * (1.0 + d)));
    return float(std::copysign(a, double(x)));
}

float Atan2(float y, float x) {
    if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<float>::quiet_NaN();
    const bool left = std::signbit(x);
    double a;
    if (y == 0.0f) {
        a = left ? kPi : 0.0;
    } else if (std::isinf(x)) {
        a = std::isinf(y) ? (left ? 3 * kQuarterPi : kQuarterPi) : (left ? kPi : 0.0);
    } else if (x == 0.0f || std::isinf(y)) {
        a = kHalfPi;
    } else {
        a = AtanNonNegative(std::fabs(double(y)) / std::fabs(double(x)));
        if (left) a = kPi - a;
    }
    return float(std::copysign(a, double(y)));
}

}  // namespace hr
