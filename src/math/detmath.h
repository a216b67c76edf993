/// @file
/// Sine, cosine and exponentials that give the same bits on every platform: plain IEEE double
/// arithmetic of our own, no call into the C library, so that a table or a vertex comes out the same
/// under glibc, MinGW's runtime and emscripten's libc (whose sin, cos, exp and exp2 differ in last bits).
///
/// @code
///   detSin(x), detCos(x)   the nearest double to the true value for |x| <= 2^24 * pi/2 (about
///                          2.6e7), unless that value lies within about 2^-100 of a midpoint
///                          between two doubles; larger arguments still give the same bits
///                          everywhere, but lose accuracy; NaN for |x| >= 2^62, infinities and NaN
///   detExp(x), detExp2(x)  the nearest double in the same sense (within an ulp for subnormal
///                          results); 0 below the smallest subnormal, +inf above the largest double
/// @endcode
///
/// The functions are compiled without contraction into fused multiply-adds (see CMakeLists.txt), so
/// an optimiser cannot change their results either.
#pragma once

/// sin(x), the same bits on every platform (see the file's notes for the accuracy). Any thread.
double detSin(double x);
/// cos(x), as detSin.
double detCos(double x);
/// e to the power x, the same bits on every platform. Any thread.
double detExp(double x);
/// 2 to the power x, as detExp.
double detExp2(double x);
