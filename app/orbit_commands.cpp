/*
 * Parses and checks the orbit options, then runs one of two jobs: a CSV of station passes for a
 * UTC span, or a CSV of SGP4 TEME states for every element set over an ephemeris range.
 * TakeOrbitOption checks each value as it arrives, and CheckOrbitRun checks the combination.
 * RunOrbitCommand parses the stored --ephemeris text again and streams rows through a generator
 * lambda whose captured state carries it from set to set. That output goes in pieces of about 64
 * KiB, to WriteFileAtomically or to standard output. --predict goes through LoadOrbitSky and
 * RunPredict, which build the whole text first and then write it with WriteText.
 */
#include "app/orbit_commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/date_time.h"
#include "core/orbit/elements.h"
#include "core/orbit/sgp4.h"
#include "core/orbit/sky.h"
#include "core/settings.h"
#include "export/writers.h"

namespace bt::app {
namespace {

constexpr std::string_view kEphemerisForm =
    "--ephemeris needs FROM,TO,STEP: FROM and TO ISO 8601 UTC times (2024-03-01T12:00:00Z) or minutes from each "
    "set's epoch with a sign (-1440, +4320), STEP minutes above zero";
// A step that would write more rows than this for one set is taken for a mistake.
constexpr double kMaxRowsPerSet = 1.0e7;

// The whole text must be one finite number. The leading '+' is dropped before from_chars: "+12.5"
// gives 12.5, while "12x", "+", "inf" and "" give none.
std::optional<double> ReadNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "YYYY-MM-DDTHH:MM:SS", a blank allowed for the 'T', with optional fractions of a
// second (to the millisecond) and an optional "Z".
std::optional<std::int64_t> ReadUtcMillis(std::string_view text) {
  // Only one trailing 'Z' or 'z' is dropped. The first kDateTimeChars characters must form the
  // date and time, so shorter text fails.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  CivilTime time;
  if (text.size() < kDateTimeChars || !ReadDateTime(text.substr(0, kDateTimeChars), time, true)) return std::nullopt;
  std::int64_t millis = SecondsSinceEpoch(time) * 1000;
  std::string_view rest = text.substr(kDateTimeChars);
  if (!rest.empty()) {
    // A fraction needs the dot and at least one digit, so ".5" adds 500 ms and a lone "." fails.
    if (rest.front() != '.' || rest.size() < 2) return std::nullopt;
    rest.remove_prefix(1);
    // The scale goes 100, 10, 1 and then 0, so digits after the third add nothing. ".1239" adds
    // 100+20+3+0 = 123 ms, which truncates and does not round.
    std::int64_t scale = 100;
    for (const char c : rest) {
      if (c < '0' || c > '9') return std::nullopt;
      millis += (c - '0') * scale;
      scale /= 10;
    }
  }
  return millis;
}

// A leading sign marks minutes from the epoch: "-1440" gives relative -1440. Anything else must be
// a UTC time.
std::optional<EphemerisBound> ReadBound(std::string_view text) {
  EphemerisBound bound;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const std::optional<double> minutes = ReadNumber(text);
    if (!minutes) return std::nullopt;
    bound.relative = true;
    bound.minutes = *minutes;
    return bound;
  }
  const std::optional<std::int64_t> millis = ReadUtcMillis(text);
  if (!millis) return std::nullopt;
  bound.utcMillis = *millis;
  return bound;
}

// Minutes from the set's epoch, worked from the epoch's day and fraction so that no
// precision goes to the size of a Julian date.
double MinutesFromEpoch(const orbit::ElementSet& set, const EphemerisBound& bound) {
  if (bound.relative) return bound.minutes;
  // Unix milliseconds at the start of the epoch's whole Julian day. For example, a bound 12 h
  // after that start with epochJdFraction 0.25 gives 720 - 360 = 360 minutes.
  const auto dayStartMillis = static_cast<std::int64_t>(std::llround((set.epochJdWhole - orbit::kJulianDateOf1970) * 86'400'000.0));
  return static_cast<double>(bound.utcMillis - dayStartMillis) / 60'000.0 - set.epochJdFraction * 1440.0;
}

// "2024-03-01T12:00:00.000Z", the time that many minutes from the set's epoch.
std::string TimeText(const orbit::ElementSet& set, double minutes) {
  const auto dayStartMillis = static_cast<std::int64_t>(std::llround((set.epochJdWhole - orbit::kJulianDateOf1970) * 86'400'000.0));
  const std::int64_t millis =
      dayStartMillis + std::llround(set.epochJdFraction * 86'400'000.0 + minutes * 60'000.0);
  // Floor division, so the remainder stays within 0..999 before the epoch too. For -1500 ms,
  // seconds is -2 and the fraction is 500.
  const std::int64_t seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  const std::string text = IsoUtcText(seconds);
  // When IsoUtcText gives no text, the row's time column stays empty.
  if (text.empty()) return text;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis - seconds * 1000));
  // The whole-second text loses its last character, and the milliseconds with 'Z' are appended.
  return text.substr(0, text.size() - 1) + fraction;
}

// One CSV row: TEME position and velocity, or, where the model fails, its code and reason.
void AppendRow(std::string& text, const orbit::ElementSet& set, const orbit::Sgp4Model& model, double minutes) {
  // Each row propagates independently from the set's model, so one failing time does not stop
  // later rows.
  const orbit::StateVector state = model.Propagate(minutes);
  const std::string time = TimeText(set, minutes);
  char line[320];
  int length = 0;
  if (state.error == orbit::Sgp4Error::None) {
    // Ten columns, matching the header in RunOrbitCommand. The error column stays empty when the
    // model succeeds.
    length = std::snprintf(line, sizeof line, "%d,%.8f,%s,%.8f,%.8f,%.8f,%.9f,%.9f,%.9f,\r\n", set.norad, minutes,
                           time.c_str(), state.position[0], state.position[1], state.position[2], state.velocity[0],
                           state.velocity[1], state.velocity[2]);
  } else {
    const std::string_view reason = orbit::Sgp4ErrorText(state.error);
    // On failure the six state columns stay blank and the error column holds "code: text".
    length = std::snprintf(line, sizeof line, "%d,%.8f,%s,,,,,,,%d: %.*s\r\n", set.norad, minutes, time.c_str(),
                           static_cast<int>(state.error), static_cast<int>(reason.size()), reason.data());
  }
  // snprintf returns the length it would have written. On truncation, only the buffer's contents
  // without the terminator are appended.
  if (length > 0) text.append(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

}  // namespace

bool IsOrbitOption(std::string_view name) {
  return name == "--tle" || name == "--ephemeris" || name == "--station-position" || name == "--predict";
}

// Returns a message, or none once the value is stored. Names other than the four are ignored.
// --tle accumulates, while a repeated --ephemeris, --station-position or --predict replaces the
// earlier value.
std::optional<std::string> TakeOrbitOption(OrbitOptions& options, std::string_view name, std::string_view value) {
  if (name == "--tle") {
    if (value.empty()) return "--tle needs a FILE of orbital elements";
    options.tleFiles.emplace_back(value);
  } else if (name == "--ephemeris") {
    // The --ephemeris text is only validated here. It is stored as given and parsed again by
    // RunOrbitCommand.
    if (!ParseEphemerisRange(value)) return std::string(kEphemerisForm) + ", not \"" + std::string(value) + "\"";
    options.ephemeris = std::string(value);
  } else if (name == "--station-position") {
    options.stationPosition = orbit::ParseStationPosition(value);
    if (!options.stationPosition) {
      return "--station-position needs LAT,LON[,ALT]: degrees north (-90..90), east (-180..180) and metres (-1000..10000), not \"" +
             std::string(value) + "\"";
    }
  } else if (name == "--predict") {
    // FROM and TO are split at the first comma. Both must parse, and TO must come strictly after
    // FROM.
    const std::size_t comma = value.find(',');
    const auto from = comma == std::string_view::npos ? std::nullopt : ReadUtcMillis(value.substr(0, comma));
    const auto to = comma == std::string_view::npos ? std::nullopt : ReadUtcMillis(value.substr(comma + 1));
    if (!from || !to || *to <= *from) {
      return "--predict needs FROM,TO: ISO 8601 UTC times (2026-03-14T00:00:00Z), TO after FROM, not \"" + std::string(value) + "\"";
    }
    options.predict = std::pair{*from, *to};
  }
  return std::nullopt;
}

bool OrbitRunRequested(const OrbitOptions& options) { return options.ephemeris.has_value() || options.predict.has_value(); }

// The checks run in order and the first message wins. --predict needs no --tle here, because
// LoadOrbitSky can fall back to conf.ini's TLE_FILE.
std::optional<std::string> CheckOrbitRun(const OrbitOptions& options, bool logsGiven) {
  if (options.ephemeris && options.predict) return "--ephemeris and --predict are runs of their own; give one";
  if (options.predict) {
    if (logsGiven) return "--predict writes the station's passes from orbital elements; it reads no logs";
    return std::nullopt;
  }
  // From here on --predict is unset.
  if (options.tleFiles.empty()) return "--ephemeris needs --tle FILE: the orbital elements to propagate";
  if (logsGiven) return "--ephemeris writes ephemerides from --tle FILEs; it reads no logs";
  return std::nullopt;
}

// The text needs exactly two commas, making three fields.
std::optional<EphemerisRange> ParseEphemerisRange(std::string_view text) {
  const std::size_t first = text.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(',', first + 1);
  if (second == std::string_view::npos || text.find(',', second + 1) != std::string_view::npos) return std::nullopt;
  const std::optional<EphemerisBound> from = ReadBound(text.substr(0, first));
  const std::optional<EphemerisBound> to = ReadBound(text.substr(first + 1, second - first - 1));
  const std::string_view stepText = text.substr(second + 1);
  // A negative, zero or unparsable step becomes 0 and fails the check below.
  const double step = stepText.starts_with('-') ? 0.0 : ReadNumber(stepText).value_or(0.0);
  if (!from || !to || !(step > 0.0)) return std::nullopt;
  // Two times, or two offsets, can be checked now; a time and an offset only per set.
  if (from->relative == to->relative) {
    const double span = from->relative ? to->minutes - from->minutes
                                       : static_cast<double>(to->utcMillis - from->utcMillis) / 60'000.0;
    // For example, "+0,+1440,0.0001" would be 14,400,000 rows, more than kMaxRowsPerSet, so it is
    // refused.
    if (span < 0.0 || span / step > kMaxRowsPerSet) return std::nullopt;
  }
  return EphemerisRange{*from, *to, step};
}

std::optional<orbit::OrbitSky> LoadOrbitSky(const OrbitOptions& options, const std::optional<std::string>& settingsPath,
                                            const std::function<void(std::string_view)>& printError) {
  // Without a settings path, default settings are used. --tle paths take precedence over TLE_FILE.
  const Settings settings = settingsPath ? ReadSettingsFile(*settingsPath) : Settings{};
  std::vector<std::string> paths = options.tleFiles;
  if (paths.empty() && settings.tleFile) paths.push_back(orbit::TleFilePath(*settings.tleFile, settingsPath.value_or("")));
  if (paths.empty()) return std::nullopt;
  std::vector<std::string> notes;
  // Element files are read before the station is checked, so their notes are printed even when the
  // call then fails.
  const std::vector<orbit::ElementSet> sets = orbit::ReadElementFiles(paths, notes);
  for (const std::string& note : notes) printError(note);
  if (!orbit::StationOf(settings, options.stationPosition)) {
    printError("no orbit context: conf.ini names no STATION_LATITUDE and STATION_LONGITUDE, and no --station-position is given");
    return std::nullopt;
  }
  orbit::OrbitSky sky = orbit::BuildSky(settings, sets, options.stationPosition);
  if (sky.empty()) {
    printError("no orbit context: the elements hold no set for conf.ini's NORAD_VALMORA5 or NORAD_TESKRN4");
    return std::nullopt;
  }
  return sky;
}

namespace {

int WriteText(const std::string& text, const std::optional<std::string>& output, const std::function<void(std::string_view)>& printError) {
  // The file is opened in binary mode so the CRLF line ends are written unchanged. Standard output
  // is flushed, never closed.
  std::FILE* out = output ? std::fopen(output->c_str(), "wb") : stdout;
  if (!out) {
    printError("cannot write " + *output);
    return 1;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // A failed fclose or fflush counts as a failed write even when fwrite wrote everything.
  written = (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0) && written;
  if (!written) {
    printError("cannot write " + (output ? *output : std::string("the output")));
    return 1;
  }
  return 0;
}

// The passes as RFC 4180 CSV, the columns of the Upcoming Passes window.
int RunPredict(const OrbitOptions& options, const std::optional<std::string>& output,
               const std::function<void(std::string_view)>& printError, const std::optional<std::string>& settingsPath) {
  const std::optional<orbit::OrbitSky> sky = LoadOrbitSky(options, settingsPath, printError);
  if (!sky) {
    // LoadOrbitSky has already reported other causes. This adds the hint only when no --tle was
    // given.
    if (options.tleFiles.empty()) printError("--predict needs orbital elements: --tle FILE or conf.ini's TLE_FILE");
    return 1;
  }
  std::string text;
  // Header and cells go through AppendCsvField, which keeps fields as RFC 4180 requires.
  for (const std::string_view column : orbit::kUpcomingPassColumns) {
    if (!text.empty()) text += ',';
    AppendCsvField(text, column);
  }
  text += "\r\n";
  const auto [from, to] = *options.predict;
  // The bounds stay UTC milliseconds, passed as doubles.
  for (const orbit::UpcomingPass& pass : orbit::UpcomingPasses(*sky, static_cast<double>(from), static_cast<double>(to))) {
    bool first = true;
    for (const std::string& cell : orbit::UpcomingPassTexts(pass)) {
      if (!first) text += ',';
      AppendCsvField(text, cell);
      first = false;
    }
    text += "\r\n";
  }
  return WriteText(text, output, printError);
}

}  // namespace

// An output naming an element file is refused with status 2 before anything is read, so the
// elements cannot be overwritten.
int RunOrbitCommand(const OrbitOptions& options, const std::optional<std::string>& output,
                    const std::function<void(std::string_view)>& printError, const std::optional<std::string>& settingsPath) {
  for (const std::string& path : options.tleFiles) {
    if (output && IsSameFile(*output, path)) {
      printError("the output " + *output + " is the element file " + path + ": it would be replaced by the output");
      return 2;
    }
  }
  if (options.predict) return RunPredict(options, output, printError, settingsPath);

  std::vector<orbit::ElementSet> sets;
  for (const std::string& path : options.tleFiles) {
    orbit::ElementFile file;
    std::string error;
    // An unreadable file ends the run with status 1. Sets noted as bad are skipped, and an empty
    // file only draws a note.
    if (!orbit::ReadElementFile(path, file, error)) {
      printError(error);
      return 1;
    }
    for (const std::string& note : file.notes) printError(path + ": " + note + "; the set is skipped");
    if (file.sets.empty()) printError(path + ": no element set");
    sets.insert(sets.end(), file.sets.begin(), file.sets.end());
  }
  // The text was checked in TakeOrbitOption. Mixed time and offset bounds are only checked per set
  // below.
  const std::optional<EphemerisRange> range = ParseEphemerisRange(*options.ephemeris);
  if (!range) return 2;

  // The rows in pieces of about 64 KiB: set by set, time by time.
  std::size_t setIndex = 0;
  std::int64_t step = 0;
  std::int64_t steps = -1;  // the current set's last step; -1 before it is known
  double from = 0.0;
  std::optional<orbit::Sgp4Model> model;
  bool headerWritten = false;
  // The generator appends rows to text until it reaches 64 KiB or the sets run out. It returns
  // whether rows remain, and its captured state carries the position between calls. The header
  // goes only into the first piece.
  const auto next = [&](std::string& text) {
    if (!headerWritten) {
      text += "norad,minutes_from_epoch,time_utc,x_km,y_km,z_km,vx_km_s,vy_km_s,vz_km_s,error\r\n";
      headerWritten = true;
    }
    // The size is checked before each row, so a piece can overrun 64 KiB by one row.
    while (setIndex < sets.size() && text.size() < (1u << 16)) {
      const orbit::ElementSet& set = sets[setIndex];
      if (steps < 0) {
        from = MinutesFromEpoch(set, range->from);
        const double to = MinutesFromEpoch(set, range->to);
        // A set whose range is reversed or too long is skipped with a note. The other sets still
        // run.
        if (to < from || (to - from) / range->stepMinutes > kMaxRowsPerSet) {
          printError("--ephemeris: for " + std::to_string(set.norad) + " (line " + std::to_string(set.firstLine) +
                     ") TO comes before FROM or the step is too small; the set is skipped");
          ++setIndex;
          continue;
        }
        // Counted in whole steps, so that no error piles up over many of them.
        steps = static_cast<std::int64_t>(std::floor((to - from) / range->stepMinutes + 1e-9));
        step = 0;
        // The model is built once per set and reused for each of its rows.
        model.emplace(set);
      }
      // Each time is computed as from plus step times stepMinutes, not by adding the step
      // repeatedly.
      const double minutes = from + static_cast<double>(step) * range->stepMinutes;
      AppendRow(text, set, *model, minutes);
      if (++step > steps) {
        ++setIndex;
        steps = -1;
      }
    }
    return setIndex < sets.size();
  };

  if (output) {
    // WriteFileAtomically is handed the generator. A non-empty string back is the reason for the
    // failure.
    const std::string failure = WriteFileAtomically(*output, next);
    if (!failure.empty()) {
      printError("cannot write " + *output + ": " + failure);
      return 1;
    }
    return 0;
  }
  bool written = true;
  std::string text;
  for (bool more = true; more;) {
    text.clear();
    more = next(text);
    // After the first failed fwrite, later pieces are still generated but no longer written, and
    // the failure is reported once at the end.
    written = written && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  }
  if (std::fflush(stdout) != 0 || !written) {
    printError("cannot write the output");
    return 1;
  }
  return 0;
}

}  // namespace bt::app
