// The model as "Revisiting Spacetrack Report #3" (2006) describes it, its corrections
// to the 1980 report included; names follow the report's symbols where they help to
// check the formulas against it.
#include "core/orbit/sgp4.h"

#include "core/orbit/fast_math.h"

#include <cmath>
#include <numbers>

namespace bt::orbit {
namespace {

// Radians per turn; every angle reduction in this file divides by it, through std::fmod or Mod2Pi.
constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kX2o3 = 2.0 / 3.0;
// Turns degrees into radians; GreenwichSiderealTime also uses it to turn seconds of time into
// radians, after dividing them by 240.
constexpr double kDegToRad = kPi / 180.0;
// Turns revolutions per day into radians per minute, 2π/1440 per revolution per day; the
// constructor applies it to the element set's mean motion.
constexpr double kMinutesPerDay = 1440.0;
// WGS-72 zonal harmonics.
constexpr double kJ2 = 0.001082616;
constexpr double kJ3 = -0.00000253881;
constexpr double kJ4 = -0.00000165597;
// The J3/J2 ratio recurs in the odd-harmonic terms cc3, xlcof and aycof, computed both at epoch
// and again in deep space for the perturbed inclination.
constexpr double kJ3oJ2 = kJ3 / kJ2;
// With kEarthMuKm3s2 as μ in km³/s², sqrt(μ/R³) is a rate per second, and the factor 60 makes it
// per minute. Distances in the model are therefore Earth radii and times are minutes, and a =
// (kXke/n)^(2/3) gives a in Earth radii for n in rad/min.
const double kXke = 60.0 / std::sqrt(kEarthRadiusKm * kEarthRadiusKm * kEarthRadiusKm / kEarthMuKm3s2);
// Scales the model's velocity into km/s: the model measures it in Earth radii per (1/kXke) minute,
// so it is multiplied by R·kXke and divided by 60 seconds.
const double kVelocityKmPerSec = kEarthRadiusKm * kXke / 60.0;
// Divisor in place of 1 + cos i at 180 degrees.
constexpr double kTemp4 = 1.5e-12;

// Phases of the resonance terms (radians).
constexpr double kFasx2 = 0.13130908, kFasx4 = 2.8843198, kFasx6 = 0.37448087;
// Phases subtracted from each angle combination in HalfDayTerms; FastMath stores their negated
// sines and cosines once.
constexpr double kG22 = 5.7686396, kG32 = 0.95240898, kG44 = 1.8014998, kG52 = 1.0508330, kG54 = 4.4108898;

// Greenwich mean sidereal time (radians) of a UT1 Julian date, IAU 1982.
double GreenwichSiderealTime(double jdut1) {
  // Julian centuries of 36525 days, counted from Julian date 2451545.0.
  const double tut1 = (jdut1 - 2451545.0) / 36525.0;
  // Result in seconds of time. The 876600·3600 part is 36525 days × 24 hours per century, in
  // seconds, so the linear term mostly carries whole turns, which the fmod below removes.
  double seconds = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                   (876600.0 * 3600.0 + 8640184.812866) * tut1 + 67310.54841;
  // One degree of rotation takes 240 seconds of time (86400 s / 360°), so seconds/240 are degrees.
  // Worked: at tut1 = 0 this is 67310.54841 / 240 ≈ 280.46°.
  double angle = std::fmod(seconds * kDegToRad / 240.0, kTwoPi);
  // std::fmod keeps the sign of its argument, so dates before the reference give a negative
  // remainder; adding 2π brings the angle into [0, 2π).
  if (angle < 0.0) angle += kTwoPi;
  return angle;
}

// Lunar and solar terms worked out at epoch (the report's DSCOM), handed from the
// initialisation of the periodic terms to that of the secular and resonance ones.
struct LunarSolar {
  double snodm, cnodm, sinim, cosim, sinomm, cosomm, day, em, emsq, gam, rtemsq;
  double s1, s2, s3, s4, s5, s6, s7, ss1, ss2, ss3, ss4, ss5, ss6, ss7;
  double sz1, sz2, sz3, sz11, sz12, sz13, sz21, sz22, sz23, sz31, sz32, sz33;
  double z1, z2, z3, z11, z12, z13, z21, z22, z23, z31, z32, z33, nm;
};

// The model's arithmetic is written once, over one of two sets of functions: the
// library's and the report's own iteration (the reference), and quicker ones of the same
// accuracy for the fast path.
// Kepler's equation in the report's form, E + aynl cos E - axnl sin E = u, by Newton's
// method from E = u, each step limited to 0.95 rad; the sine and cosine of E from the
// start of the last step.
template <typename Math>
detail::SinCos KeplerNewton(double u, double axnl, double aynl) {
  // Newton starts from E = u. tem5 begins large so that the loop condition passes on its first
  // test.
  double eo1 = u;
  double tem5 = 9999.9;
  detail::SinCos e{0.0, 0.0};
  // Stops once a step is under 1e-12 rad or after ten steps, whichever comes first; not converging
  // is reported nowhere.
  for (int iteration = 1; std::fabs(tem5) >= 1.0e-12 && iteration <= 10; ++iteration) {
    e = Math::SinCos(eo1);
    // The derivative of the left side, 1 − axnl cos E − aynl sin E.
    tem5 = 1.0 - e.cos * axnl - e.sin * aynl;
    // Newton's step (u − f(E)) / f′(E), where f is the left side of the equation.
    tem5 = (u - aynl * e.cos + axnl * e.sin - eo1) / tem5;
    // Worked: a step of 1.3 becomes 0.95 and one of −2 becomes −0.95. This keeps early steps from
    // overshooting when a high eccentricity makes the derivative small.
    if (std::fabs(tem5) >= 0.95) tem5 = tem5 > 0.0 ? 0.95 : -0.95;
    eo1 += tem5;
  }
  return e;
}

// Library trigonometry, fmod and pow; Propagate runs on it. Its Mod2Pi keeps the argument's sign,
// so results can lie in (−2π, 0].
struct ReferenceMath {
  static double Sin(double x) { return std::sin(x); }
  static double Cos(double x) { return std::cos(x); }
  static detail::SinCos SinCos(double x) { return {std::sin(x), std::cos(x)}; }
  static double Mod2Pi(double x) { return std::fmod(x, kTwoPi); }
  // Used for a^1.5 when mean motion is recomputed from the drag-reduced semi-major axis;
  // PowTwoThirds is used for (kXke/n)^(2/3).
  static double Pow15(double x) { return std::pow(x, 1.5); }
  static double PowTwoThirds(double x) { return std::pow(x, kX2o3); }

  static detail::SinCos SolveKepler(double u, double axnl, double aynl) {
    return KeplerNewton<ReferenceMath>(u, axnl, aynl);
  }

  // The sine and cosine of the argument of latitude, atan2(sinu, cosu) less the
  // short-period correction.
  static detail::SinCos LatitudeArgument(double sinu, double cosu, double correction) {
    // atan2 accepts a pair that is not of unit length, so sinu and cosu need no normalising on
    // this path.
    return SinCos(std::atan2(sinu, cosu) - correction);
  }

  // The sine and cosine of a + d, given a's as well.
  static detail::SinCos Turned(detail::SinCos, double a, double d) { return SinCos(a + d); }

  // The resonance's rates of mean motion (xndt) and their derivatives before the factor
  // of the mean longitude's rate (xnddt): one-day orbits from the mean longitude xli,
  // half-day orbits from it and the argument of perigee xomi.
  template <typename Deep>
  static void SynchronousTerms(const Deep& d, double xli, double& xndt, double& xnddt) {
    // Each term is one harmonic k of xli less its phase. In xnddt the cosine picks up the factor
    // k, because d/dxli of sin(k(xli − φ)) is k·cos(k(xli − φ)).
    xndt = d.del1 * std::sin(xli - kFasx2) + d.del2 * std::sin(2.0 * (xli - kFasx4)) +
           d.del3 * std::sin(3.0 * (xli - kFasx6));
    xnddt = d.del1 * std::cos(xli - kFasx2) + 2.0 * d.del2 * std::cos(2.0 * (xli - kFasx4)) +
            3.0 * d.del3 * std::cos(3.0 * (xli - kFasx6));
  }

  template <typename Deep>
  static void HalfDayTerms(const Deep& d, double xli, double xomi, double& xndt, double& xnddt) {
    // The doubled angles are formed once and reused by the degree-4 and degree-5 terms.
    const double x2omi = xomi + xomi;
    const double x2li = xli + xli;
    xndt = d.d2201 * std::sin(x2omi + xli - kG22) + d.d2211 * std::sin(xli - kG22) +
           d.d3210 * std::sin(xomi + xli - kG32) + d.d3222 * std::sin(-xomi + xli - kG32) +
           d.d4410 * std::sin(x2omi + x2li - kG44) + d.d4422 * std::sin(x2li - kG44) +
           d.d5220 * std::sin(xomi + xli - kG52) + d.d5232 * std::sin(-xomi + xli - kG52) +
           d.d5421 * std::sin(xomi + x2li - kG54) + d.d5433 * std::sin(-xomi + x2li - kG54);
    // The d44xx and d54xx terms have 2·xli in their angle, so their cosines are doubled; the
    // others have xli once.
    xnddt = d.d2201 * std::cos(x2omi + xli - kG22) + d.d2211 * std::cos(xli - kG22) +
            d.d3210 * std::cos(xomi + xli - kG32) + d.d3222 * std::cos(-xomi + xli - kG32) +
            d.d5220 * std::cos(xomi + xli - kG52) + d.d5232 * std::cos(-xomi + xli - kG52) +
            2.0 * (d.d4410 * std::cos(x2omi + x2li - kG44) + d.d4422 * std::cos(x2li - kG44) +
                   d.d5421 * std::cos(xomi + x2li - kG54) + d.d5433 * std::cos(-xomi + x2li - kG54));
  }
};

// Same interface as ReferenceMath, so PropagateWith compiles over either; PropagateFast uses this
// one.
struct FastMath {
  static double Sin(double x) { return detail::FastSinCos(x).sin; }
  static double Cos(double x) { return detail::FastSinCos(x).cos; }
  static detail::SinCos SinCos(double x) { return detail::FastSinCos(x); }
  static double Mod2Pi(double x) { return detail::FastRemainderTwoPi(x); }
  // x·√x equals x^1.5 for x ≥ 0.
  static double Pow15(double x) { return x * std::sqrt(x); }
  static double PowTwoThirds(double x) {
    // The squared cube root equals x^(2/3) for positive x.
    const double root = std::cbrt(x);
    return root * root;
  }

  // The same iteration; after the first step the sine and cosine of E are turned by each
  // step's angle, whose own sine and cosine take a few terms when it is small.
  static detail::SinCos SolveKepler(double u, double axnl, double aynl) {
    double eo1 = u;
    double tem5 = 9999.9;
    detail::SinCos e{0.0, 0.0};
    for (int iteration = 1; std::fabs(tem5) >= 1.0e-12 && iteration <= 10; ++iteration) {
      // A full evaluation runs on the first step and whenever the previous step was at least 0.01
      // rad. Otherwise eo1 has just grown by tem5, so the previous pair is turned by that same
      // angle. Worked: steps of 0.3 then 0.004 give a full evaluation on the second iteration and
      // a turn on the third.
      e = iteration == 1 || std::fabs(tem5) >= 1.0e-2 ? SinCos(eo1) : detail::FastTurn(e, tem5);
      tem5 = 1.0 - e.cos * axnl - e.sin * aynl;
      tem5 = (u - aynl * e.cos + axnl * e.sin - eo1) / tem5;
      if (std::fabs(tem5) >= 0.95) tem5 = tem5 > 0.0 ? 0.95 : -0.95;
      eo1 += tem5;
    }
    return e;
  }

  // By the difference of angles: sinu and cosu are the angle's sine and cosine already.
  static detail::SinCos LatitudeArgument(double sinu, double cosu, double correction) {
    // sinu and cosu come from the short-period formulas and need not be of exact unit length;
    // turning needs a unit pair, whereas the reference's atan2 ignores length.
    const double norm = 1.0 / std::sqrt(sinu * sinu + cosu * cosu);
    // Turning by −correction gives the sine and cosine of (angle − correction), as the reference's
    // subtraction inside atan2 does.
    return detail::FastTurn({sinu * norm, cosu * norm}, -correction);
  }

  // The reference uses the angle and this one the pair, so callers pass both, with d the angle to
  // add.
  static detail::SinCos Turned(detail::SinCos a, double, double d) { return detail::FastTurn(a, d); }
  // The same sums from the sines and cosines of xli and xomi alone, the angles put
  // together by the sum formulas and the constant phases turned in last.
  template <typename Deep>
  static void SynchronousTerms(const Deep& d, double xli, double& xndt, double& xnddt) {
    // Function-local statics, computed once on the first call. The phases are stored negated so
    // that a Sum with them subtracts the phase.
    static const detail::SinCos p1 = {std::sin(-kFasx2), std::cos(-kFasx2)};
    static const detail::SinCos p2 = {std::sin(-2.0 * kFasx4), std::cos(-2.0 * kFasx4)};
    static const detail::SinCos p3 = {std::sin(-3.0 * kFasx6), std::cos(-3.0 * kFasx6)};
    const detail::SinCos l = detail::FastSinCos(xli);
    // The angle 2·xli, by the sum formulas.
    const detail::SinCos l2 = Sum(l, l);
    const detail::SinCos a1 = Sum(l, p1);
    const detail::SinCos a2 = Sum(l2, p2);
    // 3·xli − 3·kFasx6, the same angle as the reference's 3(xli − kFasx6).
    const detail::SinCos a3 = Sum(Sum(l2, l), p3);
    xndt = d.del1 * a1.sin + d.del2 * a2.sin + d.del3 * a3.sin;
    // The factors 1, 2 and 3 are the harmonic numbers, as in the reference.
    xnddt = d.del1 * a1.cos + 2.0 * d.del2 * a2.cos + 3.0 * d.del3 * a3.cos;
  }

  template <typename Deep>
  static void HalfDayTerms(const Deep& d, double xli, double xomi, double& xndt, double& xnddt) {
    // The phases are negated here for the same reason as in SynchronousTerms.
    static const detail::SinCos g22 = {std::sin(-kG22), std::cos(-kG22)};
    static const detail::SinCos g32 = {std::sin(-kG32), std::cos(-kG32)};
    static const detail::SinCos g44 = {std::sin(-kG44), std::cos(-kG44)};
    static const detail::SinCos g52 = {std::sin(-kG52), std::cos(-kG52)};
    static const detail::SinCos g54 = {std::sin(-kG54), std::cos(-kG54)};
    const detail::SinCos l = detail::FastSinCos(xli);
    const detail::SinCos w = detail::FastSinCos(xomi);
    const detail::SinCos l2 = Sum(l, l);
    const detail::SinCos w2 = Sum(w, w);
    const detail::SinCos wl = Sum(w, l);
    // xli − xomi, for the terms whose angle carries −xomi.
    const detail::SinCos lw = Difference(l, w);
    const detail::SinCos a1 = Sum(Sum(w2, l), g22);
    const detail::SinCos a2 = Sum(l, g22);
    const detail::SinCos a3 = Sum(wl, g32);
    const detail::SinCos a4 = Sum(lw, g32);
    const detail::SinCos a5 = Sum(Sum(w2, l2), g44);
    const detail::SinCos a6 = Sum(l2, g44);
    const detail::SinCos a7 = Sum(wl, g52);
    const detail::SinCos a8 = Sum(lw, g52);
    const detail::SinCos a9 = Sum(Sum(w, l2), g54);
    // 2·xli − xomi − kG54.
    const detail::SinCos a10 = Sum(Difference(l2, w), g54);
    xndt = d.d2201 * a1.sin + d.d2211 * a2.sin + d.d3210 * a3.sin + d.d3222 * a4.sin + d.d4410 * a5.sin +
           d.d4422 * a6.sin + d.d5220 * a7.sin + d.d5232 * a8.sin + d.d5421 * a9.sin + d.d5433 * a10.sin;
    // The doubled group again covers the terms with 2·xli in their angle.
    xnddt = d.d2201 * a1.cos + d.d2211 * a2.cos + d.d3210 * a3.cos + d.d3222 * a4.cos + d.d5220 * a7.cos +
            d.d5232 * a8.cos +
            2.0 * (d.d4410 * a5.cos + d.d4422 * a6.cos + d.d5421 * a9.cos + d.d5433 * a10.cos);
  }

 private:
  // The angle-addition formulas for a + b; Difference gives a − b.
  static detail::SinCos Sum(detail::SinCos a, detail::SinCos b) {
    return {a.sin * b.cos + a.cos * b.sin, a.cos * b.cos - a.sin * b.sin};
  }
  static detail::SinCos Difference(detail::SinCos a, detail::SinCos b) {
    return {a.sin * b.cos - a.cos * b.sin, a.cos * b.cos + a.sin * b.sin};
  }
};

}  // namespace

// Every case returns a string literal, so the view stays valid after the call. None gives an empty
// view.
std::string_view Sgp4ErrorText(Sgp4Error error) {
  switch (error) {
    case Sgp4Error::None:
      return "";
    case Sgp4Error::MeanEccentricity:
      return "mean eccentricity out of range (e >= 1 or e < -0.001)";
    case Sgp4Error::MeanMotion:
      return "mean motion below zero";
    case Sgp4Error::PerturbedEccentricity:
      return "perturbed eccentricity out of range (e < 0 or e > 1)";
    case Sgp4Error::SemiLatusRectum:
      return "semi-latus rectum below zero";
    case Sgp4Error::SubOrbital:
      return "epoch elements are sub-orbital";
    case Sgp4Error::Decayed:
      return "satellite has decayed (below the Earth's surface)";
  }
  // Only values outside the listed enumerators reach this line.
  return "";
}

// Order matters here. Brouwer mean motion comes before ao_ and the drag terms; mdot_, argpdot_,
// nodedot_ and gsto_ come before InitDeepSpace, which reads them. The epoch propagation runs last.
Sgp4Model::Sgp4Model(const ElementSet& set) {
  norad_ = set.norad;
  // Worked: 15 rev/day × 2π/1440 ≈ 0.06545 rad/min.
  const double revPerDayToRadPerMin = kTwoPi / kMinutesPerDay;
  bstar_ = set.bstar;
  ecco_ = set.eccentricity;
  // Every angle field is in radians from here on.
  argpo_ = set.argPerigeeDeg * kDegToRad;
  inclo_ = set.inclinationDeg * kDegToRad;
  mo_ = set.meanAnomalyDeg * kDegToRad;
  nodeo_ = set.raanDeg * kDegToRad;
  const double noKozai = set.meanMotion * revPerDayToRadPerMin;
  // Days since 1950 January 0.0 UTC. The reference output adds the two parts of the
  // Julian date first, rounding the sum to the size of a Julian date (0.5 ns of a day),
  // and the deep-space terms carry that rounding: the same order here.
  const double epoch = (set.epochJdWhole + set.epochJdFraction) - 2433281.5;

  // 78 km and (120 − 78) km put into Earth radii, with ss counted from the Earth's centre. The
  // perigee branch below replaces both for low perigees.
  const double ss = 78.0 / kEarthRadiusKm + 1.0;
  const double qzms2t = std::pow((120.0 - 78.0) / kEarthRadiusKm, 4);

  // Brouwer's mean motion from the Kozai mean motion the elements carry.
  const double eccsq = ecco_ * ecco_;
  const double omeosq = 1.0 - eccsq;
  const double rteosq = std::sqrt(omeosq);
  const double cosio = std::cos(inclo_);
  const double cosio2 = cosio * cosio;
  // Kepler's third law in model units; ak is the semi-major axis in Earth radii for the Kozai mean
  // motion.
  const double ak = std::pow(kXke / noKozai, kX2o3);
  const double d1 = 0.75 * kJ2 * (3.0 * cosio2 - 1.0) / (rteosq * omeosq);
  // The first del comes from ak. A short series in del corrects ak to adel, del is recomputed from
  // adel, and the Kozai rate divided by (1 + del) gives Brouwer's mean motion.
  double del = d1 / (ak * ak);
  const double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
  del = d1 / (adel * adel);
  no_ = noKozai / (1.0 + del);

  const double ao = std::pow(kXke / no_, kX2o3);
  ao_ = ao;
  const double sinio = std::sin(inclo_);
  sinio_ = sinio;
  cosio_ = cosio;
  const double po = ao * omeosq;
  const double con42 = 1.0 - 5.0 * cosio2;
  // −(1 − 5cos²i) − 2cos²i = 3cos²i − 1. Worked: i = 90° gives −1 and i = 0 gives 2.
  con41_ = -con42 - cosio2 - cosio2;
  const double posq = po * po;
  // Perigee radius in Earth radii.
  const double rp = ao * (1.0 - ecco_);
  // Adding back the 1950 offset gives the epoch's Julian date, whose sidereal angle seeds theta in
  // InitDeepSpace and in DeepSecular.
  gsto_ = GreenwichSiderealTime(epoch + 2433281.5);

  if (omeosq >= 0.0 || no_ >= 0.0) {
    // A perigee under 220 km (rp below 1 + 220/R) skips the d2_…t5cof_ drag terms here and in
    // PropagateWith.
    simple_ = rp < 220.0 / kEarthRadiusKm + 1.0;
    // The atmosphere's density parameter s drops with a perigee below 156 km.
    double sfour = ss;
    double qzms24 = qzms2t;
    // Worked: a perigee of 120 km gives sfour = 42 km and qzms24 = ((120 − 42)/R)^4, and a perigee
    // of 90 km gives 20 km. At 156 km and above the defaults stay.
    const double perigee = (rp - 1.0) * kEarthRadiusKm;
    if (perigee < 156.0) {
      sfour = perigee < 98.0 ? 20.0 : perigee - 78.0;
      qzms24 = std::pow((120.0 - sfour) / kEarthRadiusKm, 4);
      // Back to Earth radii from the Earth's centre, as ss is.
      sfour = sfour / kEarthRadiusKm + 1.0;
    }
    const double pinvsq = 1.0 / posq;
    const double tsi = 1.0 / (ao - sfour);
    // eta_ = a·e/(a − s), from tsi = 1/(a − s).
    eta_ = ao * ecco_ * tsi;
    const double etasq = eta_ * eta_;
    const double eeta = ecco_ * eta_;
    // fabs keeps the base positive for the 3.5 power should etasq exceed 1.
    const double psisq = std::fabs(1.0 - etasq);
    const double coef = qzms24 * std::pow(tsi, 4);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double cc2 = coef1 * no_ *
                       (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                        0.375 * kJ2 * tsi / psisq * con41_ * (8.0 + 3.0 * etasq * (8.0 + etasq)));
    cc1_ = bstar_ * cc2;
    double cc3 = 0.0;
    // Divides by ecco_, so it runs only above 1e-4; otherwise cc3 stays 0 and omgcof_ is 0.
    if (ecco_ > 1.0e-4) cc3 = -2.0 * coef * tsi * kJ3oJ2 * no_ * sinio / ecco_;
    x1mth2_ = 1.0 - cosio2;
    cc4_ = 2.0 * no_ * coef1 * ao * omeosq *
           (eta_ * (2.0 + 0.5 * etasq) + ecco_ * (0.5 + 2.0 * etasq) -
            kJ2 * tsi / (ao * psisq) *
                (-3.0 * con41_ * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                 0.75 * x1mth2_ * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * argpo_)));
    cc5_ = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
    const double cosio4 = cosio2 * cosio2;
    const double temp1 = 1.5 * kJ2 * pinvsq * no_;
    const double temp2 = 0.5 * temp1 * kJ2 * pinvsq;
    const double temp3 = -0.46875 * kJ4 * pinvsq * pinvsq * no_;
    // Secular rates of mean anomaly, perigee and node, in rad/min, from the J2 terms (temp1,
    // temp2) and the J4 term (temp3).
    mdot_ = no_ + 0.5 * temp1 * rteosq * con41_ + 0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
    argpdot_ = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
               temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
    const double xhdot1 = -temp1 * cosio;
    nodedot_ = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
    omgcof_ = bstar_ * cc3 * std::cos(argpo_);
    xmcof_ = 0.0;
    // Divides by eeta, so it runs only for e > 1e-4; otherwise xmcof_ = 0 and the delm term in
    // PropagateWith vanishes.
    if (ecco_ > 1.0e-4) xmcof_ = -kX2o3 * coef * bstar_ / eeta;
    nodecf_ = 3.5 * omeosq * xhdot1 * cc1_;
    t2cof_ = 1.5 * cc1_;
    // At i = 180°, 1 + cos i is zero. When its size is at most 1.5e-12, kTemp4 takes its place, so
    // xlcof_ is large but finite.
    const double onePlusCos = std::fabs(cosio + 1.0) > kTemp4 ? 1.0 + cosio : kTemp4;
    xlcof_ = -0.25 * kJ3oJ2 * sinio * (3.0 + 5.0 * cosio) / onePlusCos;
    aycof_ = -0.5 * kJ3oJ2 * sinio;
    // Equals delmtemp³ at t = 0, so delm in PropagateWith starts at zero at epoch.
    delmo_ = std::pow(1.0 + eta_ * std::cos(mo_), 3);
    // Likewise cancels the cc5 term of tempe at t = 0.
    sinmao_ = std::sin(mo_);
    x7thm1_ = 7.0 * cosio2 - 1.0;

    // 2π/no_ is the period in minutes; 225 minutes or more goes deep space. Worked: 2 rev/day
    // gives no ≈ 0.00873 rad/min and a 720-minute period. Forcing simple_ means d2_…t5cof_ are
    // never set for these orbits.
    if (kTwoPi / no_ >= 225.0) {
      deepSpace_ = true;
      simple_ = true;
      InitDeepSpace(epoch);
    }

    // The higher drag powers, for near-Earth orbits with perigee at or above 220 km.
    if (!simple_) {
      const double cc1sq = cc1_ * cc1_;
      d2_ = 4.0 * ao * tsi * cc1sq;
      const double temp = d2_ * tsi * cc1_ / 3.0;
      d3_ = (17.0 * ao + sfour) * temp;
      d4_ = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * cc1_;
      // Coefficients of t³, t⁴ and t⁵ in templ, built from d2_…d4_ and cc1_.
      t3cof_ = d2_ + 2.0 * cc1sq;
      t4cof_ = 0.25 * (3.0 * d3_ + cc1_ * (12.0 * d2_ + 10.0 * cc1sq));
      t5cof_ = 0.2 * (3.0 * d4_ + 12.0 * cc1_ * d3_ + 6.0 * d2_ * d2_ + 15.0 * cc1sq * (2.0 * d2_ + cc1sq));
    }
  }
  // Runs the reference path at t = 0. It is non-None when the epoch elements already fail a check,
  // for example eccentricity ≥ 1 or a radius under one Earth radius.
  initError_ = Propagate(0.0).error;
}

// Fills deep_ with the periodic coefficients, the secular rates and, for resonant orbits, the
// integrator's coefficients. It reads gsto_, mdot_, argpdot_ and nodedot_, so it must run after
// they are set.
void Sgp4Model::InitDeepSpace(double epoch) {
  Deep& d = deep_;
  // Lunar and solar terms at epoch.
  constexpr double zes = 0.01675, zel = 0.05490, c1ss = 2.9864797e-6, c1l = 4.7968065e-7;
  constexpr double zsinis = 0.39785416, zcosis = 0.91744867, zcosgs = 0.1945905, zsings = -0.98088458;
  // Zero-initialised; only members written below are read.
  LunarSolar c{};
  c.nm = no_;
  c.em = ecco_;
  c.snodm = std::sin(nodeo_);
  c.cnodm = std::cos(nodeo_);
  c.sinomm = std::sin(argpo_);
  c.cosomm = std::cos(argpo_);
  c.sinim = std::sin(inclo_);
  c.cosim = std::cos(inclo_);
  c.emsq = c.em * c.em;
  const double betasq = 1.0 - c.emsq;
  c.rtemsq = std::sqrt(betasq);

  c.day = epoch + 18261.5;  // days since 2000 January 1.5
  // fmod may leave this negative for large day counts; only its sine and cosine are used.
  const double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * c.day, kTwoPi);
  const double stem = std::sin(xnodce);
  const double ctem = std::cos(xnodce);
  const double zcosil = 0.91375164 - 0.03568096 * ctem;
  const double zsinil = std::sqrt(1.0 - zcosil * zcosil);
  const double zsinhl = 0.089683511 * stem / zsinil;
  const double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
  c.gam = 5.8351514 + 0.0019443680 * c.day;
  double zx = 0.39785416 * stem / zsinil;
  const double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
  // atan2 puts the angle in its quadrant from the sine-like zx and the cosine-like zy.
  zx = std::atan2(zx, zy);
  zx = c.gam + zx - xnodce;
  const double zcosgl = std::cos(zx);
  const double zsingl = std::sin(zx);

  // The Sun first, then the Moon, through the same formulas.
  double zcosg = zcosgs, zsing = zsings, zcosi = zcosis, zsini = zsinis, zcosh = c.cnodm, zsinh = c.snodm;
  // Starts at the Sun's constant; the Moon's replaces it after the first pass.
  double cc = c1ss;
  const double xnoi = 1.0 / c.nm;
  for (int body = 0; body < 2; ++body) {
    // Direction cosines that combine the body's orbit angles (g, i, h) with the satellite's
    // inclination through a2…a6.
    const double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
    const double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
    const double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
    const double a8 = zsing * zsini;
    const double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
    const double a10 = zcosg * zsini;
    const double a2 = c.cosim * a7 + c.sinim * a8;
    const double a4 = c.cosim * a9 + c.sinim * a10;
    const double a5 = -c.sinim * a7 + c.cosim * a8;
    const double a6 = -c.sinim * a9 + c.cosim * a10;

    // Turns those through the satellite's argument of perigee.
    const double x1 = a1 * c.cosomm + a2 * c.sinomm;
    const double x2 = a3 * c.cosomm + a4 * c.sinomm;
    const double x3 = -a1 * c.sinomm + a2 * c.cosomm;
    const double x4 = -a3 * c.sinomm + a4 * c.cosomm;
    const double x5 = a5 * c.sinomm;
    const double x6 = a6 * c.sinomm;
    const double x7 = a5 * c.cosomm;
    const double x8 = a6 * c.cosomm;

    c.z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
    c.z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
    c.z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
    // Built in two stages. The line that doubles z1 and adds betasq·z31 reads this value, so the
    // order must stay.
    c.z1 = 3.0 * (a1 * a1 + a2 * a2) + c.z31 * c.emsq;
    c.z2 = 6.0 * (a1 * a3 + a2 * a4) + c.z32 * c.emsq;
    c.z3 = 3.0 * (a3 * a3 + a4 * a4) + c.z33 * c.emsq;
    c.z11 = -6.0 * a1 * a5 + c.emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
    c.z12 = -6.0 * (a1 * a6 + a3 * a5) + c.emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
    c.z13 = -6.0 * a3 * a6 + c.emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
    c.z21 = 6.0 * a2 * a5 + c.emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
    c.z22 = 6.0 * (a4 * a5 + a2 * a6) + c.emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
    c.z23 = 6.0 * a4 * a6 + c.emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
    c.z1 = c.z1 + c.z1 + betasq * c.z31;
    c.z2 = c.z2 + c.z2 + betasq * c.z32;
    c.z3 = c.z3 + c.z3 + betasq * c.z33;
    // Each body's constant divided by the mean motion; s2 divides by sqrt(1 − e²) and s1 carries
    // e.
    c.s3 = cc * xnoi;
    c.s2 = -0.5 * c.s3 / c.rtemsq;
    c.s4 = c.s3 * c.rtemsq;
    c.s1 = -15.0 * c.em * c.s4;
    c.s5 = x1 * x3 + x2 * x4;
    c.s6 = x2 * x3 + x1 * x4;
    c.s7 = x2 * x4 - x1 * x3;

    // Copies the Sun's results before the Moon's pass overwrites s* and z*.
    if (body == 0) {
      c.ss1 = c.s1, c.ss2 = c.s2, c.ss3 = c.s3, c.ss4 = c.s4, c.ss5 = c.s5, c.ss6 = c.s6, c.ss7 = c.s7;
      c.sz1 = c.z1, c.sz2 = c.z2, c.sz3 = c.z3;
      c.sz11 = c.z11, c.sz12 = c.z12, c.sz13 = c.z13;
      c.sz21 = c.z21, c.sz22 = c.z22, c.sz23 = c.z23;
      c.sz31 = c.z31, c.sz32 = c.z32, c.sz33 = c.z33;
      zcosg = zcosgl;
      zsing = zsingl;
      zcosi = zcosil;
      zsini = zsinil;
      // For the Sun the angle h is the satellite's node. For the Moon it is the node less the
      // angle whose sine and cosine are zsinhl and zcoshl, by the difference formulas.
      zcosh = zcoshl * c.cnodm + zsinhl * c.snodm;
      zsinh = c.snodm * zcoshl - c.cnodm * zsinhl;
      cc = c1l;
    }
  }
  // Angles at epoch for the Moon (zmol) and the Sun (zmos); DeepPeriodic advances them by znl and
  // zns per minute.
  d.zmol = std::fmod(4.7199672 + 0.22997150 * c.day - c.gam, kTwoPi);
  d.zmos = std::fmod(6.2565837 + 0.017201977 * c.day, kTwoPi);

  // Periodic coefficients: solar, then lunar.
  d.se2 = 2.0 * c.ss1 * c.ss6;
  // The s*-prefixed coefficients come from the Sun's saved ss/sz values; the others come from the
  // Moon's, left in s/z by the last pass.
  d.se3 = 2.0 * c.ss1 * c.ss7;
  d.si2 = 2.0 * c.ss2 * c.sz12;
  d.si3 = 2.0 * c.ss2 * (c.sz13 - c.sz11);
  d.sl2 = -2.0 * c.ss3 * c.sz2;
  d.sl3 = -2.0 * c.ss3 * (c.sz3 - c.sz1);
  d.sl4 = -2.0 * c.ss3 * (-21.0 - 9.0 * c.emsq) * zes;
  d.sgh2 = 2.0 * c.ss4 * c.sz32;
  d.sgh3 = 2.0 * c.ss4 * (c.sz33 - c.sz31);
  d.sgh4 = -18.0 * c.ss4 * zes;
  d.sh2 = -2.0 * c.ss2 * c.sz22;
  d.sh3 = -2.0 * c.ss2 * (c.sz23 - c.sz21);
  d.ee2 = 2.0 * c.s1 * c.s6;
  d.e3 = 2.0 * c.s1 * c.s7;
  d.xi2 = 2.0 * c.s2 * c.z12;
  d.xi3 = 2.0 * c.s2 * (c.z13 - c.z11);
  d.xl2 = -2.0 * c.s3 * c.z2;
  d.xl3 = -2.0 * c.s3 * (c.z3 - c.z1);
  d.xl4 = -2.0 * c.s3 * (-21.0 - 9.0 * c.emsq) * zel;
  d.xgh2 = 2.0 * c.s4 * c.z32;
  d.xgh3 = 2.0 * c.s4 * (c.z33 - c.z31);
  d.xgh4 = -18.0 * c.s4 * zel;
  d.xh2 = -2.0 * c.s2 * c.z22;
  d.xh3 = -2.0 * c.s2 * (c.z23 - c.z21);

  // Secular rates from the Sun and the Moon (the report's DSINIT).
  constexpr double q22 = 1.7891679e-6, q31 = 2.1460748e-6, q33 = 2.2123015e-7;
  constexpr double root22 = 1.7891679e-6, root44 = 7.3636953e-9, root54 = 2.1765803e-9;
  constexpr double rptim = 4.37526908801129966e-3;  // Earth's rotation, radians per minute
  constexpr double root32 = 3.7393792e-7, root52 = 1.1428639e-7;
  constexpr double znl = 1.5835218e-4, zns = 1.19459e-5;

  const double nm = c.nm;
  const double em = c.em;
  d.irez = 0;
  // Worked: 0.0034906585 and 0.0052359877 rad/min are 0.8 and 1.2 rev/day; 8.26e-3 and 9.24e-3 are
  // about 1.89 and 2.12 rev/day. The ranges are disjoint, so at most one condition holds.
  if (nm < 0.0052359877 && nm > 0.0034906585) d.irez = 1;
  if (nm >= 8.26e-3 && nm <= 9.24e-3 && em >= 0.5) d.irez = 2;

  // Solar secular rates; the lunar ones are added below.
  const double ses = c.ss1 * zns * c.ss5;
  const double sis = c.ss2 * zns * (c.sz11 + c.sz13);
  const double sls = -zns * c.ss3 * (c.sz1 + c.sz3 - 14.0 - 6.0 * c.emsq);
  const double sghs = c.ss4 * zns * (c.sz31 + c.sz33 - 6.0);
  double shs = -zns * c.ss2 * (c.sz21 + c.sz23);
  // Near 0 and 180 degrees the node is undefined: no solar or lunar node rate there.
  const bool nearEquatorial = inclo_ < 5.2359877e-2 || inclo_ > kPi - 5.2359877e-2;
  // 5.2359877e-2 rad is 3°.
  if (nearEquatorial) shs = 0.0;
  // An exactly zero sin i skips the division; shs was already zeroed there by the equatorial test.
  if (c.sinim != 0.0) shs = shs / c.sinim;
  const double sgs = sghs - c.cosim * shs;

  d.dedt = ses + c.s1 * znl * c.s5;
  d.didt = sis + c.s2 * znl * (c.z11 + c.z13);
  d.dmdt = sls - znl * c.s3 * (c.z1 + c.z3 - 14.0 - 6.0 * c.emsq);
  const double sghl = c.s4 * znl * (c.z31 + c.z33 - 6.0);
  double shll = -znl * c.s2 * (c.z21 + c.z23);
  if (nearEquatorial) shll = 0.0;
  // Solar and lunar parts combined; the lunar node term is divided by sin i only when sin i is
  // nonzero.
  d.domdt = sgs + sghl;
  d.dnodt = shs;
  if (c.sinim != 0.0) {
    d.domdt = d.domdt - c.cosim / c.sinim * shll;
    d.dnodt = d.dnodt + shll / c.sinim;
  }

  // Non-resonant orbits need no integrator data; DeepSecular stops after its linear terms for
  // them.
  if (d.irez == 0) return;
  const double theta = std::fmod(gsto_, kTwoPi);
  // (n/kXke)^(2/3) is 1/a in Earth radii.
  const double aonv = std::pow(nm / kXke, kX2o3);
  const double cosim = c.cosim;
  const double sinim = c.sinim;
  if (d.irez == 2) {
    // Half-day orbits (eccentric, like Molniya): tesseral harmonics to degree 5, with
    // the eccentricity functions fitted in pieces.
    const double cosisq = cosim * cosim;
    const double e = ecco_;
    const double esq = e * e;
    const double eoc = e * esq;
    const double g201 = -0.306 - (e - 0.64) * 0.440;
    double g211, g310, g322, g410, g422, g520, g521, g532, g533;
    // The eccentricity fits are piecewise. Worked: e = 0.7 takes the upper fits for g211…g422, the
    // quadratic g520 (not above 0.715) and the upper g533, g521 and g532 (not below 0.7).
    if (e <= 0.65) {
      g211 = 3.616 - 13.2470 * e + 16.2900 * esq;
      g310 = -19.302 + 117.3900 * e - 228.4190 * esq + 156.5910 * eoc;
      g322 = -18.9068 + 109.7927 * e - 214.6334 * esq + 146.5816 * eoc;
      g410 = -41.122 + 242.6940 * e - 471.0940 * esq + 313.9530 * eoc;
      g422 = -146.407 + 841.8800 * e - 1629.014 * esq + 1083.4350 * eoc;
      g520 = -532.114 + 3017.977 * e - 5740.032 * esq + 3708.2760 * eoc;
    } else {
      g211 = -72.099 + 331.819 * e - 508.738 * esq + 266.724 * eoc;
      g310 = -346.844 + 1582.851 * e - 2415.925 * esq + 1246.113 * eoc;
      g322 = -342.585 + 1554.908 * e - 2366.899 * esq + 1215.972 * eoc;
      g410 = -1052.797 + 4758.686 * e - 7193.992 * esq + 3651.957 * eoc;
      g422 = -3581.690 + 16178.110 * e - 24462.770 * esq + 12422.520 * eoc;
      if (e > 0.715) {
        g520 = -5149.66 + 29936.92 * e - 54087.36 * esq + 31324.56 * eoc;
      } else {
        g520 = 1464.74 - 4664.75 * e + 3763.64 * esq;
      }
    }
    if (e < 0.7) {
      g533 = -919.22770 + 4988.6100 * e - 9064.7700 * esq + 5542.21 * eoc;
      g521 = -822.71072 + 4568.6173 * e - 8491.4146 * esq + 5337.524 * eoc;
      g532 = -853.66600 + 4690.2500 * e - 8624.7700 * esq + 5341.4 * eoc;
    } else {
      g533 = -37995.780 + 161616.52 * e - 229838.20 * esq + 109377.94 * eoc;
      g521 = -51752.104 + 218913.95 * e - 309468.16 * esq + 146349.42 * eoc;
      g532 = -40023.880 + 170470.89 * e - 242699.48 * esq + 115605.82 * eoc;
    }
    const double sini2 = sinim * sinim;
    const double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
    const double f221 = 1.5 * sini2;
    const double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
    const double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
    const double f441 = 35.0 * sini2 * f220;
    const double f442 = 39.3750 * sini2 * sini2;
    const double f522 = 9.84375 * sinim * (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) +
                                           0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
    const double f523 = sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) +
                                 6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
    const double f542 = 29.53125 * sinim * (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
    const double f543 = 29.53125 * sinim * (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));
    const double xno2 = nm * nm;
    const double ainv2 = aonv * aonv;
    // temp1 starts at 3n²/a² and gains one more 1/a for each degree, on each later temp1 line. The
    // degree-4 and 54 terms carry an extra 2.
    double temp1 = 3.0 * xno2 * ainv2;
    double temp = temp1 * root22;
    d.d2201 = temp * f220 * g201;
    d.d2211 = temp * f221 * g211;
    temp1 = temp1 * aonv;
    temp = temp1 * root32;
    d.d3210 = temp * f321 * g310;
    d.d3222 = temp * f322 * g322;
    temp1 = temp1 * aonv;
    temp = 2.0 * temp1 * root44;
    d.d4410 = temp * f441 * g410;
    d.d4422 = temp * f442 * g422;
    temp1 = temp1 * aonv;
    temp = temp1 * root52;
    d.d5220 = temp * f522 * g520;
    d.d5232 = temp * f523 * g532;
    temp = 2.0 * temp1 * root54;
    d.d5421 = temp * f542 * g521;
    d.d5433 = temp * f543 * g533;
    // xlamo = M + 2Ω − 2θ; DeepSecular inverts this when irez is 2.
    d.xlamo = std::fmod(mo_ + nodeo_ + nodeo_ - theta - theta, kTwoPi);
    // The rate of xlamo beyond no_: secular and lunar-solar rates, the node's doubled, less the
    // Earth's rotation twice.
    d.xfact = mdot_ + d.dmdt + 2.0 * (nodedot_ + d.dnodt - rptim) - no_;
  } else {
    // One-day orbits (geosynchronous).
    const double g200 = 1.0 + c.emsq * (-2.5 + 0.8125 * c.emsq);
    const double g310 = 1.0 + 2.0 * c.emsq;
    const double g300 = 1.0 + c.emsq * (-6.0 + 6.60937 * c.emsq);
    const double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
    const double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
    double f330 = 1.0 + cosim;
    f330 = 1.875 * f330 * f330 * f330;
    // del1 starts as the shared factor 3n²/a². del2 and del3 read it before the last line scales
    // del1, so that line must stay last.
    d.del1 = 3.0 * nm * nm * aonv * aonv;
    d.del2 = 2.0 * d.del1 * f220 * g200 * q22;
    d.del3 = 3.0 * d.del1 * f330 * g300 * q33 * aonv;
    d.del1 = d.del1 * f311 * g310 * q31 * aonv;
    // xlamo = M + Ω + ω − θ; DeepSecular inverts this when irez is 1.
    d.xlamo = std::fmod(mo_ + nodeo_ + argpo_ - theta, kTwoPi);
    d.xfact = mdot_ + (argpdot_ + nodedot_) - rptim + d.dmdt + d.domdt + d.dnodt - no_;
  }
}

// Lunar-solar secular terms and the resonance integration (the report's DSPACE). The
// integrator restarts from epoch on every call: its steps fall on the same multiples of
// 720 minutes whatever the earlier calls were, so the result is the same as carrying
// its state from call to call, and the model stays free of state.
template <typename Math>
void Sgp4Model::DeepSecular(double t, double& em, double& argpm, double& inclm, double& nodem, double& mm,
                            double& nm) const {
  const Deep& d = deep_;
  constexpr double rptim = 4.37526908801129966e-3;
  constexpr double stepp = 720.0, stepn = -720.0, step2 = 259200.0;

  // Greenwich angle at t, reduced by Math's own Mod2Pi.
  const double theta = Math::Mod2Pi(gsto_ + t * rptim);
  // Linear lunar-solar drift; for non-resonant orbits nothing more is done.
  em += d.dedt * t;
  inclm += d.didt * t;
  argpm += d.domdt * t;
  nodem += d.dnodt * t;
  mm += d.dmdt * t;
  if (d.irez == 0) return;

  double atime = 0.0;
  double xni = no_;
  double xli = d.xlamo;
  // The step takes the sign of t. At t = 0 the loop exits at once with ft = 0.
  const double delt = t > 0.0 ? stepp : stepn;
  double ft = 0.0;
  double xldot = 0.0, xndt = 0.0, xnddt = 0.0;
  for (;;) {
    xldot = xni + d.xfact;
    if (d.irez != 2) {
      Math::SynchronousTerms(d, xli, xndt, xnddt);
    } else {
      // The argument of perigee at atime comes from the secular rate alone.
      Math::HalfDayTerms(d, xli, argpo_ + argpdot_ * atime, xndt, xnddt);
    }
    // Scaling by xldot turns xnddt into the rate of xndt.
    xnddt *= xldot;
    // Worked: t = 1500 steps to 720 and 1440 and leaves ft = 60; t = −1000 steps once to −720 and
    // leaves ft = −280.
    if (std::fabs(t - atime) < stepp) {
      ft = t - atime;
      break;
    }
    // A second-order Taylor step: step2 = 720²/2, and the square makes it the same for backward
    // steps.
    xli = xli + xldot * delt + xndt * step2;
    xni = xni + xndt * delt + xnddt * step2;
    atime += delt;
  }
  // The remaining ft minutes use the same Taylor form.
  nm = xni + xndt * ft + xnddt * ft * ft * 0.5;
  const double xl = xli + xldot * ft + xndt * ft * ft * 0.5;
  if (d.irez != 1) {
    // Inverts xlamo: irez 2 used M + 2Ω − 2θ, irez 1 used M + Ω + ω − θ.
    mm = xl - 2.0 * nodem + 2.0 * theta;
  } else {
    mm = xl - nodem - argpm + theta;
  }
}

// Lunar-solar periodic terms (the report's DPPER), with Lyddane's form below 0.2 rad of
// inclination, where dividing by sin i would blow up.
template <typename Math>
void Sgp4Model::DeepPeriodic(double t, double& ep, double& inclp, double& nodep, double& argpp, double& mp) const {
  const Deep& d = deep_;
  constexpr double zns = 1.19459e-5, zes = 0.01675, znl = 1.5835218e-4, zel = 0.05490;

  // zm + 2e·sin zm is the first-order true anomaly from the mean anomaly, here for the Sun with
  // zes.
  double zm = d.zmos + zns * t;
  double zf = zm + 2.0 * zes * Math::Sin(zm);
  detail::SinCos z = Math::SinCos(zf);
  double sinzf = z.sin;
  // Both f2 and f3 are built from sin zf and cos zf; the coefficients made at epoch multiply them.
  double f2 = 0.5 * sinzf * sinzf - 0.25;
  double f3 = -0.5 * sinzf * z.cos;
  const double ses = d.se2 * f2 + d.se3 * f3;
  const double sis = d.si2 * f2 + d.si3 * f3;
  const double sls = d.sl2 * f2 + d.sl3 * f3 + d.sl4 * sinzf;
  const double sghs = d.sgh2 * f2 + d.sgh3 * f3 + d.sgh4 * sinzf;
  const double shs = d.sh2 * f2 + d.sh3 * f3;
  // The same for the Moon with znl and zel.
  zm = d.zmol + znl * t;
  zf = zm + 2.0 * zel * Math::Sin(zm);
  z = Math::SinCos(zf);
  sinzf = z.sin;
  f2 = 0.5 * sinzf * sinzf - 0.25;
  f3 = -0.5 * sinzf * z.cos;
  const double sel = d.ee2 * f2 + d.e3 * f3;
  const double sil = d.xi2 * f2 + d.xi3 * f3;
  const double sll = d.xl2 * f2 + d.xl3 * f3 + d.xl4 * sinzf;
  const double sghl = d.xgh2 * f2 + d.xgh3 * f3 + d.xgh4 * sinzf;
  const double shll = d.xh2 * f2 + d.xh3 * f3;
  const double pe = ses + sel;
  const double pinc = sis + sil;
  const double pl = sls + sll;
  double pgh = sghs + sghl;
  double ph = shs + shll;

  // Inclination and eccentricity change first, because both branches below use the sine and cosine
  // of the new inclination.
  inclp += pinc;
  ep += pe;
  const detail::SinCos inclination = Math::SinCos(inclp);
  const double sinip = inclination.sin;
  const double cosip = inclination.cos;
  // At 0.2 rad and above, the node correction is divided by sin i and the perigee correction is
  // taken from it.
  if (inclp >= 0.2) {
    ph /= sinip;
    pgh -= cosip * ph;
    argpp += pgh;
    nodep += ph;
    mp += pl;
  } else {
    // Below 0.2 rad the node comes from the vector (sin i·sin Ω, sin i·cos Ω) shifted by dalf and
    // dbet, through atan2.
    const detail::SinCos node = Math::SinCos(nodep);
    const double sinop = node.sin;
    const double cosop = node.cos;
    double alfdp = sinip * sinop;
    double betdp = sinip * cosop;
    const double dalf = ph * cosop + pinc * cosip * sinop;
    const double dbet = -ph * sinop + pinc * cosip * cosop;
    alfdp += dalf;
    betdp += dbet;
    // The node is reduced before forming xls, so that the unwrap below compares angles in like
    // ranges.
    nodep = Math::Mod2Pi(nodep);
    // xls = M + ω + cos i·Ω is carried through the change of node; argpp is recovered from it at
    // the end.
    double xls = mp + argpp + cosip * nodep;
    const double dls = pl + pgh - pinc * nodep * sinip;
    xls += dls;
    const double xnoh = nodep;
    nodep = std::atan2(alfdp, betdp);
    // Worked: an old node of 6.2 and atan2 giving −0.05 differ by 6.25 > π; the new node is
    // smaller, so 2π is added, giving about 6.233.
    if (std::fabs(xnoh - nodep) > kPi) nodep += nodep < xnoh ? kTwoPi : -kTwoPi;
    mp += pl;
    argpp = xls - mp - cosip * nodep;
  }
}

template <typename Math>
StateVector Sgp4Model::PropagateWith(double t) const {
  // Failed checks return out early, with only the error set here.
  StateVector out;
  // Secular effects of gravity and drag.
  const double xmdf = mo_ + mdot_ * t;
  // The secular rates act linearly in minutes since epoch.
  const double argpdf = argpo_ + argpdot_ * t;
  const double nodedf = nodeo_ + nodedot_ * t;
  double argpm = argpdf;
  double mm = xmdf;
  const double t2 = t * t;
  // Drag adds a term quadratic in t to the node.
  double nodem = nodedf + nodecf_ * t2;
  // tempa shrinks the semi-major axis, tempe the eccentricity and templ advances the mean anomaly;
  // non-simple orbits add higher powers.
  double tempa = 1.0 - cc1_ * t;
  double tempe = bstar_ * cc4_ * t;
  double templ = t2cof_ * t2;
  if (!simple_) {
    const double delomg = omgcof_ * t;
    const detail::SinCos meanAnomaly = Math::SinCos(xmdf);
    const double delmtemp = 1.0 + eta_ * meanAnomaly.cos;
    const double delm = xmcof_ * (delmtemp * delmtemp * delmtemp - delmo_);
    const double temp = delomg + delm;
    mm = xmdf + temp;
    argpm = argpdf - temp;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    tempa = tempa - d2_ * t2 - d3_ * t3 - d4_ * t4;
    // Turned gives sin(xmdf + temp) from the pair already found. Less sinmao_, the term is zero at
    // epoch.
    tempe = tempe + bstar_ * cc5_ * (Math::Turned(meanAnomaly, xmdf, temp).sin - sinmao_);
    templ = templ + t3cof_ * t3 + t4 * (t4cof_ + t * t5cof_);
  }
  double nm = no_;
  double em = ecco_;
  double inclm = inclo_;
  // Deep space adds lunar-solar drift, and resonance may change nm.
  if (deepSpace_) DeepSecular<Math>(t, em, argpm, inclm, nodem, mm, nm);

  // Checked before kXke/nm, which would divide by zero or raise a negative number to a fractional
  // power.
  if (nm <= 0.0) {
    out.error = Sgp4Error::MeanMotion;
    return out;
  }
  // The semi-major axis comes from nm in deep space (resonance may have changed it) and from ao_
  // otherwise; both are scaled by tempa².
  const double am = (deepSpace_ ? Math::PowTwoThirds(kXke / nm) : ao_) * tempa * tempa;
  // Mean motion is recomputed from the drag-reduced semi-major axis.
  nm = kXke / Math::Pow15(am);
  em -= tempe;
  if (em >= 1.0 || em < -0.001) {
    out.error = Sgp4Error::MeanEccentricity;
    return out;
  }
  // A floor of 1e-6, so the eccentricity is never zero below.
  if (em < 1.0e-6) em = 1.0e-6;
  mm += no_ * templ;
  // The sum is reduced and mm is recomputed from it, so M + ω + Ω still matches the reduced
  // longitude.
  double xlm = mm + argpm + nodem;
  nodem = Math::Mod2Pi(nodem);
  argpm = Math::Mod2Pi(argpm);
  xlm = Math::Mod2Pi(xlm);
  mm = Math::Mod2Pi(xlm - argpm - nodem);

  // Lunar-solar periodics.
  double ep = em;
  double xincp = inclm;
  double argpp = argpm;
  double nodep = nodem;
  double mp = mm;
  // Epoch values, replaced only on the deep-space path.
  double sinip = sinio_;
  double cosip = cosio_;
  double aycof = aycof_;
  double xlcof = xlcof_;
  double con41 = con41_;
  double x1mth2 = x1mth2_;
  double x7thm1 = x7thm1_;
  if (deepSpace_) {
    DeepPeriodic<Math>(t, ep, xincp, nodep, argpp, mp);
    // A negative inclination is flipped and the node and perigee are turned by ±π, which describes
    // the same orbit.
    if (xincp < 0.0) {
      xincp = -xincp;
      nodep += kPi;
      argpp -= kPi;
    }
    if (ep < 0.0 || ep > 1.0) {
      out.error = Sgp4Error::PerturbedEccentricity;
      return out;
    }
    const detail::SinCos inclination = Math::SinCos(xincp);
    sinip = inclination.sin;
    cosip = inclination.cos;
    // Recomputed for the perturbed inclination, with the same 180° guard as at epoch.
    aycof = -0.5 * kJ3oJ2 * sinip;
    const double onePlusCos = std::fabs(cosip + 1.0) > kTemp4 ? 1.0 + cosip : kTemp4;
    xlcof = -0.25 * kJ3oJ2 * sinip * (3.0 + 5.0 * cosip) / onePlusCos;
  }

  // Long-period periodics.
  const detail::SinCos argument = Math::SinCos(argpp);
  // Eccentricity-vector components: e·cos ω, and e·sin ω plus the J3 term scaled by 1/p.
  const double axnl = ep * argument.cos;
  // 1/(a(1 − e²)), that is 1/p.
  double temp = 1.0 / (am * (1.0 - ep * ep));
  const double aynl = ep * argument.sin + temp * aycof;
  const double xl = mp + argpp + nodep + temp * xlcof * axnl;

  // The equation's right side: longitude less node, reduced.
  const double u = Math::Mod2Pi(xl - nodep);
  const detail::SinCos eccentricAnomaly = Math::SolveKepler(u, axnl, aynl);
  const double sineo1 = eccentricAnomaly.sin;
  const double coseo1 = eccentricAnomaly.cos;

  // Short-period periodics.
  const double ecose = axnl * coseo1 + aynl * sineo1;
  // e·cos E and e·sin E from Kepler's solution; el2 is the squared length of (axnl, aynl).
  const double esine = axnl * sineo1 - aynl * coseo1;
  const double el2 = axnl * axnl + aynl * aynl;
  const double pl = am * (1.0 - el2);
  // Negative when el2 exceeds 1.
  if (pl < 0.0) {
    out.error = Sgp4Error::SemiLatusRectum;
    return out;
  }
  // Radius a(1 − e·cos E), before the short-period terms.
  const double rl = am * (1.0 - ecose);
  const double rdotl = std::sqrt(am) * esine / rl;
  const double rvdotl = std::sqrt(pl) / rl;
  const double betal = std::sqrt(1.0 - el2);
  temp = esine / (1.0 + betal);
  const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
  const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
  // Double-angle identities from sinu and cosu.
  const double sin2u = (cosu + cosu) * sinu;
  const double cos2u = 1.0 - 2.0 * sinu * sinu;
  temp = 1.0 / pl;
  // Both temp1 and temp2 are J2 over powers of p.
  const double temp1 = 0.5 * kJ2 * temp;
  const double temp2 = temp1 * temp;
  // Deep space recomputes these from the perturbed inclination; near-Earth keeps the epoch values.
  if (deepSpace_) {
    const double cosisq = cosip * cosip;
    con41 = 3.0 * cosisq - 1.0;
    x1mth2 = 1.0 - cosisq;
    x7thm1 = 7.0 * cosisq - 1.0;
  }
  // Radius in Earth radii with short-period corrections.
  const double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
  const double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
  const double xincShift = 1.5 * temp2 * cosip * sinip * cos2u;
  // mvt is the radial rate and rvdot the transverse one, in model units.
  const double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / kXke;
  const double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / kXke;

  // Unit vectors towards the satellite (u) and along its motion (v).
  const detail::SinCos latitudeArgument = Math::LatitudeArgument(sinu, cosu, 0.25 * temp2 * x7thm1 * sin2u);
  const detail::SinCos node = Math::SinCos(xnode);
  // The inclination is turned by its short-period shift; the fast path reuses the pair already in
  // hand.
  const detail::SinCos inclination = Math::Turned({sinip, cosip}, xincp, xincShift);
  const double sinsu = latitudeArgument.sin;
  const double cossu = latitudeArgument.cos;
  const double snod = node.sin;
  const double cnod = node.cos;
  const double sini = inclination.sin;
  const double cosi = inclination.cos;
  // u points to the satellite and v along its motion, from node, inclination and argument of
  // latitude.
  const double xmx = -snod * cosi;
  const double xmy = cnod * cosi;
  const double ux = xmx * sinsu + cnod * cossu;
  const double uy = xmy * sinsu + snod * cossu;
  const double uz = sini * sinsu;
  const double vx = xmx * cossu - cnod * sinsu;
  const double vy = xmy * cossu - snod * sinsu;
  const double vz = sini * cossu;

  // Earth radii to kilometres.
  out.position = {mrt * ux * kEarthRadiusKm, mrt * uy * kEarthRadiusKm, mrt * uz * kEarthRadiusKm};
  out.velocity = {(mvt * ux + rvdot * vx) * kVelocityKmPerSec, (mvt * uy + rvdot * vy) * kVelocityKmPerSec,
                  (mvt * uz + rvdot * vz) * kVelocityKmPerSec};
  // A radius below one Earth radius is flagged, but position and velocity are still filled.
  if (mrt < 1.0) out.error = Sgp4Error::Decayed;
  return out;
}

// Reference path, also used by the constructor for initError_.
StateVector Sgp4Model::Propagate(double minutesSinceEpoch) const {
  return PropagateWith<ReferenceMath>(minutesSinceEpoch);
}

// Same formulas over FastMath.
StateVector Sgp4Model::PropagateFast(double minutesSinceEpoch) const {
  return PropagateWith<FastMath>(minutesSinceEpoch);
}

}  // namespace bt::orbit
