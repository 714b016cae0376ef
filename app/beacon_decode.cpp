// beacon-decode: reads KISS logs, hex-dump text logs or the ground-station network's frame
// downloads, or follows a KISS TCP server, and writes their records as the CSV table, the
// TLM report of one record, a plain listing, the table of passes or the table with times,
// or checks them against the operator's limits, without the window.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "core/limits.h"
#include "core/passes.h"
#include "core/settings.h"
#include "core/telemetry.h"
#include "core/version.h"
#include "export/pass_csv.h"
#include "export/sids_form.h"
#include "export/sids_sender.h"
#include "export/sids_setup.h"
#include "export/table.h"
#include "export/writers.h"
#include "input/frame_log_line.h"
#include "input/host_port.h"
#include "input/live_session.h"
#include "input/loading.h"
#include "input/satnogs_reader.h"
#include "input/tcp_client.h"
#include "core/date_time.h"
#include "app/orbit_commands.h"
#ifdef BT_HAVE_ARCHIVE
#include "archive/archive.h"
#include "archive/archive_sink.h"
#endif

namespace {

constexpr std::string_view kProgram = "beacon-decode";

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBeyondLimits = 3;  // --check found a record beyond a red limit

constexpr std::string_view kHelp =
    "Usage: beacon-decode --kiss|--text|--satnogs [OPTION]... FILE...\n"
    "  or:  beacon-decode --kiss-tcp HOST:PORT [--record FILE] [OPTION]...\n"
    "Decodes the beacons in satellite telemetry logs, or as a KISS TCP server hands them\n"
    "on, and writes their records.\n"
    "\n"
    "Reading (exactly one of these; it applies to every FILE, whatever its name):\n"
    "  --kiss                 read the FILEs as KISS logs; their records add up in the\n"
    "                         order the FILEs are given\n"
    "  --text                 read the FILEs as hex-dump text logs; each file starts the\n"
    "                         records again, so only the last file's records remain\n"
    "  --satnogs              read the FILEs as SatNOGS frame downloads, CSV\n"
    "                         (\"YYYY-MM-DD HH:MM:SS|HEX\" lines, or ',') or JSON (a list\n"
    "                         of objects with \"timestamp\" and \"frame\", or a page with\n"
    "                         \"results\"), told apart by their content; the 23-byte\n"
    "                         frames of all FILEs are beacons, the same frame from\n"
    "                         several stations one record at its earliest time, the\n"
    "                         records in time order. Merged duplicates, skipped\n"
    "                         lines or objects and a FILE with nothing readable are\n"
    "                         reported on standard error\n"
    "\n"
    "Following a KISS TCP server (a software modem or SDR decoder) instead of FILEs:\n"
    "  --kiss-tcp HOST:PORT   connect once to the server at HOST:PORT ([ADDRESS]:PORT for\n"
    "                         IPv6), giving up after 10 s without an answer, and read\n"
    "                         frames until it closes the connection or this program gets\n"
    "                         SIGINT (Ctrl+C) or SIGTERM, while connecting too; then the\n"
    "                         output is written as for files. A beacon takes the time of\n"
    "                         a reception-time frame received after the previous beacon,\n"
    "                         otherwise its arrival time (UTC). With --records each\n"
    "                         record's line is printed the moment its beacon arrives\n"
    "  --record FILE          append every received frame to the KISS log FILE, a time\n"
    "                         frame before each beacon that took its arrival time, so\n"
    "                         that --kiss FILE later gives the same records; a frame cut\n"
    "                         off by the end of the connection is neither decoded nor\n"
    "                         recorded. FILE may not be the output file\n"
    "  --sids URL             post every received beacon to the telemetry server at URL\n"
    "                         (HTTP or HTTPS; repeat the option for several servers) in\n"
    "                         place of conf.ini's SIDS_URL. The station's callsign and\n"
    "                         position and the satellites' NORAD numbers come from\n"
    "                         conf.ini (STATION_CALLSIGN, STATION_LATITUDE,\n"
    "                         STATION_LONGITUDE, NORAD_VALMORA5, NORAD_TESKRN4), found\n"
    "                         in the folders searched for limits.ini; what it lacks is\n"
    "                         reported and nothing it concerns is sent. Frames wait in\n"
    "                         $XDG_STATE_HOME/beacon-telemetry (by default\n"
    "                         ~/.local/state/beacon-telemetry) until a server takes\n"
    "                         them; at the end up to 10 s are given to send them, and\n"
    "                         what is left is sent by the next run. With FILEs every\n"
    "                         beacon read is posted with its reception time (each\n"
    "                         reception of a download with its own)\n"
    "\n"
#ifdef BT_HAVE_ARCHIVE
    "Storing in the shared archive (a PostgreSQL database, made and upgraded as needed):\n"
    "  --archive URL          store every beacon read (each reception of a download with\n"
    "                         its own time) in the archive at URL, a libpq connection\n"
    "                         string such as postgresql://USER@HOST/DB?sslmode=require;\n"
    "                         what it leaves out, the password among it, comes from\n"
    "                         libpq's environment (PGHOST, PGPASSFILE...) and ~/.pgpass.\n"
    "                         Files are stored in batches, each whole or not at all,\n"
    "                         before the output is written; running the command again\n"
    "                         completes an archive a failure cut off, without\n"
    "                         duplicates. With --kiss-tcp each beacon is stored as it\n"
    "                         arrives, from the start even while the archive cannot be\n"
    "                         reached: beacons wait in memory (at most 100000) and are\n"
    "                         stored once it is back; those not stored at the end are\n"
    "                         counted and the exit status is 1\n"
    "  --station NAME         the station that received the frames (needed by --archive);\n"
    "                         a JSON download's \"observer\" names its frames' own\n"
#else
    "Storing in the shared archive (not in this build):\n"
    "  --archive URL          store every beacon read, or with --kiss-tcp every beacon\n"
    "                         received, in the PostgreSQL archive at URL; this\n"
    "                         beacon-decode was built without it, so the option is\n"
    "                         refused as a usage error\n"
    "  --station NAME         the station that received the frames, for --archive;\n"
    "                         refused as well\n"
#endif
    "\n"
    "Orbits:\n"
    "  --tle FILE             orbital elements: two- or three-line sets, several to a\n"
    "                         file (repeat the option for several files); a set with a\n"
    "                         bad line or a wrong checksum is skipped and told with its\n"
    "                         line number on standard error\n"
    "  --ephemeris FROM,TO,STEP\n"
    "                         instead of reading logs, for every set of the\n"
    "                         --tle FILEs a CSV line (RFC 4180, CR LF) every STEP\n"
    "                         minutes from FROM to TO: norad, minutes_from_epoch,\n"
    "                         time_utc, the TEME position x_km, y_km, z_km (to 1e-8\n"
    "                         km) and velocity vx_km_s, vy_km_s, vz_km_s (to 1e-9\n"
    "                         km/s) of the SGP4/SDP4 model, and error: where the model\n"
    "                         fails, its code and reason, the vector left empty. FROM\n"
    "                         and TO are ISO 8601 UTC times\n"
    "                         (2024-03-01T12:00:00Z) or minutes from each set's epoch\n"
    "                         written with a sign (-1440, +4320)\n"
    "\n"
    "Output (the CSV table of all records unless --tlm, --records, --passes, --table or\n"
    "--check is given):\n"
    "  --tlm N                the TLM report of record N (1 to the number of records)\n"
    "  --records              one line per record: its number, reception time, callsign,\n"
    "                         on-board time and the nine channel values as the window\n"
    "                         shows them, separated by tabs\n"
    "  --passes               the table of passes, as the window's Passes window lists\n"
    "                         them: runs of one satellite's beacons with no gap over\n"
    "                         10 minutes, one CSV line (RFC 4180, ',' between fields,\n"
    "                         '.' decimals whatever --decimal-separator says) a pass:\n"
    "                         satellite, first and last reception (ISO 8601 UTC),\n"
    "                         duration, beacons, an estimate of the beacons missed from\n"
    "                         the on-board time (empty when it cannot be told), the\n"
    "                         worst limit state, the modes seen and the min, max and\n"
    "                         mean of each channel. Records without a readable\n"
    "                         reception time are in no pass; how many is reported on\n"
    "                         standard error\n"
    "  --pass-gap MINUTES     with --passes, cut passes at gaps over MINUTES (a whole\n"
    "                         number from 1 to 10080) instead of 10\n"
    "  --table                the table with times, as the window's Write Table with\n"
    "                         Times: a head line, then one line per record of record\n"
    "                         number, reception time (ISO 8601 UTC, empty when it cannot\n"
    "                         be read), satellite, callsign, on-board time, mode, R1..R6\n"
    "                         as 1 or 0, the nine values in full precision, the channels\n"
    "                         beyond a yellow or red limit (joined by ';') and the\n"
    "                         record's level (red, yellow or within: the worst of its\n"
    "                         values and its mode), then the orbit context: elevation,\n"
    "                         azimuth, range (km), illumination (sunlit, penumbra or\n"
    "                         umbra), latitude, longitude and altitude (km) of the\n"
    "                         satellite, empty without elements (--tle or conf.ini's\n"
    "                         TLE_FILE) and a station; CSV as RFC 4180 has it, ',' between\n"
    "                         fields and '.' in numbers\n"
    "  --station-position LAT,LON[,ALT]\n"
    "                         the station at LAT degrees north, LON degrees east and\n"
    "                         ALT metres (default 0) instead of conf.ini's\n"
    "                         STATION_LATITUDE, STATION_LONGITUDE and STATION_ALTITUDE\n"
    "  --predict FROM,TO      instead of reading logs, the station's passes of both\n"
    "                         satellites between FROM and TO (ISO 8601 UTC) from the\n"
    "                         elements of --tle FILE (or conf.ini's TLE_FILE), as RFC\n"
    "                         4180 CSV with the columns of the window's Upcoming Passes:\n"
    "                         satellite, NORAD, AOS, time and value of the maximum\n"
    "                         elevation, LOS, duration (s) and sunlit at the maximum\n"
    "                         (yes, penumbra or no); a pass counts from conf.ini's\n"
    "                         MIN_ELEVATION (default 0) degrees\n"
    "  --check                one line per record beyond a red limit or in CRITICAL\n"
    "                         mode: its number, reception time (ISO 8601 UTC), satellite\n"
    "                         (its callsign when unknown) and what is beyond, separated\n"
    "                         by tabs; nothing when no record is. Exit status 3 when one\n"
    "                         is, for scripts and cron jobs\n"
    "  --limits FILE          the limits of --table, --check and --passes from FILE,\n"
    "                         instead of the first limits.ini found in the program's\n"
    "                         folder, $XDG_CONFIG_HOME/beacon-telemetry (by default\n"
    "                         ~/.config/beacon-telemetry) and /etc/beacon-telemetry; a\n"
    "                         bad line is skipped and told on standard error\n"
    "  -o, --output FILE      write to FILE instead of standard output; FILE is replaced\n"
    "                         only once everything has been read and written\n"
    "  --decimal-separator C  the decimal separator of the numbers (default '.'); CSV\n"
    "                         fields stay separated by ';'\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Options may also be written as --output=FILE, --tlm=N, --decimal-separator=C,\n"
    "--pass-gap=MINUTES and -oFILE; \"--\" ends the options, so that a FILE may begin with '-'.\n"
    "\n"
    "The CSV table, the TLM report and the table with times are the files the window\n"
    "writes: single-byte (ISO-8859-1) text, every line ended by CR LF; so is the table\n"
    "of passes, whose texts keep the bytes received. The record listing and the lines\n"
    "of --check are UTF-8 with LF line ends; control characters in them are shown as '?'.\n"
    "\n"
    "At most 10000 records are kept; beacons beyond them are dropped, and how many is\n"
    "reported on standard error. Following a server keeps the newest 10000 instead: the\n"
    "oldest record leaves as a new one comes, and how many left is reported.\n"
    "\n"
    "Exit status: 0 on success; 1 when a FILE or the --limits FILE cannot be read, the\n"
    "server or the archive cannot be reached or cannot store, the output cannot be\n"
    "written or record N does not exist (nothing is written then); 2 on a usage error, the output being the recording\n"
    "among them; 3 when --check found a record beyond a red limit or in CRITICAL mode.\n"
    "Following a server ends with 0 when the server closed the connection or a signal\n"
    "came; a recording that fails is reported on standard error while reception goes on.\n";

// In the order their options are named in messages.
enum class OutputMode { Csv, Tlm, Records, Passes, Table, Check };

struct Options {
  std::optional<bt::LogKind> kind;
  OutputMode mode = OutputMode::Csv;
  std::int64_t tlmRecord = 0;
  std::optional<std::string> output;
  char decimalSeparator = '.';
  std::optional<int> passGapMinutes;
  bool decimalSeparatorGiven = false;
  std::optional<std::string> limits;  // --limits FILE
  std::vector<std::string> files;
  std::optional<bt::HostPort> kissTcp;
  std::optional<std::string> record;
  std::vector<std::string> sids;  // --sids URL, in the order given
  std::optional<std::string> archive;  // --archive URL
  std::optional<std::string> station;  // --station NAME
  bt::app::OrbitOptions orbit;  // --tle, --ephemeris
  bool help = false;
  bool version = false;
};

struct UsageError {
  std::string text;
};

std::string ForTerminal(std::string_view name);

// Messages name files and repeat arguments, which may hold anything: they reach the
// terminal through ForTerminal.
void PrintError(std::string_view text) {
  const std::string shown = ForTerminal(text);
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kProgram.size()), kProgram.data(),
               static_cast<int>(shown.size()), shown.data());
}

bool ParseRecordNumber(std::string_view text, std::int64_t& number) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, number);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// The separator ends up inside numbers, between ';' fields and in tab-separated columns,
// so only a printable ASCII character that cannot be read as part of a number or of the
// table is accepted: no digit, no letter (a spreadsheet reads "7E54" as 7 x 10^54, and
// others name infinities or hexadecimal digits), no sign, no ';' and no quote.
bool IsUsableSeparator(std::string_view text) {
  if (text.size() != 1) return false;
  const char c = text.front();
  if (c <= ' ' || c > '~') return false;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
  return std::string_view("+-;\"'").find(c) == std::string_view::npos;
}

constexpr std::string_view kSeparatorRule =
    "--decimal-separator needs one printable character other than a letter, a digit, '+', '-', ';' or a quote";

// A text as error messages show it: control characters, C1 controls included, and
// bytes that are no UTF-8 become '?', so a name cannot take the terminal over.
std::string ForTerminal(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      out += lead < 0x20 || lead == 0x7F ? '?' : static_cast<char>(lead);
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    bool valid = length != 0 && i + length <= name.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {  // no overlong form, no surrogate
      const auto second = static_cast<unsigned char>(name[i + 1]);
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(name[i + 1]);
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
    const bool c1 = valid && length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    if (!valid || c1) {
      out += '?';
      i += valid ? length : 1;
      continue;
    }
    out.append(name.substr(i, length));
    i += length;
  }
  return out;
}

std::string_view ModeOption(OutputMode mode) {
  switch (mode) {
    case OutputMode::Tlm:
      return "--tlm";
    case OutputMode::Records:
      return "--records";
    case OutputMode::Passes:
      return "--passes";
    case OutputMode::Table:
      return "--table";
    case OutputMode::Check:
      return "--check";
    case OutputMode::Csv:
      break;
  }
  return {};
}

std::optional<UsageError> SetMode(Options& options, OutputMode mode) {
  if (options.mode != OutputMode::Csv && options.mode != mode) {
    const OutputMode first = std::min(options.mode, mode);
    const OutputMode second = std::max(options.mode, mode);
    return UsageError{std::string(ModeOption(first)) + " and " + std::string(ModeOption(second)) +
                      " cannot be used together"};
  }
  options.mode = mode;
  return std::nullopt;
}

std::optional<UsageError> SetKind(Options& options, bt::LogKind kind) {
  if (options.kind && *options.kind != kind) {
    return UsageError{"--kiss, --text and --satnogs cannot be used together"};
  }
  options.kind = kind;
  return std::nullopt;
}

// Reads the options in the GNU manner: options and files may be mixed, a long option's
// value may follow "=" or stand in the next argument.
std::optional<UsageError> ParseArguments(const std::vector<std::string_view>& args, Options& options) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }

    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      if (equals != std::string_view::npos) {
        name = arg.substr(0, equals);
        inlineValue = arg.substr(equals + 1);
      }
    } else if (arg.starts_with("-o") && arg.size() > 2) {
      name = "-o";
      inlineValue = arg.substr(2);
    }

    const bool takesValue = name == "-o" || name == "--output" || name == "--tlm" || name == "--decimal-separator" ||
                            name == "--kiss-tcp" || name == "--record" || name == "--pass-gap" ||
                            name == "--limits" || name == "--sids" || name == "--archive" || name == "--station" ||
                            bt::app::IsOrbitOption(name);
    std::string_view value;
    if (takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return UsageError{"option " + std::string(name) + " needs a value"};
      }
    } else if (inlineValue) {
      return UsageError{"option " + std::string(name) + " takes no value"};
    }

    if (name == "-h" || name == "--help") {
      options.help = true;
      return std::nullopt;  // nothing after it matters
    }
    if (name == "--version") {
      options.version = true;
      return std::nullopt;
    }
    std::optional<UsageError> error;
    if (name == "--kiss") {
      error = SetKind(options, bt::LogKind::Kiss);
    } else if (name == "--text") {
      error = SetKind(options, bt::LogKind::Text);
    } else if (name == "--satnogs") {
      error = SetKind(options, bt::LogKind::Satnogs);
    } else if (name == "--kiss-tcp") {
      bt::HostPort server = bt::ParseHostPort(value);
      if (!server.Valid()) {
        error = UsageError{"--kiss-tcp needs HOST:PORT, not \"" + std::string(value) + "\": " + server.error};
      } else {
        options.kissTcp = std::move(server);
      }
    } else if (name == "--record") {
      if (value.empty()) {
        error = UsageError{"the recording's file name is empty"};
      } else {
        options.record = std::string(value);
      }
    } else if (name == "--sids") {
      if (value.empty()) {
        error = UsageError{"the telemetry server's URL is empty"};
      } else if (const std::string problem = bt::SidsUrlProblem(value); !problem.empty()) {
        error = UsageError{"--sids needs an http or https URL to post to: " + problem};
      } else {
        options.sids.emplace_back(value);
      }
    } else if (name == "--archive") {
      options.archive = std::string(value);
    } else if (name == "--station") {
      if (value.empty()) {
        error = UsageError{"the station's name is empty"};
      } else {
        options.station = std::string(value);
      }
    } else if (bt::app::IsOrbitOption(name)) {
      if (std::optional<std::string> problem = bt::app::TakeOrbitOption(options.orbit, name, value)) {
        error = UsageError{std::move(*problem)};
      }
    } else if (name == "--records") {
      error = SetMode(options, OutputMode::Records);
    } else if (name == "--passes") {
      error = SetMode(options, OutputMode::Passes);
    } else if (name == "--table") {
      error = SetMode(options, OutputMode::Table);
    } else if (name == "--check") {
      error = SetMode(options, OutputMode::Check);
    } else if (name == "--limits") {
      if (value.empty()) {
        error = UsageError{"the limits file name is empty"};
      } else {
        options.limits = std::string(value);
      }
    } else if (name == "--pass-gap") {
      options.passGapMinutes = bt::ParsePassGapMinutes(value);
      if (!options.passGapMinutes) {
        error = UsageError{"--pass-gap needs a whole number of minutes from 1 to 10080, not \"" + std::string(value) + "\""};
      }
    } else if (name == "--tlm") {
      error = SetMode(options, OutputMode::Tlm);
      if (!error && !ParseRecordNumber(value, options.tlmRecord)) {
        error = UsageError{"--tlm needs a record number, not \"" + std::string(value) + "\""};
      }
    } else if (name == "-o" || name == "--output") {
      if (value.empty()) {
        error = UsageError{"the output file name is empty"};
      } else {
        options.output = std::string(value);
      }
    } else if (name == "--decimal-separator") {
      if (IsUsableSeparator(value)) {
        options.decimalSeparator = value.front();
        options.decimalSeparatorGiven = true;
      } else {
        error = UsageError{std::string(kSeparatorRule) + ", not \"" + std::string(value) + "\""};
      }
    } else {
      error = UsageError{"unknown option " + std::string(name)};
    }
    if (error) return error;
  }

  if (bt::app::OrbitRunRequested(options.orbit)) {
    const bool logsGiven = options.kind || !options.files.empty() || options.kissTcp || options.archive;
    if (std::optional<std::string> problem = bt::app::CheckOrbitRun(options.orbit, logsGiven)) return UsageError{*problem};
    return std::nullopt;
  }
  if (options.passGapMinutes && options.mode != OutputMode::Passes) return UsageError{"--pass-gap goes with --passes"};
  const bool judged = options.mode == OutputMode::Table || options.mode == OutputMode::Check;
  if (options.limits && !judged && options.mode != OutputMode::Passes) {
    return UsageError{"--limits gives the limits of --table, --check and --passes"};
  }
  // Their numbers are always written with '.', for the scripts and programs that read them.
  if (options.decimalSeparatorGiven && judged) {
    return UsageError{std::string(ModeOption(options.mode)) + " writes '.' in numbers, whatever --decimal-separator says"};
  }

#ifndef BT_HAVE_ARCHIVE
  if (options.archive || options.station) {
    return UsageError{std::string(options.archive ? "--archive" : "--station") +
                      " is not in this build: this beacon-decode was built without the archive"};
  }
#endif
  if (options.archive && !options.station) return UsageError{"--archive needs --station NAME: the station that received the frames"};
  if (options.station && !options.archive) return UsageError{"--station names the receiving station for --archive"};

  if (options.kissTcp) {
    if (options.kind) return UsageError{"--kiss-tcp reads from a server, not with --kiss, --text or --satnogs"};
    if (!options.files.empty()) return UsageError{"--kiss-tcp reads from a server, not from FILEs"};
    return std::nullopt;
  }
  if (options.record) return UsageError{"--record records what --kiss-tcp receives"};
  if (!options.kind) return UsageError{"say how to read the logs: --kiss, --text, --satnogs or --kiss-tcp"};
  if (options.files.empty()) return UsageError{"no log file given"};
  return std::nullopt;
}

bt::ChannelTexts DisplayTexts(const bt::TelemetryRecord& record, char decimalSeparator) {
  bt::ChannelTexts values;
  for (std::size_t c = 0; c < values.size(); ++c) {
    values[c] = bt::FormatDisplay(static_cast<int>(c), record.Values[c], decimalSeparator);
  }
  return values;
}

// Record texts are ISO-8859-1 bytes straight from the log. A terminal gets them as UTF-8,
// and every control character, C1 controls included, becomes '?': a stray ESC or CSI in a
// callsign must not take the terminal over, and a tab must not shift the columns.
void AppendForTerminal(std::string& out, std::string_view latin1) {
  for (std::size_t i = 0; i < latin1.size(); ++i) {
    // A run of printable ASCII goes over as it is, in one append.
    std::size_t run = i;
    while (run < latin1.size() && static_cast<unsigned char>(latin1[run]) - 0x20u < 0x5Fu) ++run;
    out.append(latin1, i, run - i);
    if (run == latin1.size()) break;
    i = run;
    const char ch = latin1[i];
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
      out += '?';
    } else if (byte < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

// The lines of records first..last, one per record, in pieces of some 64 KiB: a time
// line, which may be any length, goes out a stretch at a time and is never copied whole.
// Lines are numbered from firstNumber (live, past the store's capacity, the numbers go
// on while the records' places in the store stay at most the capacity).
class RecordLines {
 public:
  RecordLines(const bt::RecordStore& store, int first, int last, char decimalSeparator, std::int64_t firstNumber)
      : store_(store), next_(first), last_(last), decimalSeparator_(decimalSeparator), numberOffset_(firstNumber - first) {}

  // Appends the next piece; false once the last line is in.
  bool operator()(std::string& out) {
    constexpr std::size_t kPieceBytes = 64 * 1024;
    while (next_ <= last_ && out.size() < kPieceBytes) {
      const bt::TelemetryRecord& record = store_[next_];
      const std::string_view time = record.RxTime.view();
      if (timeDone_ == 0) {
        out += std::to_string(next_ + numberOffset_);
        out += '\t';
      }
      const std::size_t take = std::min(time.size() - timeDone_, kPieceBytes);
      AppendForTerminal(out, time.substr(timeDone_, take));
      timeDone_ += take;
      if (timeDone_ < time.size()) continue;
      for (const std::string_view field : {std::string_view(record.Callsign), std::string_view(record.ObcTime)}) {
        out += '\t';
        AppendForTerminal(out, field);
      }
      for (const std::string& value : DisplayTexts(record, decimalSeparator_)) {
        out += '\t';
        AppendForTerminal(out, value);
      }
      out += '\n';
      ++next_;
      timeDone_ = 0;
    }
    return next_ <= last_;
  }

 private:
  const bt::RecordStore& store_;
  int next_;
  int last_;
  char decimalSeparator_;
  std::int64_t numberOffset_;
  std::size_t timeDone_ = 0;  // characters of the next record's time already out
};

// Returns the empty text on success, otherwise why standard output failed.
std::string WriteStandardOutput(std::string_view content) {
  errno = 0;
  if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() || std::fflush(stdout) != 0) {
    return errno != 0 ? std::strerror(errno) : "write error";
  }
  return {};
}

// The same with content in pieces, as WriteFileAtomically takes them.
std::string WriteStandardOutput(const std::function<bool(std::string&)>& next) {
  std::string piece;
  for (bool more = true; more;) {
    piece.clear();
    more = next(piece);
    if (std::string error = WriteStandardOutput(piece); !error.empty()) return error;
  }
  return {};
}

// The input that the output file is, by device and inode, so that another spelling of
// the name or a link is caught as well; null when it is none of them.
const std::string* OutputAmongInputs(const Options& options) {
  struct stat output {};
  if (!options.output || ::stat(options.output->c_str(), &output) != 0) return nullptr;
  for (const std::string& path : options.files) {
    struct stat input {};
    if (::stat(path.c_str(), &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
      return &path;
    }
  }
  return nullptr;
}

int WriteOutput(const Options& options, const bt::Limits& limits, const bt::RecordStore& store, bool listedAlready);
void ForwardFiles(const Options& options);

std::string PassTableText(const Options& options, const bt::Limits& limits, const bt::RecordStore& store) {
  const int gapMinutes = options.passGapMinutes.value_or(bt::kDefaultPassGapMinutes);
  const bt::PassTable table = bt::FindPasses(store.Records(), limits, gapMinutes * 60);
  if (table.untimedRecords > 0) {
    const bool one = table.untimedRecords == 1;
    PrintError(std::to_string(table.untimedRecords) + (one ? " record" : " records") +
               " without a readable reception time " + (one ? "is" : "are") + " in no pass");
  }
  return bt::PassCsv(table.passes);
}

// Whether two names reach one file: the same file by device and inode, or, where it does
// not exist yet, the same path once "." and ".." and links of the folders are resolved.
bool SamePath(const std::string& a, const std::string& b) {
  if (bt::IsSameFile(a, b)) return true;
  std::error_code error;
  const auto resolved = [&error](const std::string& name) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
  };
  const std::filesystem::path first = resolved(a);
  if (error) return false;
  const std::filesystem::path second = resolved(b);
  return !error && first == second;
}

// The recording is an input too: writing the output over it would replace every frame
// received, and what was recorded before, by the output.
std::optional<UsageError> CheckLiveFiles(const Options& options) {
  if (options.output && options.record && SamePath(*options.output, *options.record)) {
    return UsageError{"the output " + *options.output + " is the recording " + *options.record +
                      ": it would be replaced by the output"};
  }
  return std::nullopt;
}

// ---- The archive -------------------------------------------------------------------------

#ifdef BT_HAVE_ARCHIVE
// A download's packed time (year, month, day, hour, minute, second from the top bits
// down) as milliseconds since 1970.
std::optional<std::int64_t> DownloadMillis(std::uint64_t time) {
  bt::CivilTime civil;
  civil.second = static_cast<int>(time & 63);
  civil.minute = static_cast<int>(time >> 6 & 63);
  civil.hour = static_cast<int>(time >> 12 & 31);
  civil.day = static_cast<int>(time >> 17 & 31);
  civil.month = static_cast<int>(time >> 22 & 15);
  civil.year = static_cast<int>(time >> 26);
  if (!bt::IsCalendarTime(civil)) return std::nullopt;
  return bt::SecondsSinceEpoch(civil) * 1000;
}

// Hands every beacon read to the archive's sink. KISS streams give each beacon's bytes in
// their frame log line, just before the beacon becomes a record, whose reception time it
// then takes (the store they go to keeps the newest, so that every beacon becomes a
// record); downloads and hex-dump logs hand each beacon's bytes as read.
class ArchiveCapture {
 public:
  ArchiveCapture(bt::ArchiveSink& sink, bt::BeaconSource source) : sink_(sink), source_(source) {}

  // A frame log line of a KISS stream; the store is the one its beacons go to.
  void OnLogLine(std::string_view line, const bt::RecordStore& store) {
    Resolve(store);
    pending_ = bt::BeaconOfLogLine(line);
    arrivedBefore_ = Arrived(store);
  }
  // The beacon whose line came last, once it is a record (a frame cut off by the end of
  // a connection never is).
  void Resolve(const bt::RecordStore& store) {
    if (!pending_) return;
    if (Arrived(store) > arrivedBefore_) {
      const bt::SharedText& time = store[store.Count()].RxTime;
      const std::optional<std::int64_t> seconds = bt::ReceptionSeconds(time.view());
      Add(pending_->data(), seconds ? std::optional<std::int64_t>(*seconds * 1000) : std::nullopt, time, {});
    }
    pending_.reset();
  }
  // A beacon of a hex-dump log, at the time of its time line.
  void AddText(std::string_view rxTime, const std::uint8_t* payload) {
    const std::optional<std::int64_t> seconds = bt::ReceptionSeconds(rxTime);
    Add(payload, seconds ? std::optional<std::int64_t>(*seconds * 1000) : std::nullopt, rxTime, {});
  }
  // A beacon of a download, with the station the download names, or --station's.
  void AddDownload(std::uint64_t time, const std::uint8_t* payload, std::string_view station) {
    Add(payload, DownloadMillis(time), {}, station);
  }

 private:
  static std::int64_t Arrived(const bt::RecordStore& store) { return store.Count() + store.RolledOff(); }
  void Add(const std::uint8_t* payload, std::optional<std::int64_t> utcMillis, bt::SharedText text,
           std::string_view station) {
    bt::Beacon beacon;
    std::memcpy(beacon.payload.data(), payload, beacon.payload.size());
    beacon.reception.utcMillis = utcMillis;
    beacon.reception.text = std::move(text);
    if (!station.empty()) {
      if (station != lastStation_.view()) lastStation_ = bt::SharedText(station);
      beacon.reception.station = lastStation_;
    }
    beacon.reception.source = source_;
    sink_.OnBeacon(beacon);
  }

  bt::ArchiveSink& sink_;
  bt::BeaconSource source_;
  bt::SharedText lastStation_;
  std::optional<std::array<std::uint8_t, bt::kBeaconPayloadSize>> pending_;
  std::int64_t arrivedBefore_ = 0;
};

// How long the archive is given at the end to store what it holds.
constexpr std::chrono::seconds kArchiveGrace{10};

std::unique_ptr<bt::ArchiveSink> MakeArchiveSink(const Options& options, bool live) {
  bt::ArchiveSink::Options sinkOptions;
  // A file's beacons all go to the archive: its reading waits for room while the archive
  // takes them. Live reception never waits.
  sinkOptions.waitForRoom = !live;
  return std::make_unique<bt::ArchiveSink>(*options.archive, *options.station,
                                           [](const std::string& text) { PrintError(text); }, sinkOptions);
}

// Tells what was not stored; true when every beacon asked for was stored.
bool TellArchiveCounts(const bt::ArchiveSinkCounts& counts) {
  if (counts.untimed > 0) {
    PrintError(std::to_string(counts.untimed) + " beacon" + (counts.untimed == 1 ? "" : "s") +
               " without a readable reception time not archived");
  }
  if (counts.restationed > 0) {
    PrintError(std::to_string(counts.restationed) + " reception" + (counts.restationed == 1 ? "" : "s") +
               " stored under --station: the station named could not be stored");
  }
  if (counts.NotStored() > 0) {
    PrintError(std::to_string(counts.NotStored()) + " of " + std::to_string(counts.asked) +
               " beacons were not archived (" + std::to_string(counts.held) + " still waiting, " +
               std::to_string(counts.dropped) + " dropped past the bound, " + std::to_string(counts.failed) +
               " refused by the server)");
    return false;
  }
  return true;
}

// Reads the files as Run does, every beacon going to the archive too; the output is
// written only once the archive has them all.
int RunArchived(const Options& options, const bt::Limits& limits) {
  // A first connection says at once why the archive cannot be used (a wrong password, no
  // such database) before anything is read.
  {
    std::string error;
    if (!bt::Archive::Open(*options.archive, error)) {
      PrintError(error);
      return kExitFailure;
    }
  }
  const std::unique_ptr<bt::ArchiveSink> archive = MakeArchiveSink(options, false);
  ArchiveCapture capture(*archive, bt::SourceOfLog(*options.kind));
  bt::RecordStore store;
  bt::ReadCarry carry;
  bt::ReadSink sink;
  // A KISS log is read a second time for the archive, into a store that keeps the newest
  // records: every beacon then becomes a record with its reception time, however many
  // the log holds, while the output's store stays as it would be without the archive.
  const bool kiss = *options.kind == bt::LogKind::Kiss;
  bt::RecordStore archiveStore;
  archiveStore.Clear(bt::RecordStore::Keep::Newest);
  bt::ReadCarry archiveCarry;
  bt::ReadSink archiveSink;
  archiveSink.frameLog = [&capture, &archiveStore](std::string_view line) { capture.OnLogLine(line, archiveStore); };
  if (*options.kind == bt::LogKind::Satnogs) {
    sink.downloadBeacon = [&capture](std::uint64_t time, const std::uint8_t* payload, std::string_view station) {
      capture.AddDownload(time, payload, station);
    };
  }
  if (*options.kind == bt::LogKind::Text) {
    sink.textBeacon = [&capture](std::string_view rxTime, const std::uint8_t* payload) {
      capture.AddText(rxTime, payload);
    };
  }
  const std::unique_ptr<bt::LogReader> reader = bt::MakeLogReader(*options.kind);
  for (const std::string& path : options.files) {
    const bt::ReadResult result = reader->ReadFile(store, carry, path, sink);
    if (kiss && result) {
      reader->ReadFile(archiveStore, archiveCarry, path, archiveSink);
      capture.Resolve(archiveStore);
    }
    if (!result) {
      const std::string reason = result.error != 0 ? std::strerror(result.error)
                                 : result.status == bt::ReadStatus::CannotOpen ? "cannot be opened"
                                                                              : "its length cannot be read";
      PrintError("cannot read " + path + ": " + reason);
      archive->Finish(std::chrono::steady_clock::now() + kArchiveGrace);
      return kExitFailure;
    }
  }
  if (reader->NeedsFinish()) {
    reader->Finish(store, sink);
    for (const std::string& remark : reader->Remarks()) PrintError(remark);
  }
  if (!TellArchiveCounts(archive->Finish(std::chrono::steady_clock::now() + kArchiveGrace))) return kExitFailure;
  return WriteOutput(options, limits, store, false);
}
#endif

int Run(const Options& options, const bt::Limits& limits) {
  if (const std::string* input = OutputAmongInputs(options)) {
    PrintError("the output " + *options.output + " is the log " + *input +
               ": it would be replaced by what is read from it");
    return kExitFailure;
  }
  if (!options.sids.empty()) ForwardFiles(options);
#ifdef BT_HAVE_ARCHIVE
  if (options.archive) return RunArchived(options, limits);
#endif
  // A fresh store, as at program start, and what the files carry from one to the next.
  bt::RecordStore store;
  bt::ReadCarry carry;
  const bt::ReadSink sink;  // no frame log or load-info label to feed
  // One reader for all FILEs: frame downloads are merged and ordered across them.
  const std::unique_ptr<bt::LogReader> reader = bt::MakeLogReader(*options.kind);
  for (const std::string& path : options.files) {
    const bt::ReadResult result = reader->ReadFile(store, carry, path, sink);
    if (!result) {
      const std::string reason = result.error != 0 ? std::strerror(result.error)
                                 : result.status == bt::ReadStatus::CannotOpen ? "cannot be opened"
                                                                              : "its length cannot be read";
      PrintError("cannot read " + path + ": " + reason);
      return kExitFailure;
    }
  }
  if (reader->NeedsFinish()) {
    reader->Finish(store, sink);
    for (const std::string& remark : reader->Remarks()) PrintError(remark);
  }

  return WriteOutput(options, limits, store, false);
}

// ---- Limits ------------------------------------------------------------------------------

// The folders searched for limits.ini, as the window searches them for its setting files:
// the program's own (where the program file lies, links followed), the user's
// configuration folder, the system's.
std::vector<std::string> LimitsFolders() {
  std::vector<std::string> folders;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) folders.push_back(program.parent_path().string());
  // XDG_CONFIG_HOME counts only as an absolute path; without it the user's folder is ~/.config.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string user;
  if (xdg != nullptr && xdg[0] == '/') {
    user = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    user = std::string(home) + "/.config";
  }
  if (!user.empty()) folders.push_back(user + "/" + std::string(bt::kSettingsFolderName));
  folders.emplace_back(bt::kSystemSettingsFolder);
  return folders;
}

// The limits --table and --check judge by: the --limits FILE, which must be readable, or
// the first limits.ini found; none when there is none. Bad lines are told once. False,
// after telling why, when the --limits FILE cannot be read.
bool LoadLimits(const Options& options, bt::Limits& limits) {
  std::optional<std::string> path = options.limits;
  if (path) {
    struct stat info {};
    int error = ::stat(path->c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error == 0) {
      std::FILE* file = std::fopen(path->c_str(), "rb");
      if (file == nullptr) {
        error = errno;
      } else {
        std::fclose(file);
      }
    }
    if (error != 0) {
      PrintError("cannot read the limits " + *path + ": " + std::strerror(error));
      return false;
    }
  } else {
    path = bt::FindConfigFile(LimitsFolders(), bt::kLimitsFileName);
    if (!path) return true;
  }
  bt::LimitsFile file = bt::ReadLimitsFile(*path);
  if (!file.problems.empty()) PrintError(*path + ": " + bt::LimitsProblemsText(file.problems));
  limits = file.limits;
  return true;
}

// One line per record beyond a red limit or in a red mode: number, reception time,
// satellite and its red findings, tab-separated; true in found when there is one.
std::string CheckLines(const bt::RecordStore& store, const bt::Limits& limits, bool& found) {
  std::string out;
  found = false;
  for (int r = 1; r <= store.Count(); ++r) {
    const bt::TelemetryRecord& record = store[r];
    const std::vector<std::string> findings = bt::RedFindings(record, limits);
    if (findings.empty()) continue;
    found = true;
    out += std::to_string(r);
    out += '\t';
    out += bt::ReceptionIso(record);
    out += '\t';
    const std::string_view satellite = bt::SatelliteName(record.Callsign);
    AppendForTerminal(out, satellite.empty() ? std::string_view(record.Callsign) : std::string_view(satellite));
    out += '\t';
    for (std::size_t i = 0; i < findings.size(); ++i) {
      if (i > 0) out += "; ";
      out += findings[i];
    }
    out += '\n';
  }
  return out;
}

// Writes what was asked for from the records read; listedAlready: the record lines went
// to standard output as they came.
int WriteOutput(const Options& options, const bt::Limits& limits, const bt::RecordStore& store, bool listedAlready) {
  std::string content;
  bool beyondLimits = false;
  // The tables, the long outputs, go out in pieces rather than whole.
  std::optional<bt::CsvPieces> csv;
  std::optional<RecordLines> records;
  std::optional<bt::TimeTablePieces> table;
  std::optional<bt::orbit::OrbitSky> sky;
  switch (options.mode) {
    case OutputMode::Csv:
      csv.emplace(store, bt::ChannelNames(), options.decimalSeparator);
      break;
    case OutputMode::Passes:
      content = PassTableText(options, limits, store);
      break;
    case OutputMode::Table:
      sky = bt::app::LoadOrbitSky(options.orbit, bt::FindSettingsFile(LimitsFolders()), PrintError);
      table.emplace(store, limits, sky ? &*sky : nullptr);
      break;
    case OutputMode::Check:
      content = CheckLines(store, limits, beyondLimits);
      break;
    case OutputMode::Records:
      if (!listedAlready) records.emplace(store, 1, store.Count(), options.decimalSeparator, 1);
      break;
    case OutputMode::Tlm: {
      if (options.tlmRecord < 1 || options.tlmRecord > store.Count()) {
        PrintError("there is no record " + std::to_string(options.tlmRecord) + ": the logs hold " +
                   std::to_string(store.Count()) + (store.Count() == 1 ? " record" : " records"));
        return kExitFailure;
      }
      const bt::TelemetryRecord& record = store[static_cast<int>(options.tlmRecord)];
      content = bt::TlmReport(bt::SatelliteCaption(record.Callsign), bt::ChannelNames(),
                              DisplayTexts(record, options.decimalSeparator), bt::ChannelUnits());
      break;
    }
  }
  const std::function<bool(std::string&)> next = [&csv, &records, &table, &content](std::string& piece) {
    if (csv) return (*csv)(piece);
    if (records) return (*records)(piece);
    if (table) return (*table)(piece);
    piece.swap(content);
    return false;
  };

  if (store.Dropped() > 0) {
    PrintError(std::to_string(store.Dropped()) + " beacon" + (store.Dropped() == 1 ? "" : "s") +
               " beyond the first " + std::to_string(bt::kRecordCapacity) + " records were dropped");
  }
  if (store.RolledOff() > 0) {
    PrintError(std::to_string(store.RolledOff()) + " oldest record" + (store.RolledOff() == 1 ? "" : "s") +
               " left to keep the newest " + std::to_string(bt::kRecordCapacity));
  }

  if (options.output) {
    const std::string error = bt::WriteFileAtomically(*options.output, next);
    if (!error.empty()) {
      PrintError("cannot write " + *options.output + ": " + error);
      return kExitFailure;
    }
  } else {
    const std::string error = WriteStandardOutput(next);
    if (!error.empty()) {
      PrintError("cannot write to standard output: " + error);
      return kExitFailure;
    }
  }
  return beyondLimits ? kExitBeyondLimits : kExitOk;
}

// ---- Following a KISS TCP server ---------------------------------------------------------

// As long as the window waits for a server to answer.
constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(10);

// SIGINT and SIGTERM write a byte here; the read loop waits on it beside the socket, so a
// signal ends reading at once and the output is still written.
int stopSignalPipe = -1;

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  if (stopSignalPipe >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(stopSignalPipe, "x", 1);
  }
  errno = saved;
}

bool CatchStopSignals(int& readEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd = fds[0];
  stopSignalPipe = fds[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// ---- Posting frames to telemetry servers --------------------------------------------------

// How long the end of a run waits for the queue to empty.
constexpr std::chrono::seconds kSidsDrainLimit(10);

// The servers of --sids, else conf.ini's SIDS_URL, and the station conf.ini describes:
// a forwarder when there is a server and a station, none otherwise, after telling why.
std::unique_ptr<bt::SidsForwarder> StartForwarding(const Options& options) {
  const std::optional<std::string> path = bt::FindSettingsFile(LimitsFolders());
  const bt::Settings settings = path ? bt::ReadSettingsFile(*path) : bt::Settings{};
  const bt::SidsSetup setup = bt::CheckSidsSetup(settings, options.sids, bt::DefaultSidsQueueFolder());
  const std::string where = path ? *path : std::string(bt::kSettingsFileName);
  for (const std::string& skipped : setup.skipped) PrintError(where + ": " + skipped);
  switch (setup.stop) {
    case bt::SidsSetup::Stop::None:
      break;
    case bt::SidsSetup::Stop::NoServer:
      return nullptr;
    case bt::SidsSetup::Stop::NoStation:
      PrintError("nothing is sent to telemetry servers: " + where + " lacks " + setup.missing);
      return nullptr;
    case bt::SidsSetup::Stop::NoFolder:
      PrintError("nothing is sent to telemetry servers: neither XDG_STATE_HOME nor HOME tells where to queue frames");
      return nullptr;
  }
  if (!setup.missing.empty()) {
    PrintError("the frames of a satellite without its NORAD number are not sent to telemetry servers: " + where +
               " lacks " + setup.missing);
  }
  bt::SidsSenderOptions senderOptions;
  senderOptions.log = [](std::string_view message) { PrintError(message); };
  senderOptions.keep = setup.keep;
  auto forwarder =
      std::make_unique<bt::SidsForwarder>(*setup.station, setup.servers, setup.queueFolder, std::move(senderOptions));
  if (!forwarder->OpenError().empty()) {
    PrintError("nothing is sent to telemetry servers: " + forwarder->OpenError());
    return nullptr;
  }
  for (const std::string& note : forwarder->Notes()) PrintError(note);
  return forwarder;
}

// Gives the queue its time to empty, then tells what is left for the next run.
void FinishForwarding(bt::SidsForwarder& forwarder) {
  const bool empty = forwarder.WaitEmpty(kSidsDrainLimit);
  forwarder.Stop();
  if (!empty) {
    const std::size_t left = forwarder.Waiting();
    PrintError(std::to_string(left) + (left == 1 ? " frame waits" : " frames wait") +
               " for a telemetry server; the next run sends " + (left == 1 ? "it" : "them"));
  }
  if (const std::size_t lost = forwarder.NotQueued(); lost > 0) {
    PrintError(std::to_string(lost) + (lost == 1 ? " beacon" : " beacons") +
               " not queued for telemetry servers: " + forwarder.WriteError());
  }
}

// Posts a beacon, telling each reason it is not posted once.
class SidsPoster {
 public:
  explicit SidsPoster(bt::SidsForwarder& forwarder) : forwarder_(forwarder) {}
  void Post(const bt::SidsFrame& frame) {
    const std::string reason = forwarder_.Post(frame);
    if (reason.empty() || std::find(told_.begin(), told_.end(), reason) != told_.end()) return;
    told_.push_back(reason);
    PrintError("a beacon is not sent to telemetry servers: " + reason);
  }

 private:
  bt::SidsForwarder& forwarder_;
  std::vector<std::string> told_;
};

// Posts the beacons of the FILEs with their reception times, read apart from the output's
// records so that these stay as they are. A KISS log gives each beacon's bytes in its
// frame log line, just before the beacon becomes a record, whose reception time it takes
// (the store keeps the newest, so that every beacon becomes one); a download gives each
// reception with its own time, a hex-dump log each beacon with the time it takes. Beacons
// without a readable reception time are left out. A file that cannot be read is told by
// the output's reading.
void ForwardFiles(const Options& options) {
  const std::unique_ptr<bt::SidsForwarder> forwarder = StartForwarding(options);
  if (!forwarder) return;
  SidsPoster poster(*forwarder);
  std::int64_t untimed = 0;
  const auto post = [&](const std::array<std::uint8_t, bt::kBeaconPayloadSize>& bytes, std::string_view rxTime) {
    const std::optional<std::int64_t> seconds = bt::ReceptionSeconds(rxTime);
    if (!seconds) {
      ++untimed;
      return;
    }
    poster.Post({bytes, *seconds * 1000});
  };

  bt::RecordStore store;
  store.Clear(bt::RecordStore::Keep::Newest);
  bt::ReadCarry carry;
  bt::ReadSink sink;
  std::optional<std::array<std::uint8_t, bt::kBeaconPayloadSize>> pending;  // the last beacon line's bytes
  std::int64_t arrivedBefore = 0;
  const auto arrived = [&store] { return store.Count() + store.RolledOff(); };
  const auto resolve = [&] {
    if (pending && arrived() > arrivedBefore) post(*pending, store[store.Count()].RxTime.view());
    pending.reset();
  };
  switch (*options.kind) {
    case bt::LogKind::Kiss:
      sink.frameLog = [&](std::string_view line) {
        resolve();
        pending = bt::BeaconOfLogLine(line);
        arrivedBefore = arrived();
      };
      break;
    case bt::LogKind::Satnogs:
      sink.downloadBeacon = [&](std::uint64_t time, const std::uint8_t* payload, std::string_view) {
        std::array<std::uint8_t, bt::kBeaconPayloadSize> bytes{};
        std::memcpy(bytes.data(), payload, bytes.size());
        post(bytes, bt::SatnogsTimeText(time));
      };
      break;
    case bt::LogKind::Text:
      sink.textBeacon = [&](std::string_view rxTime, const std::uint8_t* payload) {
        std::array<std::uint8_t, bt::kBeaconPayloadSize> bytes{};
        std::memcpy(bytes.data(), payload, bytes.size());
        post(bytes, rxTime);
      };
      break;
  }
  const std::unique_ptr<bt::LogReader> reader = bt::MakeLogReader(*options.kind);
  for (const std::string& path : options.files) {
    if (!reader->ReadFile(store, carry, path, sink)) break;
    resolve();
  }
  if (reader->NeedsFinish()) reader->Finish(store, sink);
  if (untimed > 0) {
    PrintError(std::to_string(untimed) + (untimed == 1 ? " beacon" : " beacons") +
               " without a readable reception time not sent to telemetry servers");
  }
  FinishForwarding(*forwarder);
}

int RunLive(const Options& options, const bt::Limits& limits) {
  const std::string server = options.kissTcp->Text();
  int stopReadEnd = -1;
  if (!CatchStopSignals(stopReadEnd)) {
    PrintError(std::string("cannot catch signals: ") + std::strerror(errno));
    return kExitFailure;
  }

  bt::RecordStore store;
  store.Clear(bt::RecordStore::Keep::Newest);  // a long pass keeps its newest records
  bt::ReadSink sink;
#ifdef BT_HAVE_ARCHIVE
  // Each beacon is handed to the archive's sink as it arrives: it stores them on its own
  // thread, and holds them while the archive cannot be reached, from the start on.
  std::unique_ptr<bt::ArchiveSink> archive;
  std::unique_ptr<ArchiveCapture> capture;
  if (options.archive) {
    archive = MakeArchiveSink(options, true);
    capture = std::make_unique<ArchiveCapture>(*archive, bt::BeaconSource::Live);
    sink.frameLog = [&capture, &store](std::string_view line) { capture->OnLogLine(line, store); };
  }
#endif
  bt::LiveKissSession session(sink, options.record.value_or(""));
  bool recordingReported = false;
  const auto reportRecording = [&] {
    if (recordingReported || session.RecordingError() == 0) return;
    recordingReported = true;
    PrintError("cannot record to " + session.RecordPath() + ": " + bt::RecordingErrorText(session.RecordingError()) +
               "; reception goes on without the recording");
  };
  session.OpenRecording();
  reportRecording();

  // The frames to post are taken from the bytes by a framer of their own, so that the
  // session's hot path stays as it is when nothing is posted.
  const std::unique_ptr<bt::SidsForwarder> forwarder = StartForwarding(options);
  bt::KissFramer sidsFramer;
  bt::SidsLiveFrames sidsFrames;
  std::optional<SidsPoster> poster;
  if (forwarder) poster.emplace(*forwarder);
  const bt::KissFrameHandler postFrame = [&](const bt::KissFrame& frame) {
    const std::optional<bt::SidsFrame> beacon = sidsFrames.OnFrame(frame, bt::UtcNowMs());
    if (beacon) poster->Post(*beacon);
  };

  // The signal pipe is watched during the connect too: a signal then ends the program as
  // it does while reading, with the (empty) output written.
  const bt::TcpConnection connection =
      bt::ConnectTcp(options.kissTcp->host, std::to_string(options.kissTcp->port), kConnectLimit, stopReadEnd);
  if (connection.cancelled) {
    session.Close();
    reportRecording();
    if (forwarder) FinishForwarding(*forwarder);
    return WriteOutput(options, limits, store, false);
  }
  if (connection.fd < 0) {
    PrintError("cannot connect to " + server + ": " + connection.error);
    if (forwarder) FinishForwarding(*forwarder);
    return kExitFailure;
  }
  session.ConnectionStarted();
  sidsFrames.ConnectionStarted();

  const bool listLive = options.mode == OutputMode::Records && !options.output;
  std::int64_t listed = 0;  // records listed so far, of all that arrived
  std::string ending;  // why reading ended, when the server did not simply close
  std::vector<std::uint8_t> buffer(64 * 1024);
  pollfd waits[2] = {{connection.fd, POLLIN, 0}, {stopReadEnd, POLLIN, 0}};
  for (;;) {
    int wait = -1;
    const int ready = ::poll(waits, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ending = std::string("cannot wait for the server: ") + std::strerror(errno);
      break;
    }
    if (waits[1].revents != 0) break;  // SIGINT or SIGTERM
    if (waits[0].revents == 0) continue;
    const ssize_t n = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ending = "connection to " + server + " lost: " + std::strerror(errno);
      break;
    }
    if (n == 0) break;  // the server closed the connection
    session.Feed(store, std::span(buffer.data(), static_cast<std::size_t>(n)));
    reportRecording();
    if (forwarder) bt::FeedKissFrames(sidsFramer, std::span(buffer.data(), static_cast<std::size_t>(n)), postFrame);
#ifdef BT_HAVE_ARCHIVE
    if (capture) capture->Resolve(store);
#endif
    const std::int64_t arrived = store.Count() + store.RolledOff();
    if (listLive && listed < arrived) {
      // Those that came and left within one read are not listed; they were never kept.
      listed = std::max(listed, arrived - store.Count());
      const int first = static_cast<int>(listed - (arrived - store.Count())) + 1;
      RecordLines lines(store, first, store.Count(), options.decimalSeparator, listed + 1);
      listed = arrived;
      const std::string error = WriteStandardOutput([&lines](std::string& piece) { return lines(piece); });
      if (!error.empty()) {
        PrintError("cannot write to standard output: " + error);
        bt::CloseTcp(connection.fd);
        return kExitFailure;
      }
    }
  }
  session.ConnectionEnded();
  bt::CloseTcp(connection.fd);
  session.Close();
  reportRecording();
#ifdef BT_HAVE_ARCHIVE
  bool archived = true;
  if (capture) {
    capture->Resolve(store);
    archived = TellArchiveCounts(archive->Finish(std::chrono::steady_clock::now() + kArchiveGrace));
  }
#endif
  if (!ending.empty()) PrintError(ending);
  if (session.IncompleteFrames() > 0) {
    PrintError("a frame cut off by the end of the connection was neither decoded nor recorded");
  }
  if (forwarder) FinishForwarding(*forwarder);
  const int status = WriteOutput(options, limits, store, listLive);
#ifdef BT_HAVE_ARCHIVE
  if (!archived) return kExitFailure;
#endif
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  Options options;
  std::optional<UsageError> error = ParseArguments(args, options);
  if (!error && options.kissTcp && !options.help && !options.version) error = CheckLiveFiles(options);
  if (error) {
    PrintError(error->text);
    std::fprintf(stderr, "Try 'beacon-decode --help' for more information.\n");
    return kExitUsage;
  }
  if (options.help) {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  if (options.version) {
    std::printf("%.*s %.*s\n", static_cast<int>(kProgram.size()), kProgram.data(),
                static_cast<int>(bt::kVersion.size()), bt::kVersion.data());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  if (bt::app::OrbitRunRequested(options.orbit)) {
    return bt::app::RunOrbitCommand(options.orbit, options.output, PrintError, bt::FindSettingsFile(LimitsFolders()));
  }
  bt::Limits limits;
  // Only the outputs that judge records read limits, so the others and what they tell
  // stay as they were.
  const bool judges =
      options.mode == OutputMode::Table || options.mode == OutputMode::Check || options.mode == OutputMode::Passes;
  if (judges && !LoadLimits(options, limits)) {
    return kExitFailure;
  }
  return options.kissTcp ? RunLive(options, limits) : Run(options, limits);
}
