// beacon-decode's orbit options: --tle FILE (repeatable) and --ephemeris FROM,TO,STEP.
// The option parser hands them here; --ephemeris is a run of its own, with no logs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bt::app {

struct OrbitOptions {
  std::vector<std::string> tleFiles;     // --tle FILE, in the order given
  std::optional<std::string> ephemeris;  // --ephemeris FROM,TO,STEP, as given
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
int RunOrbitCommand(const OrbitOptions& options, const std::optional<std::string>& output,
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
