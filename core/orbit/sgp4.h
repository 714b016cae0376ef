// The SGP4 orbit model for near-Earth satellites and SDP4 for deep-space ones (a period
// of 225 minutes or more), with the WGS-72 constants and the "improved" mode of the 2006
// revision of the model's published description: Greenwich sidereal time at epoch from
// the IAU 1982 formula. Positions and velocities are in the TEME frame, as the model
// gives them.
#pragma once

#include <array>
#include <string_view>

#include "core/orbit/elements.h"

namespace bt::orbit {

// The model's own error codes.
enum class Sgp4Error : int {
  None = 0,
  MeanEccentricity = 1,       // mean eccentricity >= 1 or < -0.001
  MeanMotion = 2,             // mean motion has fallen to zero or below
  PerturbedEccentricity = 3,  // eccentricity with the lunar-solar terms outside 0..1
  SemiLatusRectum = 4,        // semi-latus rectum below zero
  SubOrbital = 5,             // kept for the code's number; the model no longer gives it
  Decayed = 6,                // orbit radius below the Earth's surface
};

// "mean eccentricity out of range", ...: the reason, without its code.
std::string_view Sgp4ErrorText(Sgp4Error error);

struct StateVector {
  std::array<double, 3> position{};  // km, TEME
  std::array<double, 3> velocity{};  // km/s, TEME
  // With MeanEccentricity, MeanMotion, PerturbedEccentricity or SemiLatusRectum the
  // vectors are not computed (zero); with Decayed they are the model's values.
  Sgp4Error error = Sgp4Error::None;
};

// WGS-72, as the model is defined with.
inline constexpr double kEarthRadiusKm = 6378.135;
inline constexpr double kEarthMuKm3s2 = 398600.8;

// Everything that depends only on the elements, worked out once; Propagate then costs
// only the time-dependent terms and allocates nothing. Propagate is const and keeps no
// state between calls, so one model may serve several threads.
class Sgp4Model {
 public:
  Sgp4Model() = default;
  explicit Sgp4Model(const ElementSet& set);

  // Error found at epoch (the model's first propagation), None when it propagates.
  Sgp4Error InitError() const { return initError_; }
  bool DeepSpace() const { return deepSpace_; }
  int NoradNumber() const { return norad_; }

  StateVector Propagate(double minutesSinceEpoch) const;
  // The same model over quicker sine, cosine and remainder functions of its own, for
  // propagating many times (passes, benchmarks). A test holds it to Propagate over the
  // verification set, within 1e-7 km and 1e-10 km/s.
  StateVector PropagateFast(double minutesSinceEpoch) const;

 private:
  void InitDeepSpace(double epochDays1950);
  template <typename Math>
  StateVector PropagateWith(double t) const;
  template <typename Math>
  void DeepSecular(double t, double& em, double& argpm, double& inclm, double& nodem, double& mm, double& nm) const;
  template <typename Math>
  void DeepPeriodic(double t, double& ep, double& inclp, double& nodep, double& argpp, double& mp) const;

  int norad_ = 0;
  bool deepSpace_ = false;
  bool simple_ = false;  // perigee below 220 km, or deep space: drag to second order only
  Sgp4Error initError_ = Sgp4Error::None;

  // Mean elements at epoch (radians, radians/minute).
  double bstar_ = 0, ecco_ = 0, argpo_ = 0, inclo_ = 0, mo_ = 0, no_ = 0, nodeo_ = 0;
  // Near-Earth constants.
  double aycof_ = 0, con41_ = 0, cc1_ = 0, cc4_ = 0, cc5_ = 0, d2_ = 0, d3_ = 0, d4_ = 0, delmo_ = 0, eta_ = 0;
  double argpdot_ = 0, omgcof_ = 0, sinmao_ = 0, t2cof_ = 0, t3cof_ = 0, t4cof_ = 0, t5cof_ = 0;
  double x1mth2_ = 0, x7thm1_ = 0, mdot_ = 0, nodedot_ = 0, xlcof_ = 0, xmcof_ = 0, nodecf_ = 0;
  double gsto_ = 0;
  double ao_ = 0, sinio_ = 0, cosio_ = 1;  // semi-major axis (earth radii) and inclination at epoch

  // Deep-space constants: lunar-solar periodic coefficients, secular rates, resonance.
  struct Deep {
    double e3 = 0, ee2 = 0, se2 = 0, se3 = 0, sgh2 = 0, sgh3 = 0, sgh4 = 0, sh2 = 0, sh3 = 0, si2 = 0, si3 = 0;
    double sl2 = 0, sl3 = 0, sl4 = 0, xgh2 = 0, xgh3 = 0, xgh4 = 0, xh2 = 0, xh3 = 0, xi2 = 0, xi3 = 0;
    double xl2 = 0, xl3 = 0, xl4 = 0, zmol = 0, zmos = 0;
    double dedt = 0, didt = 0, dmdt = 0, dnodt = 0, domdt = 0;
    int irez = 0;  // 0 none, 1 one-day (synchronous), 2 half-day resonance
    double d2201 = 0, d2211 = 0, d3210 = 0, d3222 = 0, d4410 = 0, d4422 = 0, d5220 = 0, d5232 = 0, d5421 = 0,
           d5433 = 0;
    double del1 = 0, del2 = 0, del3 = 0, xfact = 0, xlamo = 0;
  } deep_;
};

}  // namespace bt::orbit
