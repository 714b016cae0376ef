/*
 * Places received records and passes in orbit. ContextAt propagates the element set nearest a time
 * and turns the result into station look angles, the sub-satellite point and illumination;
 * PlaceRecords does so for each record whose callsign has elements. UpcomingPasses and
 * UpcomingPassTexts merge and format every satellite's predicted passes, MatchReceivedPass pairs a
 * span of receptions with the predicted pass it overlaps most, and ContextLine formats one
 * context. Times are UTC milliseconds throughout.
 */
#include "core/orbit/context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/date_time.h"
#include "core/telemetry.h"

namespace bt::orbit {

const SatelliteOrbit* OrbitSky::ForCallsign(std::string_view callsign) const {
  for (const SatelliteOrbit& satellite : satellites) {
    if (satellite.callsign == callsign) return &satellite;
  }
  return nullptr;
}

std::optional<OrbitContext> ContextAt(const SatelliteOrbit& satellite, const StationFrame& station, double utcMillis) {
  if (satellite.track.empty()) return std::nullopt;
  const TrackSet& set = satellite.track.NearestSet(utcMillis);
  // The propagator takes minutes since the set's epoch, negative before it: 90 s after the epoch
  // gives 1.5.
  const TemeState state = set.propagate((utcMillis - set.epochMillis) / 60000.0);
  if (state.error != 0) return std::nullopt;
  const double days = DaysSinceJ2000(utcMillis);
  // The same day count feeds the sidereal time and the Sun's position, so the Earth-fixed position
  // and the illumination refer to one instant.
  const EarthFixed fixed = TemeToEarthFixed(state.r, state.v, Gmst1982(days));
  OrbitContext context;
  context.look = Look(station, fixed);
  context.subSatellite = EarthFixedToGeodetic(fixed.r);
  context.illumination = IlluminationOf(state.r, SunPosition(days));
  context.elementAgeDays = (utcMillis - set.epochMillis) / 86400000.0;
  return context;
}

std::vector<std::optional<OrbitContext>> PlaceRecords(const OrbitSky& sky, std::span<const TelemetryRecord> records) {
  std::vector<std::optional<OrbitContext>> out(records.size());
  if (sky.empty()) return out;
  // Records come in runs of one callsign: the last lookup is kept.
  std::string_view lastCallsign;
  const SatelliteOrbit* satellite = nullptr;
  bool looked = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TelemetryRecord& record = records[i];
    // looked makes the first record do a lookup even when its callsign is empty; a callsign
    // without elements is kept too, as a null satellite, so the rest of its run is skipped without
    // further lookups.
    if (!looked || record.Callsign != lastCallsign) {
      satellite = sky.ForCallsign(record.Callsign);
      lastCallsign = record.Callsign;
      looked = true;
    }
    if (satellite == nullptr) continue;
    const std::optional<std::int64_t> seconds = ReceptionSeconds(record.RxTime.view());
    if (!seconds) continue;
    out[i] = ContextAt(*satellite, sky.frame, static_cast<double>(*seconds) * 1000.0);
  }
  return out;
}

std::vector<UpcomingPass> UpcomingPasses(const OrbitSky& sky, double fromMillis, double toMillis) {
  std::vector<UpcomingPass> out;
  for (const SatelliteOrbit& satellite : sky.satellites) {
    for (const PredictedPass& pass : PredictPasses(satellite.track, sky.frame, fromMillis, toMillis)) out.push_back({&satellite, pass});
  }
  // stable_sort keeps passes with the same AOS in the order of the satellites in sky.
  std::stable_sort(out.begin(), out.end(), [](const UpcomingPass& a, const UpcomingPass& b) { return a.pass.aosMillis < b.pass.aosMillis; });
  return out;
}

std::string_view SunlitText(Illumination illumination) {
  switch (illumination) {
    case Illumination::Sunlit: return "yes";
    case Illumination::Penumbra: return "penumbra";
    case Illumination::Umbra: return "no";
  }
  // Reached only for a value outside the three named ones.
  return "yes";
}

namespace {
// Rounds to the nearest second, halves up: 1500 ms gives second 2.
std::string IsoOfMillis(double millis) { return IsoUtcText(static_cast<std::int64_t>(std::floor(millis / 1000.0 + 0.5))); }
}  // namespace

std::vector<std::string> UpcomingPassTexts(const UpcomingPass& upcoming) {
  const PredictedPass& p = upcoming.pass;
  char elevation[16];
  std::snprintf(elevation, sizeof elevation, "%.1f", p.maxElevationDeg);
  const auto duration = static_cast<long long>(std::llround((p.losMillis - p.aosMillis) / 1000.0));
  return {upcoming.satellite->name, std::to_string(upcoming.satellite->norad), IsoOfMillis(p.aosMillis), IsoOfMillis(p.maxMillis),
          elevation, IsoOfMillis(p.losMillis), std::to_string(duration), std::string(SunlitText(p.illuminationAtMax))};
}

ReceivedPassOrbit MatchReceivedPass(const OrbitSky& sky, std::string_view callsign, double firstMillis, double lastMillis,
                                    int beaconsReceived, std::optional<double> intervalSeconds) {
  ReceivedPassOrbit out;
  const SatelliteOrbit* satellite = sky.ForCallsign(callsign);
  if (satellite == nullptr) return out;
  // A pass lasts well under an hour: searching that far either side finds the whole of it.
  constexpr double kReach = 3600000.0;
  const std::vector<PredictedPass> passes = PredictPasses(satellite->track, sky.frame, firstMillis - kReach, lastMillis + kReach);
  double best = -1.0;
  for (const PredictedPass& pass : passes) {
    // The overlap is the time shared by the pass and the reception span: zero for a single
    // reception inside a pass, negative when they are apart. Ties keep the earlier pass, since
    // only a strictly larger overlap replaces it.
    const double overlap = std::min(pass.losMillis, lastMillis) - std::max(pass.aosMillis, firstMillis);
    // A single reception (no span) counts when it lies inside the pass.
    if (overlap < 0.0) continue;
    if (overlap > best) {
      best = overlap;
      out.predicted = pass;
    }
  }
  if (out.predicted && intervalSeconds && *intervalSeconds > 0.0) {
    // A 600 s pass with a 30 s interval expects 20 beacons; receiving 15 gives a share of 0.75.
    out.expectedBeacons = (out.predicted->losMillis - out.predicted->aosMillis) / 1000.0 / *intervalSeconds;
    if (*out.expectedBeacons > 0.0) out.shareReceived = beaconsReceived / *out.expectedBeacons;
  }
  return out;
}

std::string ContextLine(const OrbitContext& context) {
  char text[160];
  const double age = context.elementAgeDays;
  std::snprintf(text, sizeof text, "El %.1f\xC2\xB0 Az %.0f\xC2\xB0 \xC2\xB7 %s \xC2\xB7 elements %.1f d %s",
                context.look.elevationDeg, std::fmod(std::round(context.look.azimuthDeg), 360.0),
                std::string(IlluminationName(context.illumination)).c_str(), std::fabs(age), age < 0.0 ? "newer" : "old");
  return text;
}

}  // namespace bt::orbit
