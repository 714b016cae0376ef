// The orbit setup from conf.ini and element files: the station (STATION_LATITUDE,
// STATION_LONGITUDE, STATION_ALTITUDE, MIN_ELEVATION) and, for each satellite whose NORAD
// number conf.ini names (NORAD_VALMORA5, NORAD_TESKRN4), its element sets as a track.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/orbit/context.h"
#include "core/orbit/elements.h"
#include "core/settings.h"

namespace bt::orbit {

// A track of the sets (each set's model built once); sets whose model fails at epoch are left out.
SatelliteTrack TrackOfSets(std::span<const ElementSet> sets);

// The station conf.ini describes, or none without both latitude and longitude. A position
// given (--station-position) replaces conf.ini's latitude, longitude and altitude.
std::optional<Station> StationOf(const Settings& settings, const std::optional<Geodetic>& position = std::nullopt);

// The station and every satellite with a NORAD number and at least one set among sets.
// Empty (no satellites) without a station.
OrbitSky BuildSky(const Settings& settings, std::span<const ElementSet> sets, const std::optional<Geodetic>& position = std::nullopt);

// Every set of the files, in order; a file that cannot be read, and each set skipped in
// one ("line N: reason"), adds a note naming the file.
std::vector<ElementSet> ReadElementFiles(const std::vector<std::string>& paths, std::vector<std::string>& notes);

// TLE_FILE's path: a relative one is taken from conf.ini's folder.
std::string TleFilePath(const std::string& tleFile, const std::string& settingsPath);

// "LAT,LON" or "LAT,LON,ALT" (degrees, degrees, metres); none when malformed or out of range.
std::optional<Geodetic> ParseStationPosition(std::string_view text);

}  // namespace bt::orbit
