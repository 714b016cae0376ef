/*
 * Turns conf.ini settings and parsed element sets into the station and the satellites' tracks.
 * BuildSky finds the station through StationOf, gathers each configured NORAD number's sets, and
 * hands them to TrackOfSets, which builds one model per set and wraps it as a propagate function.
 * ReadElementFiles and TleFilePath gather the sets beforehand, keeping a note for whatever cannot
 * be used.
 */
#include "core/orbit/sky.h"

#include <charconv>
#include <filesystem>
#include <memory>

#include "core/orbit/sgp4.h"
#include "core/telemetry.h"

namespace bt::orbit {
namespace {

constexpr double kMillisPerDay = 86400000.0;

// The whole text must be a plain decimal: one leading '+' is skipped, no exponent and no spaces
// are allowed, so "12.5" gives 12.5, while " 12", "1e3" and "+" give none.
std::optional<double> ParseNumber(std::string_view text) {
  double value = 0.0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
  if (begin == end || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

SatelliteTrack TrackOfSets(std::span<const ElementSet> sets) {
  std::vector<TrackSet> trackSets;
  for (const ElementSet& set : sets) {
    // Shared, so every copy of the propagate function uses the one model built here, and its const
    // Propagate needs no per-copy state.
    auto model = std::make_shared<const Sgp4Model>(set);
    if (model->InitError() != Sgp4Error::None) continue;
    TrackSet entry;
    // The whole Julian day is brought to days since 1970 before the fraction is added, so the
    // fraction is not summed into a number in the millions first.
    entry.epochMillis = (set.epochJdWhole - kJulianDateOf1970) * kMillisPerDay + set.epochJdFraction * kMillisPerDay;
    entry.propagate = [model](double minutes) {
      const StateVector s = model->Propagate(minutes);
      // The int is Sgp4Error's own code: 0 means none, and 6 (decayed) still arrives with the
      // model's vectors.
      return TemeState{s.position, s.velocity, static_cast<int>(s.error)};
    };
    trackSets.push_back(std::move(entry));
  }
  return SatelliteTrack(std::move(trackSets));
}

std::optional<Station> StationOf(const Settings& settings, const std::optional<Geodetic>& position) {
  Station station;
  if (position) {
    station.place = *position;
  } else {
    if (!settings.stationLatitude || !settings.stationLongitude) return std::nullopt;
    // conf.ini's altitude is in metres and the place's third value is in kilometres; no altitude
    // means sea level.
    station.place = {*settings.stationLatitude, *settings.stationLongitude, settings.stationAltitude.value_or(0.0) / 1000.0};
  }
  station.minElevationDeg = settings.minElevation.value_or(0.0);
  return station;
}

OrbitSky BuildSky(const Settings& settings, std::span<const ElementSet> sets, const std::optional<Geodetic>& position) {
  OrbitSky sky;
  const std::optional<Station> station = StationOf(settings, position);
  if (!station) return sky;
  sky.station = *station;
  sky.frame = MakeStationFrame(*station);
  const struct {
    const char* callsign;
    std::optional<int> norad;
  } known[] = {{"VZ4QLP", settings.noradValmora5}, {"VZ8HRW", settings.noradTeskrn4}};
  for (const auto& satellite : known) {
    if (!satellite.norad) continue;
    std::vector<ElementSet> own;
    for (const ElementSet& set : sets) {
      if (set.norad == *satellite.norad) own.push_back(set);
    }
    SatelliteTrack track = TrackOfSets(own);
    // A satellite with no set, or none whose model starts, is left out of the sky.
    if (track.empty()) continue;
    sky.satellites.push_back({satellite.callsign, std::string(SatelliteName(satellite.callsign)), *satellite.norad, std::move(track)});
  }
  return sky;
}

std::vector<ElementSet> ReadElementFiles(const std::vector<std::string>& paths, std::vector<std::string>& notes) {
  std::vector<ElementSet> sets;
  for (const std::string& path : paths) {
    ElementFile file;
    std::string error;
    if (!ReadElementFile(path, file, error)) {
      notes.push_back(error);
      continue;
    }
    for (const std::string& note : file.notes) notes.push_back(path + ": " + note + "; the set is skipped");
    if (file.sets.empty()) notes.push_back(path + ": no element set");
    sets.insert(sets.end(), file.sets.begin(), file.sets.end());
  }
  return sets;
}

std::string TleFilePath(const std::string& tleFile, const std::string& settingsPath) {
  const std::filesystem::path path(tleFile);
  if (path.is_absolute() || settingsPath.empty()) return tleFile;
  // A relative name is joined to the settings file's folder: "tle.txt" with "/etc/bt/conf.ini"
  // gives "/etc/bt/tle.txt".
  return (std::filesystem::path(settingsPath).parent_path() / path).string();
}

std::optional<Geodetic> ParseStationPosition(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t comma = text.find(',', begin);
    // Splits at every comma, so "1,2," gives three parts with an empty last one, which ParseNumber
    // turns away.
    parts.push_back(text.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin));
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  const auto lat = ParseNumber(parts[0]);
  const auto lon = ParseNumber(parts[1]);
  const auto alt = parts.size() == 3 ? ParseNumber(parts[2]) : std::optional<double>(0.0);
  // The ranges are negated so that a NaN, for which every comparison is false, fails too; the
  // altitude, -1000 to 10000 metres, goes on in kilometres.
  if (!lat || !lon || !alt || !(*lat >= -90.0 && *lat <= 90.0) || !(*lon >= -180.0 && *lon <= 180.0) ||
      !(*alt >= -1000.0 && *alt <= 10000.0)) {
    return std::nullopt;
  }
  return Geodetic{*lat, *lon, *alt / 1000.0};
}

}  // namespace bt::orbit
