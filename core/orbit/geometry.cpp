/*
 * Implements the geometry that turns propagator output into what a station sees. A UTC time
 * becomes days from J2000, which gives both the sidereal angle for TemeToEarthFixed and the Sun's
 * position. The Earth-fixed state is then compared with a StationFrame from MakeStationFrame to
 * get look angles, or tested against the Sun through the shared Discs helper to classify or
 * measure shadow. Every function is pure and no state is kept between calls.
 */
#include "core/orbit/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bt::orbit {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
// 10957.5 days of 86400000 ms after the 1970 epoch; the integer overload below subtracts the same
// value as an exact integer.
constexpr double kJ2000UnixMillis = 946728000000.0;  // 2000-01-01 12:00:00
constexpr double kMillisPerDay = 86400000.0;
// The first eccentricity squared, e^2 = f(2 - f), used by both ellipsoid conversions.
constexpr double kEccentricity2 = kEarthFlattening * (2.0 - kEarthFlattening);

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }

// The angle between two directions, exact also near 0 and pi.
double AngleBetween(const Vec3& a, const Vec3& b) {
  // The cross product's length and the dot product both scale by |a||b|, so atan2 needs no
  // normalising and avoids acos losing precision near 0 and pi.
  const Vec3 c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::atan2(Norm(c), Dot(a, b));
}

struct DiscAngles {
  double sun;         // the Sun's apparent radius from the satellite
  double earth;       // the Earth's
  double separation;  // between their centres
};

DiscAngles Discs(const Vec3& satellite, const Vec3& sun) {
  const Vec3 toSun{sun[0] - satellite[0], sun[1] - satellite[1], sun[2] - satellite[2]};
  const Vec3 toEarth{-satellite[0], -satellite[1], -satellite[2]};
  const double sunDistance = Norm(toSun);
  const double earthDistance = Norm(toEarth);
  DiscAngles d{};
  // The min keeps asin defined when the distance falls below the radius, giving pi/2 instead of
  // NaN.
  d.sun = std::asin(std::min(1.0, kSunRadiusKm / sunDistance));
  d.earth = std::asin(std::min(1.0, kEarthEquatorialKm / earthDistance));
  d.separation = AngleBetween(toSun, toEarth);
  return d;
}

}  // namespace

// Subtracting in int64 before the conversion keeps millisecond precision that large epoch values
// would lose as doubles.
double DaysSinceJ2000(std::int64_t utcMillis) { return static_cast<double>(utcMillis - 946728000000LL) / kMillisPerDay; }
double DaysSinceJ2000(double utcMillis) { return (utcMillis - kJ2000UnixMillis) / kMillisPerDay; }

double Gmst1982(double days) {
  // GMST(s) = 67310.54841 + (876600 h + 8640184.812866) T + 0.093104 T^2 - 6.2e-6 T^3,
  // T in Julian centuries of UT1 from J2000. The 876600 h T term is exactly one turn a day,
  // so it is kept as the day's fraction to hold precision.
  const double t = days / 36525.0;
  const double seconds = 67310.54841 + (8640184.812866 + (0.093104 - 6.2e-6 * t) * t) * t;
  // fmod keeps the sign of days, so turns may start negative; the floor below brings it into [0,
  // 1). Example: days 0.25 gives seconds near 67310.5, so turns is about 1.029, leaving 0.029 of a
  // turn.
  double turns = std::fmod(days, 1.0) + seconds / 86400.0;
  turns -= std::floor(turns);
  return turns * kTwoPi;
}

EarthFixed TemeToEarthFixed(const Vec3& r, const Vec3& v, double gmst) {
  const double c = std::cos(gmst);
  const double s = std::sin(gmst);
  EarthFixed out;
  // Rotation about z by the sidereal angle; z is unchanged.
  out.r = {c * r[0] + s * r[1], -s * r[0] + c * r[1], r[2]};
  const double w = kEarthRotationRadPerS;
  // Subtracts omega z-hat cross r, which is (-w y, w x, 0), so the velocity is relative to the
  // rotating ground.
  out.v = {c * v[0] + s * v[1] + w * out.r[1], -s * v[0] + c * v[1] - w * out.r[0], v[2]};
  return out;
}

Vec3 GeodeticToEarthFixed(const Geodetic& place) {
  const double lat = place.latitudeDeg * kDeg;
  const double lon = place.longitudeDeg * kDeg;
  const double sinLat = std::sin(lat);
  // The prime-vertical radius of curvature at this latitude; z uses n(1 - e^2) because the normal
  // meets the axis off centre.
  const double n = kEarthEquatorialKm / std::sqrt(1.0 - kEccentricity2 * sinLat * sinLat);
  const double across = (n + place.altitudeKm) * std::cos(lat);
  return {across * std::cos(lon), across * std::sin(lon), (n * (1.0 - kEccentricity2) + place.altitudeKm) * sinLat};
}

Geodetic EarthFixedToGeodetic(const Vec3& r) {
  // Bowring's formula: one step from the parametric latitude, good to well under a
  // millimetre from the ground to far above low orbits, with one arctangent.
  constexpr double a = kEarthEquatorialKm;
  constexpr double b = a * (1.0 - kEarthFlattening);
  constexpr double secondEccentricity2 = (a * a - b * b) / (b * b);
  const double p = std::hypot(r[0], r[1]);
  // On the polar axis longitude is undefined, so it is reported as 0 and the height is measured
  // from the polar radius b.
  if (p < 1e-9) return {r[2] >= 0.0 ? 90.0 : -90.0, 0.0, std::fabs(r[2]) - b};
  // The tangent of the starting parametric latitude, z a / (p b).
  const double t = r[2] * a / (p * b);
  const double cosBeta = 1.0 / std::sqrt(1.0 + t * t);
  const double sinBeta = t * cosBeta;
  const double num = r[2] + secondEccentricity2 * b * sinBeta * sinBeta * sinBeta;
  const double den = p - kEccentricity2 * a * cosBeta * cosBeta * cosBeta;
  const double length = std::hypot(num, den);
  const double sinLat = num / length;
  const double cosLat = den / length;
  // This height formula needs no division by cos(lat), so it stays stable near the poles.
  const double altitude = p * cosLat + r[2] * sinLat - a * std::sqrt(1.0 - kEccentricity2 * sinLat * sinLat);
  return {std::atan2(num, den) / kDeg, std::atan2(r[1], r[0]) / kDeg, altitude};
}

StationFrame MakeStationFrame(const Station& station) {
  StationFrame f;
  f.r = GeodeticToEarthFixed(station.place);
  const double lat = station.place.latitudeDeg * kDeg;
  const double lon = station.place.longitudeDeg * kDeg;
  const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
  // Local east, north and up as unit vectors in Earth-fixed axes.
  f.east = {-so, co, 0.0};
  f.north = {-sl * co, -sl * so, cl};
  f.up = {cl * co, cl * so, sl};
  f.minElevationDeg = station.minElevationDeg;
  return f;
}

LookAngles Look(const StationFrame& station, const EarthFixed& satellite) {
  const Vec3 rho{satellite.r[0] - station.r[0], satellite.r[1] - station.r[1], satellite.r[2] - station.r[2]};
  const double range = Norm(rho);
  LookAngles look;
  double az = std::atan2(Dot(rho, station.east), Dot(rho, station.north)) / kDeg;
  if (az < 0.0) az += 360.0;
  look.azimuthDeg = az;
  look.elevationDeg = std::asin(Dot(rho, station.up) / range) / kDeg;
  look.rangeKm = range;
  // The station is fixed in this frame, so projecting the Earth-relative velocity on the line of
  // sight gives the range rate.
  look.rangeRateKmS = Dot(rho, satellite.v) / range;
  return look;
}

double ElevationDeg(const StationFrame& station, const Vec3& r) {
  const Vec3 rho{r[0] - station.r[0], r[1] - station.r[1], r[2] - station.r[2]};
  return std::asin(Dot(rho, station.up) / Norm(rho)) / kDeg;
}

Vec3 SunPosition(double n) {
  // Mean longitude (aberration included) and mean anomaly, degrees; ecliptic longitude;
  // obliquity; distance in astronomical units.
  const double meanLongitude = 280.460 + 0.9856474 * n;
  const double g = (357.528 + 0.9856003 * n) * kDeg;
  const double sinG = std::sin(g), cosG = std::cos(g);
  // Double-angle identities save two trigonometric calls.
  const double sin2G = 2.0 * sinG * cosG, cos2G = 1.0 - 2.0 * sinG * sinG;
  const double lambda = (meanLongitude + 1.915 * sinG + 0.020 * sin2G) * kDeg;
  const double epsilon = (23.439 - 0.0000004 * n) * kDeg;
  const double distance = (1.00014 - 0.01671 * cosG - 0.00014 * cos2G) * kAstronomicalUnitKm;
  const double sinLambda = std::sin(lambda);
  return {distance * std::cos(lambda), distance * std::cos(epsilon) * sinLambda, distance * std::sin(epsilon) * sinLambda};
}

std::string_view IlluminationName(Illumination illumination) {
  switch (illumination) {
    case Illumination::Sunlit: return "sunlit";
    case Illumination::Penumbra: return "penumbra";
    case Illumination::Umbra: return "umbra";
  }
  // Reached only for a value outside the three enumerators.
  return "sunlit";
}

Illumination IlluminationOf(const Vec3& satellite, const Vec3& sun) {
  const DiscAngles d = Discs(satellite, sun);
  if (d.separation >= d.sun + d.earth) return Illumination::Sunlit;
  // When the Sun's disc looks larger than the Earth's, the difference is negative and umbra cannot
  // occur, so the result stays penumbra.
  if (d.separation <= d.earth - d.sun) return Illumination::Umbra;
  return Illumination::Penumbra;
}

double SunlitMargin(const Vec3& satellite, const Vec3& sun) {
  const DiscAngles d = Discs(satellite, sun);
  // Positive while fully sunlit and zero at first contact of the discs.
  return d.separation - (d.sun + d.earth);
}

double UmbraMargin(const Vec3& satellite, const Vec3& sun) {
  const DiscAngles d = Discs(satellite, sun);
  return d.separation - (d.earth - d.sun);
}

}  // namespace bt::orbit
