// The orbit model's own sine, cosine and remainder against the library's.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "core/orbit/fast_math.h"

namespace {

using bt::orbit::detail::FastRemainderTwoPi;
using bt::orbit::detail::FastSinCos;
using bt::orbit::detail::FastTurn;

TEST(OrbitFastMath, SineAndCosineAgreeWithTheLibrary) {
  std::mt19937_64 random(7);
  // Fixed cases include both signed zeros, a tiny value, exact multiples of pi, and large angles
  // up to 1e12 where the error limit below is loose.
  std::vector<double> angles = {0.0, -0.0, 1e-300, std::numbers::pi / 4, std::numbers::pi / 2, std::numbers::pi,
                                -std::numbers::pi, 3 * std::numbers::pi / 4, 1e4, 99999.9, 1e5, -2e5, 1e12};
  // 20000 uniform angles are drawn at each scale; the fixed seed 7 makes every run test the same
  // angles.
  for (const double scale : {1e-3, 1.0, 10.0, 1e3, 1e5}) {
    std::uniform_real_distribution<double> pick(-scale, scale);
    for (int i = 0; i < 20000; ++i) angles.push_back(pick(random));
  }
  double worst = 0.0;
  for (const double x : angles) {
    const auto sc = FastSinCos(x);
    // Below 2^20 * pi/2 the reduction is exact; the error grows with the angle's size there.
    const double limit = 4e-16 * std::max(1.0, std::fabs(x) / 1e3);
    EXPECT_NEAR(sc.sin, std::sin(x), limit) << x;
    EXPECT_NEAR(sc.cos, std::cos(x), limit) << x;
    // Only angles below 1e3 feed worst, the range where the limit does not grow with the angle.
    if (std::fabs(x) < 1e3) worst = std::max({worst, std::fabs(sc.sin - std::sin(x)), std::fabs(sc.cos - std::cos(x))});
  }
  EXPECT_LT(worst, 4e-16);
}

TEST(OrbitFastMath, TurningAndRemainder) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> angle(-10.0, 10.0);
  std::uniform_real_distribution<double> small(-0.05, 0.05);
  for (int i = 0; i < 20000; ++i) {
    const double a = angle(random);
    const double d = i % 2 == 0 ? small(random) * 0.1 : small(random);  // both sides of the short form's bound
    const auto turned = FastTurn({std::sin(a), std::cos(a)}, d);
    EXPECT_NEAR(turned.sin, std::sin(a + d), 1e-15) << a << " " << d;
    EXPECT_NEAR(turned.cos, std::cos(a + d), 1e-15) << a << " " << d;
    const double big = angle(random) * 1e4;
    // big spans ±1e5; the 1e-11 tolerance allows for rounding in the reduction at that size.
    EXPECT_NEAR(FastRemainderTwoPi(big), std::fmod(big, 2.0 * std::numbers::pi), 1e-11) << big;
  }
  // An angle already inside one turn comes back unchanged with its sign, as fmod does.
  EXPECT_EQ(FastRemainderTwoPi(-1.0), -1.0);
  // Even at 1e300 the result must equal fmod exactly, not merely come near it.
  EXPECT_EQ(FastRemainderTwoPi(1e300), std::fmod(1e300, 2.0 * std::numbers::pi));
}

}  // namespace
