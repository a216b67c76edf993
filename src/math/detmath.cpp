// Sine, cosine, e^x and 2^x from IEEE double operations alone: an argument reduction that is exact
// over the range the intro uses, then a polynomial on the reduced argument. The coefficients are
// Chebyshev fits (computed at 60 digits) of the functions named beside them, rounded to doubles.
#include "math/detmath.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

// p(x) for coefficients from the highest power down, by Horner's rule.
template <int N>
double polynomial(const double (&c)[N], double x)
{
    double p = c[0];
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

// e * 2^k for e in [0.5, 2] and any k, rounded once: a result in the subnormal range is scaled in
// two steps, the first exact.
double scaled(double e, int64_t k)
{
    if (k > 1023)
        return k > 1025 ? Infinity : e * powerOfTwo(1023) * powerOfTwo(k - 1023);
    if (k < -1022)
        return k < -1080 ? 0.0 : e * powerOfTwo(k + 64) * powerOfTwo(-64);
    return e * powerOfTwo(k);
}

// ---- sine and cosine ----

constexpr double TwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double PiOver4 = 0x1.921fb54442d18p-1;
// pi/2 as five parts of 29 significant bits and a last double, 176 bits in all: n times each of the
// first five is exact for |n| < 2^24.
constexpr double PiOver2[6] = {0x1.921fb54000000p+0,  0x1.10b4611000000p-30, 0x1.4c4c662000000p-59,
                               0x1.1701b83000000p-88, 0x1.344a409000000p-117, 0x1.c1114cf98e804p-148};

// (sin(s) / s - 1) / z for z = s^2 in [0, 0.62], which covers |s| <= pi/4.
constexpr double SinCoefficients[7] = {-0x1.ab13654fd392ap-41, 0x1.61217781a8ccdp-33, -0x1.ae6454093c147p-26,
                                       0x1.71de3a545b148p-19,  -0x1.a01a01a01990ap-13, 0x1.1111111111110p-7,
                                       -0x1.5555555555555p-3};
// (cos(s) - 1 + z / 2) / z^2 for z = s^2 in [0, 0.62].
constexpr double CosCoefficients[7] = {0x1.ab746999271a1p-45,  -0x1.9394b3581cec8p-37, 0x1.1eed8de759d0dp-29,
                                       -0x1.27e4fb7710638p-22, 0x1.a01a01a019cf6p-16,  -0x1.6c16c16c16c16p-10,
                                       0x1.5555555555555p-5};

// x - n pi/2 = hi + lo with |hi| about pi/4 at most, and n mod 4.
struct Reduced {
    double hi, lo;
    int quadrant;
};

Reduced reduce(double x)
{
    if (x <= PiOver4 && x >= -PiOver4)
        return {x, 0.0, 0};
    const int64_t n = nearest(x * TwoOverPi);
    const double fn = static_cast<double>(n);
    // x and n times the first part are within a factor of two, so the difference is exact; every
    // later part is taken off with its rounding error kept in lo.
    double hi = x - fn * PiOver2[0];
    double lo = 0.0;
    for (int k = 1; k < 6; ++k) {
        const double p = -(fn * PiOver2[k]);
        const double s = hi + p;
        const double pPart = s - hi;
        lo += (hi - (s - pPart)) + (p - pPart);
        hi = s;
    }
    const double r = hi + lo;
    return {r, lo - (r - hi), static_cast<int>(n & 3)};
}

// sin(x + y) for |x| <= about pi/4 and |y| below half an ulp of x.
double sinKernel(double x, double y)
{
    const double z = x * x;
    return x + (x * z * polynomial(SinCoefficients, z) + y * (1.0 - 0.5 * z));
}

// cos(x + y), the same range; 1 - z/2 is split so its rounding error is added back.
double cosKernel(double x, double y)
{
    const double z = x * x;
    const double half = 0.5 * z;
    const double w = 1.0 - half;
    return w + (((1.0 - w) - half) + (z * z * polynomial(CosCoefficients, z) - x * y));
}

// Beyond 2^62 the quadrant cannot be formed; such arguments (and infinities) give NaN.
constexpr double ReduceLimit = 0x1p62;

// ---- exponentials ----

constexpr double Log2E = 0x1.71547652b82fep+0;
// ln 2 as a part of 32 significant bits (k times it is exact for |k| < 2^21) and the rest.
constexpr double Ln2High = 0x1.62e42fee00000p-1, Ln2Low = 0x1.a39ef35793c76p-33;

// (2^f - 1) / f for f in [-0.5, 0.5].
constexpr double Exp2Coefficients[13] = {
    0x1.8219217906555p-40, 0x1.c4b5b04b1e8f9p-36, 0x1.e8ca8dd465e8bp-32, 0x1.e4cf03bac04a7p-28, 0x1.b5253d41fa178p-24,
    0x1.62c022460176ep-20, 0x1.ffcbfc5889cb0p-17, 0x1.430912f86ac5bp-13, 0x1.5d87fe78a6732p-10, 0x1.3b2ab6fba4e7bp-7,
    0x1.c6b08d704a0c0p-5,  0x1.ebfbdff82c58fp-3,  0x1.62e42fefa39efp-1};
// (e^r - 1) / r for r in [-0.35, 0.35].
constexpr double ExpCoefficients[12] = {
    0x1.1f820532b5a27p-29, 0x1.af682e715258ap-26, 0x1.27e4d288d6672p-22, 0x1.71ddf2b060bb0p-19,
    0x1.a01a01aa80c24p-16, 0x1.a01a01b24ec34p-13, 0x1.6c16c16c158fap-10, 0x1.111111110ef9cp-7,
    0x1.5555555555557p-5,  0x1.555555555555bp-3,  0x1.0000000000000p-1,  0x1.0000000000000p+0};

}   // namespace

double detSin(double x)
{
    if (x == 0.0)
        return x;   // keeps the sign of -0
    if (!(x < ReduceLimit && x > -ReduceLimit))
        return std::numeric_limits<double>::quiet_NaN();
    const Reduced r = reduce(x);
    switch (r.quadrant) {
    case 0: return sinKernel(r.hi, r.lo);
    case 1: return cosKernel(r.hi, r.lo);
    case 2: return -sinKernel(r.hi, r.lo);
    default: return -cosKernel(r.hi, r.lo);
    }
}

double detCos(double x)
{
    if (!(x < ReduceLimit && x > -ReduceLimit))
        return std::numeric_limits<double>::quiet_NaN();
    const Reduced r = reduce(x);
    switch (r.quadrant) {
    case 0: return cosKernel(r.hi, r.lo);
    case 1: return -sinKernel(r.hi, r.lo);
    case 2: return -cosKernel(r.hi, r.lo);
    default: return sinKernel(r.hi, r.lo);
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
    return scaled(1.0 + f * polynomial(Exp2Coefficients, f), k);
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
    const double fk = static_cast<double>(k);
    // x - k ln 2 = r + c: hi is exact, r is hi - lo rounded, c its rounding error.
    const double hi = x - fk * Ln2High;
    const double lo = fk * Ln2Low;
    const double r = hi - lo;
    const double c = (hi - r) - lo;
    return scaled(1.0 + (r * polynomial(ExpCoefficients, r) + c), k);
}
