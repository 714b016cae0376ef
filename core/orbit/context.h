// The orbit context of a received record: where its satellite was, seen from the station,
// at the record's reception time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/orbit/geometry.h"
#include "core/orbit/prediction.h"
#include "core/orbit/track.h"

namespace bt {
struct TelemetryRecord;
}

namespace bt::orbit {

struct OrbitContext {
  LookAngles look;
  Geodetic subSatellite;  // latitude, longitude and altitude (km) of the point below
  Illumination illumination = Illumination::Sunlit;
  // The time from the nearest set's epoch to the reception, days; negative when the set is
  // newer than the reception.
  double elementAgeDays = 0.0;
};

// A satellite the program knows with the element sets found for its NORAD number.
struct SatelliteOrbit {
  std::string callsign;  // as the beacons carry it
  std::string name;      // SatelliteName
  int norad = 0;
  SatelliteTrack track;
};

// The station and the satellites with elements: all the record views and passes need.
struct OrbitSky {
  Station station;
  StationFrame frame;
  std::vector<SatelliteOrbit> satellites;

  const SatelliteOrbit* ForCallsign(std::string_view callsign) const;
  bool empty() const { return satellites.empty(); }
};

// None when the propagation fails at that time (a decayed orbit, say).
std::optional<OrbitContext> ContextAt(const SatelliteOrbit& satellite, const StationFrame& station, double utcMillis);

// The context of each record, in the records' order: none for a record without a readable
// reception time or whose satellite has no elements.
std::vector<std::optional<OrbitContext>> PlaceRecords(const OrbitSky& sky, std::span<const TelemetryRecord> records);

// A predicted pass of one of the satellites.
struct UpcomingPass {
  const SatelliteOrbit* satellite = nullptr;
  PredictedPass pass;
};
// Every satellite's passes between from and to, by AOS.
std::vector<UpcomingPass> UpcomingPasses(const OrbitSky& sky, double fromMillis, double toMillis);

// The columns the Upcoming Passes window and `beacon-decode --predict` show, and a pass's
// texts in them: times in ISO 8601 UTC to the second, the maximum elevation to 0.1 degree,
// the duration in whole seconds, and the illumination at the maximum as "yes" (sunlit),
// "penumbra" or "no" (umbra).
inline constexpr std::string_view kUpcomingPassColumns[] = {"Satellite", "NORAD", "AOS (UTC)", "Max Elevation Time (UTC)",
                                                            "Max Elevation (deg)", "LOS (UTC)", "Duration (s)", "Sunlit at Max"};
std::vector<std::string> UpcomingPassTexts(const UpcomingPass& pass);
std::string_view SunlitText(Illumination illumination);

// A received pass (first to last reception) beside the predicted pass it falls in.
struct ReceivedPassOrbit {
  std::optional<PredictedPass> predicted;  // none without elements, or outside any pass
  // Time above the minimum elevation / the beacon interval, and the beacons received as a
  // share of them (0..1, more when the interval is off); none without either.
  std::optional<double> expectedBeacons;
  std::optional<double> shareReceived;
};
// The predicted pass a received one of satellite (callsign) falls in: the one overlapping
// its receptions most. intervalSeconds: the satellite's beacon interval, when known.
ReceivedPassOrbit MatchReceivedPass(const OrbitSky& sky, std::string_view callsign, double firstMillis, double lastMillis,
                                    int beaconsReceived, std::optional<double> intervalSeconds);

// "El 23.4° Az 187° · sunlit · elements 2.1 d old" (UTF-8); a set newer than the reception
// reads "elements 0.4 d newer".
std::string ContextLine(const OrbitContext& context);

}  // namespace bt::orbit
