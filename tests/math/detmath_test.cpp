// The deterministic sine, cosine and exponentials against correctly rounded values (computed once at
// 80 digits with mpmath), over the arguments the intro meets and at the edges: the nearest double.
#include "math/detmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Compares detSin, detCos, detExp and detExp2 with tables of reference results, using exact
// equality and no tolerance, so a difference in the last bit fails. The tables write arguments and
// results as hexadecimal floating-point numbers, which name each double exactly, with no decimal
// rounding on the way in. Results outside the tables, such as NaN, infinity and the sign of zero,
// are checked separately at the end.
struct TrigCase {
    const char* what;
    double x, sin, cos;
};

// The intro's arguments: table entries, tube corners, and the clock-driven angles up to the
// 32-bit millisecond clock's wrap, where the blob centres reach 1.2e7.
constexpr TrigCase trigCases[] = {
    {"a tiny argument", 0x1.12e0be826d695p-30, 0x1.12e0be826d695p-30, 0x1.0000000000000p+0},
    {"negative", -0x1.0000000000000p-1, -0x1.eaee8744b05f0p-2, 0x1.c1528065b7d50p-1},
    {"the table step", 0x1.921fb54524550p-8, 0x1.921f0fe751897p-8, 0x1.fffd8858e8a66p-1},
    {"just below pi/4", 0x1.921fb54442d17p-1, 0x1.6a09e667f3bccp-1, 0x1.6a09e667f3bcdp-1},
    {"just above pi/4", 0x1.921fb54442d19p-1, 0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bccp-1},
    {"the table's pi: a sine near 0", 0x1.921fb54524550p+1, -0x1.c306f72cece67p-32, -0x1.0000000000000p+0},
    {"the table's 3 pi/2", 0x1.2d97c7f3db3fcp+2, -0x1.0000000000000p+0, 0x1.52453961b1acep-31},
    {"a tube corner, 2 pi 5/16", 0x1.f6a7a2966d6a4p+0, 0x1.d906bcf251143p-1, -0x1.87de2a6efc52ep-2},
    {"the last table entry", 0x1.91bb2d57d30bfp+2, -0x1.921f0c6147df0p-8, 0x1.fffd8858f3b84p-1},
    {"near 2 pi", 0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52, 0x1.0000000000000p+0},
    {"a blob centre at 33 minutes", 0x1.652456db6db6dp+12, 0x1.20b8e6317884dp-2, -0x1.eb3a15e2a018dp-1},
    {"a blob centre at the clock's wrap", 0x1.767dcdb6db6dbp+23, -0x1.2f2785656603cp-1, -0x1.9c9a6d0a27985p-1},
    {"the swing at the clock's wrap", 0x1.0624dd2e147aep+23, -0x1.41892567628adp-2, -0x1.e61ac7de9b5f1p-1},
    {"the title zoom after an hour", 0x1.5f90000000000p+11, -0x1.66196224b548dp-1, -0x1.6def8f5d498a4p-1},
    {"a large negative argument", -0x1.78c29dccccccdp+23, 0x1.cb6bcc6c2b873p-1, 0x1.c4004c876f9c8p-2},
    {"2.5e7, within 2^-49 of a multiple of pi/2", 0x1.798c775f578a6p+24, -0x1.0000000000000p+0, -0x1.990c51ed896d3p-50},
    {"the limit of exact reduction", 0x1.921fb54442d18p+24, -0x1.1a62633145c07p-30, 0x1.0000000000000p+0},
};

struct ExpCase {
    const char* what;
    // value is e to the x in expCases and 2 to the x in exp2Cases.
    double x, value;
};

// The extremes lie near the limits of a double: 709.7 stays just below overflow, and -740 gives
// 0x55, or 85, units of 2^-1074, a subnormal with few bits left.
constexpr ExpCase expCases[] = {
    {"0", 0x0.0p+0, 0x1.0000000000000p+0},
    {"a glow weight", -0x1.573851eb851ebp+1, 0x1.1870a604055c4p-4},
    {"the glow edge", -0x1.6ccf5c28f5c2ap+2, 0x1.b67e6de616bdfp-9},
    {"-1", -0x1.0000000000000p+0, 0x1.78b56362cef38p-2},
    {"1/3", 0x1.5555555555555p-2, 0x1.6546db1ba2d13p+0},
    {"near the largest result", 0x1.62d999999999ap+9, 0x1.d75ae7a50ee14p+1023},
    {"a subnormal result", -0x1.7200000000000p+9, 0x0.0000000000055p-1022},
    {"-20.5", -0x1.4800000000000p+4, 0x1.57a3afeed00abp-30},
};

// The octave factors are 32/3 and -28/3, that is 10 + 2/3 and -10 + 2/3, so their results share a
// mantissa and differ only in the exponent, 10 against -10.
constexpr ExpCase exp2Cases[] = {
    {"a fine pitch step", -0x1.5555555555555p-12, 0x1.ffe26dd6a5fcap-1},
    {"a semitone", -0x1.5555555555555p-4, 0x1.e3437e7101344p-1},
    {"-5/12", -0x1.aaaaaaaaaaaabp-2, 0x1.7f910d768cfb0p-1},
    {"the top octave factor", 0x1.5555555555555p+3, 0x1.965fea53d6e3ap+10},
    {"the lowest octave factor", -0x1.2aaaaaaaaaaabp+3, 0x1.965fea53d6e3ap-10},
    {"an integer", 0x1.4000000000000p+3, 0x1.0000000000000p+10},
    {"half", 0x1.0000000000000p-1, 0x1.6a09e667f3bcdp+0},
    {"a subnormal result", -0x1.0c53333333333p+10, 0x0.0000000000002p-1022},
    {"near the top", 0x1.ffe0000000000p+9, 0x1.ae89f995ad3adp+1023},
};

}   // namespace

TEST(DetMath, SineAndCosineAreTheNearestDouble)
{
    for (const TrigCase& c : trigCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detSin(c.x), c.sin) << std::hexfloat << detSin(c.x) << " against " << c.sin;
        EXPECT_EQ(detCos(c.x), c.cos) << std::hexfloat << detCos(c.x) << " against " << c.cos;
        // Negating x flips one bit, so the symmetry must hold exactly too, and each entry also
        // covers its negative argument.
        EXPECT_EQ(detSin(-c.x), -detSin(c.x));
        EXPECT_EQ(detCos(-c.x), detCos(c.x));
    }
}

TEST(DetMath, ExponentialsAreTheNearestDouble)
{
    for (const ExpCase& c : expCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detExp(c.x), c.value) << std::hexfloat << detExp(c.x) << " against " << c.value;
    }
    for (const ExpCase& c : exp2Cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detExp2(c.x), c.value) << std::hexfloat << detExp2(c.x) << " against " << c.value;
    }
}

TEST(DetMath, SpecialValues)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // -0.0 equals 0.0 under ==, so the sign bit has to be asked for.
    EXPECT_TRUE(std::signbit(detSin(-0.0)));
    EXPECT_EQ(detCos(0.0), 1.0);
    // 0x1p62 is finite but far beyond the range the tables cover, and the answer is NaN as for
    // infinity rather than an inexact value.
    for (double x : {inf, -inf, nan, 0x1p62}) {
        EXPECT_TRUE(std::isnan(detSin(x))) << x;
        EXPECT_TRUE(std::isnan(detCos(x))) << x;
    }
    EXPECT_TRUE(std::isnan(detExp(nan)));
    EXPECT_TRUE(std::isnan(detExp2(nan)));
    // The largest double is about e to the 709.78, so 710 already overflows.
    EXPECT_EQ(detExp(710.0), inf);
    EXPECT_EQ(detExp2(1024.0), inf);
    EXPECT_EQ(detExp(-inf), 0.0);
    // A quarter of the smallest subnormal, 2^-1074, so the nearest double is 0; the next line hits
    // that subnormal exactly.
    EXPECT_EQ(detExp2(-1076.0), 0.0);
    EXPECT_EQ(detExp2(-1074.0), 0x1p-1074);
    EXPECT_EQ(detExp2(1023.0), 0x1p1023);
}
