// beacon-decode's orbit options: --tle FILE (repeatable), --ephemeris FROM,TO,STEP,
// --station-position LAT,LON[,ALT] and --predict FROM,TO. The option parser hands them
// here; --ephemeris and --predict are runs of their own, with no logs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/orbit/context.h"

namespace bt::app {

struct OrbitOptions {
  std::vector<std::string> tleFiles;     // --tle FILE, in the order given
  std::optional<std::string> ephemeris;  // --ephemeris FROM,TO,STEP, as given
  std::optional<orbit::Geodetic> stationPosition;  // --station-position, in place of conf.ini's
  std::optional<std::pair<std::int64_t, std::int64_t>> predict;  // --predict FROM,TO, UTC milliseconds
};

// Whether name is an orbit option (each takes a value).
bool IsOrbitOption(std::string_view name);
// Stores the option's value; the usage message when the value cannot be right.
std::optional<std::string> TakeOrbitOption(OrbitOptions& options, std::string_view name, std::string_view value);
// Whether the options ask for a run of the orbit commands instead of decoding logs.
bool OrbitRunRequested(const OrbitOptions& options);
// The usage message when the orbit run lacks something; logsGiven: a log FILE or a way
// to read logs was named as well.
std::optional<std::string> CheckOrbitRun(const OrbitOptions& options, bool logsGiven);
// Runs the orbit command; writes to the output file, or standard output without one.
// Problems go to printError. Returns the program's exit status.
// settingsPath: conf.ini, for --predict's station and satellites.
int RunOrbitCommand(const OrbitOptions& options, const std::optional<std::string>& output,
                    const std::function<void(std::string_view)>& printError,
                    const std::optional<std::string>& settingsPath = std::nullopt);

// The station and satellites with elements for the table with times and --predict: the
// elements of --tle, else of conf.ini's TLE_FILE; the station of --station-position, else
// conf.ini's. None without elements or a station (told through printError when asked for).
std::optional<orbit::OrbitSky> LoadOrbitSky(const OrbitOptions& options, const std::optional<std::string>& settingsPath,
                                            const std::function<void(std::string_view)>& printError);

// One FROM or TO of --ephemeris: a UTC time, or minutes from each set's epoch.
struct EphemerisBound {
  bool relative = false;
  double minutes = 0.0;             // relative: minutes from the set's epoch
  std::int64_t utcMillis = 0;       // otherwise
};
struct EphemerisRange {
  EphemerisBound from;
  EphemerisBound to;
  double stepMinutes = 1.0;
};
// "2024-03-01T00:00:00Z,+1440,10"; none when it is not of that form.
std::optional<EphemerisRange> ParseEphemerisRange(std::string_view text);

}  // namespace bt::app
