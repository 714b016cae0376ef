// Sine, cosine and the remainder by 2 pi for the orbit model's fast path: a Taylor
// polynomial after reduction by pi/2, exact to about 2e-16 for the angles the model meets
// (beyond 1e5 rad the library's functions take over). Internal to core/orbit.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace bt::orbit::detail {

struct SinCos {
  double sin;
  double cos;
};

inline SinCos FastSinCos(double x) {
  if (!(std::fabs(x) < 1.0e5)) return {std::sin(x), std::cos(x)};
  constexpr double kTwoOverPi = 2.0 / std::numbers::pi;
  // pi/2 in two parts, the first with 33 significant bits, so that k times it is exact
  // for every k below 2^20.
  constexpr double kHalfPiHigh = 1.57079632673412561417e+00;
  constexpr double kHalfPiLow = 6.07710050650619224932e-11;
  // Adding and taking away 1.5 * 2^52 rounds to the nearest whole number.
  constexpr double kRound = 6755399441055744.0;
  const double k = (x * kTwoOverPi + kRound) - kRound;
  const double r = (x - k * kHalfPiHigh) - k * kHalfPiLow;
  const double r2 = r * r;
  // Terms to r^15 and r^16: the next ones stay below 5e-17 for |r| <= pi/4.
  const double s =
      r + r * r2 *
              (-1.0 / 6.0 +
               r2 * (1.0 / 120.0 +
                     r2 * (-1.0 / 5040.0 +
                           r2 * (1.0 / 362880.0 +
                                 r2 * (-1.0 / 39916800.0 + r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0)))))));
  const double c =
      1.0 + r2 * (-0.5 +
                  r2 * (1.0 / 24.0 +
                        r2 * (-1.0 / 720.0 +
                              r2 * (1.0 / 40320.0 +
                                    r2 * (-1.0 / 3628800.0 +
                                          r2 * (1.0 / 479001600.0 +
                                                r2 * (-1.0 / 87178291200.0 + r2 * (1.0 / 20922789888000.0))))))));
  switch (static_cast<std::int64_t>(k) & 3) {
    case 0:
      return {s, c};
    case 1:
      return {c, -s};
    case 2:
      return {-s, -c};
    default:
      return {-c, s};
  }
}

// The sine and cosine of a + d from those of a: d's own by a few terms when it is small.
inline SinCos FastTurn(SinCos a, double d) {
  SinCos r;
  if (std::fabs(d) < 1.0e-2) {
    // Below 1e-2 rad the first left-out terms are under 3e-18.
    const double d2 = d * d;
    r = {d * (1.0 - d2 * (1.0 / 6.0 - d2 * (1.0 / 120.0))), 1.0 - d2 * (0.5 - d2 * (1.0 / 24.0 - d2 * (1.0 / 720.0)))};
  } else {
    r = FastSinCos(d);
  }
  return {a.sin * r.cos + a.cos * r.sin, a.cos * r.cos - a.sin * r.sin};
}

// x - 2 pi trunc(x / 2 pi): the sign of x, as std::fmod(x, 2 pi) gives it.
inline double FastRemainderTwoPi(double x) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  if (!(std::fabs(x) < 1.0e15)) return std::fmod(x, kTwoPi);
  return x - kTwoPi * static_cast<double>(static_cast<std::int64_t>(x * (1.0 / kTwoPi)));
}

}  // namespace bt::orbit::detail
