// Sine, cosine, e^x and 2^x from IEEE double operations alone: an argument reduction that is exact
// over the range the intro uses, then the Taylor series of the reduced argument summed in
// double-double arithmetic (about 100 bits), so that the one rounding to a double at the end gives
// the nearest double except where the true value lies within about 2^-100 of a midpoint.
#include "math/detmath.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

// ---- double-double arithmetic: an unevaluated sum hi + lo with |lo| <= half an ulp of hi ----

struct DoubleDouble {
    double hi, lo;
};

// a + b exactly, for |a| >= |b|.
DoubleDouble quickTwoSum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// a + b exactly.
DoubleDouble twoSum(double a, double b)
{
    const double s = a + b;
    const double bPart = s - a;
    return {s, (a - (s - bPart)) + (b - bPart)};
}

// a * b exactly, by Dekker's split into halves of 26 bits (no fused multiply-add needed).
DoubleDouble twoProduct(double a, double b)
{
    constexpr double Splitter = 134217729.0;   // 2^27 + 1
    const double ca = Splitter * a, cb = Splitter * b;
    const double aHigh = ca - (ca - a), aLow = a - aHigh;
    const double bHigh = cb - (cb - b), bLow = b - bHigh;
    const double p = a * b;
    return {p, ((aHigh * bHigh - p) + aHigh * bLow + aLow * bHigh) + aLow * bLow};
}

DoubleDouble operator+(DoubleDouble a, DoubleDouble b)
{
    DoubleDouble s = twoSum(a.hi, b.hi);
    const DoubleDouble t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}

DoubleDouble operator*(DoubleDouble a, DoubleDouble b)
{
    const DoubleDouble p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// p(x) for coefficients from the highest power down, by Horner's rule.
template <int N>
DoubleDouble polynomial(const DoubleDouble (&c)[N], DoubleDouble x)
{
    DoubleDouble p = c[0];
    for (int i = 1; i < N; ++i)
        p = p * x + c[i];
    return p;
}

// The nearest integer to x, halves away from zero, for |x| < 2^62. A conversion truncates the same
// way on every target, so this needs no rounding mode and no library call.
int64_t nearest(double x) { return x < 0.0 ? static_cast<int64_t>(x - 0.5) : static_cast<int64_t>(x + 0.5); }

// 2^k as a double, for -1022 <= k <= 1023.
double powerOfTwo(int64_t k)
{
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// (e.hi + e.lo) * 2^k for e near 1 and any k. In the normal range the scaling is exact; a result
// in the subnormal range is rounded twice (within an ulp).
double scaled(DoubleDouble e, int64_t k)
{
    if (k > 1023)
        return k > 1025 ? Infinity : e.hi * powerOfTwo(1023) * powerOfTwo(k - 1023);
    if (k < -1022)
        return k < -1080 ? 0.0 : e.hi * powerOfTwo(k + 64) * powerOfTwo(-64);
    return e.hi * powerOfTwo(k);
}

// sin(s) / s as a series in z = s^2: (-1)^k / (2k + 1)! for k = 12 down to 0.
constexpr DoubleDouble SinSeries[13] = {
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {-0x1.761b41316381ap-75, 0x1.3423c7d91404fp-130},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {-0x1.2f49b46814157p-57, -0x1.2650f61dbdcb4p-112},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57},
    {0x1.0000000000000p+0, 0x0.0p+0},
};
// cos(s) in z = s^2: (-1)^k / (2k)! for k = 13 down to 0.
constexpr DoubleDouble CosSeries[14] = {
    {-0x1.88e85fc6a4e5ap-89, 0x1.71c37ebd16540p-143},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {-0x1.0ce396db7f853p-70, 0x1.aebcdbd20331cp-124},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {-0x1.6827863b97d97p-53, -0x1.eec01221a8b0bp-107},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {-0x1.0000000000000p-1, 0x0.0p+0},
    {0x1.0000000000000p+0, 0x0.0p+0},
};
// e^r: 1 / n! for n = 22 down to 0.
constexpr DoubleDouble ExpSeries[23] = {
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.0000000000000p-1, 0x0.0p+0},
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0000000000000p+0, 0x0.0p+0},
};

// ---- sine and cosine ----

constexpr double TwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double PiOver4 = 0x1.921fb54442d18p-1;
// pi/2 as five parts of 29 significant bits and a last double, 176 bits in all: n times each of the
// first five is exact for |n| < 2^24.
constexpr double PiOver2[6] = {0x1.921fb54000000p+0,  0x1.10b4611000000p-30,  0x1.4c4c662000000p-59,
                               0x1.1701b83000000p-88, 0x1.344a409000000p-117, 0x1.c1114cf98e804p-148};

// x - n pi/2 with |r| about pi/4 at most, and n mod 4.
struct Reduced {
    DoubleDouble r;
    int quadrant;
};

Reduced reduce(double x)
{
    if (x <= PiOver4 && x >= -PiOver4)
        return {{x, 0.0}, 0};
    const int64_t n = nearest(x * TwoOverPi);
    const double fn = static_cast<double>(n);
    // x and n times the first part are within a factor of two, so the difference is exact; every
    // later part is taken off with its rounding error kept in lo.
    double hi = x - fn * PiOver2[0];
    double lo = 0.0;
    for (int k = 1; k < 6; ++k) {
        const DoubleDouble s = twoSum(hi, -(fn * PiOver2[k]));
        hi = s.hi;
        lo += s.lo;
    }
    return {quickTwoSum(hi, lo), static_cast<int>(n & 3)};
}

// sin(s) and cos(s) for |s| <= about pi/4; the series' first omitted terms are below 2^-100.
double sinKernel(DoubleDouble s) { return (s * polynomial(SinSeries, s * s)).hi; }
double cosKernel(DoubleDouble s) { return polynomial(CosSeries, s * s).hi; }

// Beyond 2^62 the quadrant cannot be formed; such arguments (and infinities) give NaN.
constexpr double ReduceLimit = 0x1p62;

// ---- exponentials ----

constexpr double Log2E = 0x1.71547652b82fep+0;
constexpr DoubleDouble Ln2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// e^r * 2^k for |r| <= about ln(2) / 2; the series' first omitted term is below 2^-100.
double expKernel(DoubleDouble r, int64_t k) { return scaled(polynomial(ExpSeries, r), k); }

}   // namespace

double detSin(double x)
{
    if (x == 0.0)
        return x;   // keeps the sign of -0
    if (!(x < ReduceLimit && x > -ReduceLimit))
        return std::numeric_limits<double>::quiet_NaN();
    const Reduced r = reduce(x);
    switch (r.quadrant) {
    case 0: return sinKernel(r.r);
    case 1: return cosKernel(r.r);
    case 2: return -sinKernel(r.r);
    default: return -cosKernel(r.r);
    }
}

double detCos(double x)
{
    if (!(x < ReduceLimit && x > -ReduceLimit))
        return std::numeric_limits<double>::quiet_NaN();
    const Reduced r = reduce(x);
    switch (r.quadrant) {
    case 0: return cosKernel(r.r);
    case 1: return -sinKernel(r.r);
    case 2: return -cosKernel(r.r);
    default: return sinKernel(r.r);
    }
}

double detExp2(double x)
{
    if (x != x)
        return x;
    if (x > 1024.0)
        return Infinity;
    if (x < -1080.0)
        return 0.0;
    const int64_t k = nearest(x);
    const double f = x - static_cast<double>(k);   // exact, |f| <= 0.5
    return expKernel(DoubleDouble{f, 0.0} * Ln2, k);
}

double detExp(double x)
{
    if (x != x)
        return x;
    if (x > 710.0)
        return Infinity;
    if (x < -750.0)
        return 0.0;
    const int64_t k = nearest(x * Log2E);
    const DoubleDouble kLn2 = DoubleDouble{static_cast<double>(k), 0.0} * Ln2;
    return expKernel(DoubleDouble{x, 0.0} + DoubleDouble{-kLn2.hi, -kLn2.lo}, k);
}
