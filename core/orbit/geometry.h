// Where a satellite is as seen from the ground: the Earth's rotation (sidereal time),
// the station on the WGS-84 ellipsoid, look angles, the sub-satellite point, the Sun's
// direction and the conical shadow model. Inputs are the propagator's TEME vectors (km,
// km/s) and UTC times in milliseconds since 1970.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace bt::orbit {

using Vec3 = std::array<double, 3>;

// WGS-84: the station and the sub-satellite point are geodetic on it (the propagator keeps
// its own WGS-72 constants inside the model).
inline constexpr double kEarthEquatorialKm = 6378.137;
inline constexpr double kEarthFlattening = 1.0 / 298.257223563;
// The Earth's rotation rate, rad/s, as used with the 1982 sidereal time.
inline constexpr double kEarthRotationRadPerS = 7.292115146706979e-5;
inline constexpr double kSunRadiusKm = 696000.0;
inline constexpr double kAstronomicalUnitKm = 149597870.7;

// Days since J2000.0 (2000-01-01 12:00 UTC) of a UTC time in milliseconds. UT1 is taken as
// UTC: the difference stays below 0.9 s, a few thousandths of a degree of rotation.
double DaysSinceJ2000(std::int64_t utcMillis);
double DaysSinceJ2000(double utcMillis);

// Greenwich mean sidereal time by the IAU 1982 expression, radians 0..2pi.
double Gmst1982(double daysSinceJ2000);

// TEME vectors turned by sidereal time into the Earth-fixed frame (polar motion ignored);
// the velocity is relative to the rotating Earth.
struct EarthFixed {
  Vec3 r{};  // km
  Vec3 v{};  // km/s
};
EarthFixed TemeToEarthFixed(const Vec3& rTeme, const Vec3& vTeme, double gmst);

struct Geodetic {
  double latitudeDeg = 0.0;   // north positive
  double longitudeDeg = 0.0;  // east positive, -180..180
  double altitudeKm = 0.0;    // above the ellipsoid
};
Vec3 GeodeticToEarthFixed(const Geodetic& place);
Geodetic EarthFixedToGeodetic(const Vec3& r);

// The receiving station: position, and the elevation a pass must rise above.
struct Station {
  Geodetic place;
  double minElevationDeg = 0.0;
};

// The station's fixed frame, computed once for many look-angle evaluations.
struct StationFrame {
  Vec3 r{};      // Earth-fixed position, km
  Vec3 east{}, north{}, up{};
  double minElevationDeg = 0.0;
};
StationFrame MakeStationFrame(const Station& station);

struct LookAngles {
  double azimuthDeg = 0.0;    // 0..360 from north through east
  double elevationDeg = 0.0;  // geometric, no refraction
  double rangeKm = 0.0;
  double rangeRateKmS = 0.0;  // positive moving away
};
LookAngles Look(const StationFrame& station, const EarthFixed& satellite);
// Elevation alone, for searches.
double ElevationDeg(const StationFrame& station, const Vec3& rEarthFixed);

// The Sun's geocentric position, km, in the equatorial frame of date (which stands for TEME:
// they differ by the equation of the equinoxes, well under 0.01 deg), by the Astronomical
// Almanac's low-precision formula (about 0.01 deg from 1950 to 2050).
Vec3 SunPosition(double daysSinceJ2000);

enum class Illumination { Sunlit, Penumbra, Umbra };
// "sunlit", "penumbra", "umbra".
std::string_view IlluminationName(Illumination illumination);

// The conical shadow model on a spherical Earth of the equatorial radius: from the satellite
// the Sun's disc and the Earth's disc are compared by their apparent radii and the angle
// between their centres. Fully clear: sunlit; the Sun's disc wholly behind the Earth: umbra;
// in between: penumbra.
Illumination IlluminationOf(const Vec3& satellite, const Vec3& sun);
// The same as a signed figure for root finding: (separation - radius sum) for the sunlit edge
// and (separation - radius difference) for the umbra edge, radians.
double SunlitMargin(const Vec3& satellite, const Vec3& sun);
double UmbraMargin(const Vec3& satellite, const Vec3& sun);

}  // namespace bt::orbit
