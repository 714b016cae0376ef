/*
 * Turns beacon-decode's arguments into an Options value, enforces the rules between options, and
 * holds the help text and the error printing that main uses. ParseArguments walks the arguments
 * once, in the GNU manner, and stops at the first usage error; SetMode and SetKind reject
 * conflicting choices as they appear. The checks that need every option at once run after the
 * loop. CheckLiveFiles runs separately, after parsing and only when following a server, because it
 * looks at the file system. Each message that can echo an argument or a file name passes through
 * ForTerminal before it reaches standard error.
 */
#include "app/decode_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/passes.h"
#include "core/settings.h"
#include "export/sids_setup.h"
#include "export/writers.h"

namespace decode {

// Printed unchanged by main for -h or --help; its archive paragraph depends on BT_HAVE_ARCHIVE, so
// the text matches the checks that ParseArguments compiles in.
const std::string_view kHelp =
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
    "                         beacon of the station's own logs (--kiss, --text) is\n"
    "                         posted with its reception time; a download's beacons\n"
    "                         were heard by other stations and are not posted as this\n"
    "                         station's (how many is reported)\n"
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
    "Output (the CSV table of all records unless --tlm, --records, --passes, --table,\n"
    "--check or --events is given):\n"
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
    "                         is, for scripts and cron jobs. Without limits only the\n"
    "                         mode is checked, and standard error says so\n"
    "  --events               the limit events, as the window's Limit Events window lists\n"
    "                         them: each change of a channel or the mode into or out of\n"
    "                         yellow or red, one CSV line (RFC 4180, '.' in numbers) an\n"
    "                         event: record number, reception time (ISO 8601 UTC),\n"
    "                         satellite, channel (\"mode\" for the mode), value, the\n"
    "                         limit crossed and the new state (yellow, red or within)\n"
    "  --limits FILE          the limits of --table, --check, --events and --passes\n"
    "                         from FILE, instead of the first limits.ini found in the\n"
    "                         program's folder, $XDG_CONFIG_HOME/beacon-telemetry (by\n"
    "                         default ~/.config/beacon-telemetry) and\n"
    "                         /etc/beacon-telemetry; a bad line is skipped and told on\n"
    "                         standard error\n"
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

// Messages name files and repeat arguments, which may hold anything: they reach the
// terminal through ForTerminal.
void PrintError(std::string_view text) {
  // Arguments and file names quoted in the text may hold control bytes or broken UTF-8, so the
  // whole message is cleaned before it is printed.
  const std::string shown = ForTerminal(text);
  // A string_view need not end in a null byte, so each piece is printed with an explicit length
  // through %.*s, which takes an int.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kProgram.size()), kProgram.data(),
               static_cast<int>(shown.size()), shown.data());
}

namespace {

// Accepts only a text that from_chars reads to its very end: "12x" and " 12" fail, and so does a
// value too large for int64 (result_out_of_range). Zero and negative numbers pass here, so whether
// record N exists is decided elsewhere. On failure, from_chars leaves number as it was.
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
  // A separator is exactly one byte; an empty value and "::" are both refused.
  if (text.size() != 1) return false;
  const char c = text.front();
  // Refuses space, control characters and DEL. A byte of 0x80 or above is refused whether char is
  // signed (the value is negative, so <= ' ') or unsigned (> '~').
  if (c <= ' ' || c > '~') return false;
  // Example: "," and "." pass these tests, while "e" and "7" stop here.
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
  // The last test leaves out signs, the CSV field separator and both quote characters.
  return std::string_view("+-;\"'").find(c) == std::string_view::npos;
}

// Shared by the error message built in ParseArguments, which appends the refused value.
constexpr std::string_view kSeparatorRule =
    "--decimal-separator needs one printable character other than a letter, a digit, '+', '-', ';' or a quote";

// A text as error messages show it: control characters, C1 controls included, and
// bytes that are no UTF-8 become '?', so a name cannot take the terminal over.
}  // namespace

// Copies the text, replacing each unsafe unit with one '?', so the result is never longer than the
// input.
std::string ForTerminal(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // ASCII: the C0 controls (below 0x20) and DEL become '?'; every other ASCII byte is kept as it
    // is.
    if (lead < 0x80) {
      out += lead < 0x20 || lead == 0x7F ? '?' : static_cast<char>(lead);
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence: C2..DF two bytes, E0..EF three, F0..F4 four.
    // A stray continuation byte or an overlong lead (80..C1) gets 0, which marks it invalid.
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text is invalid rather than read past the end.
    bool valid = length != 0 && i + length <= name.size();
    // Every following byte has to be a continuation byte of the form 10xxxxxx.
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {  // no overlong form, no surrogate
      const auto second = static_cast<unsigned char>(name[i + 1]);
      // After E0 a second byte below A0 is an overlong form; after ED a second byte of A0 or above
      // encodes a surrogate (U+D800..U+DFFF).
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(name[i + 1]);
      // After F0 a second byte below 90 is overlong; after F4 one of 90 or above lies beyond
      // U+10FFFF.
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
    const bool c1 = valid && length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    // An invalid sequence advances one byte only, so the following byte is examined on its own:
    // "\xC3(" gives "?(". A valid C1 control skips both of its bytes and gives a single '?'.
    if (!valid || c1) {
      out += '?';
      i += valid ? length : 1;
      continue;
    }
    // A well-formed, non-control sequence is copied byte for byte.
    out.append(name.substr(i, length));
    i += length;
  }
  return out;
}

namespace {

// Maps a mode to the option that selects it, for use in messages. Csv is the default and has no
// option, so it maps to an empty text.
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
    case OutputMode::Events:
      return "--events";
    case OutputMode::Csv:
      break;
  }
  return {};
}

// Naming the same mode twice is allowed; a second, different mode is an error. Csv never reaches
// the message, because options.mode is not Csv there and the requested mode never is.
std::optional<UsageError> SetMode(Options& options, OutputMode mode) {
  if (options.mode != OutputMode::Csv && options.mode != mode) {
    // Ordering the pair by the enum makes the message independent of argument order: "--table
    // --records" and "--records --table" both give "--records and --table cannot be used
    // together".
    const OutputMode first = std::min(options.mode, mode);
    const OutputMode second = std::max(options.mode, mode);
    return UsageError{std::string(ModeOption(first)) + " and " + std::string(ModeOption(second)) +
                      " cannot be used together"};
  }
  options.mode = mode;
  return std::nullopt;
}

// Behaves like SetMode for the way the logs are read: repeating the same kind is accepted, and a
// different one is refused.
std::optional<UsageError> SetKind(Options& options, bt::LogKind kind) {
  if (options.kind && *options.kind != kind) {
    return UsageError{"--kiss, --text and --satnogs cannot be used together"};
  }
  options.kind = kind;
  return std::nullopt;
}

}  // namespace

// Reads the options in the GNU manner: options and files may be mixed, a long option's
// value may follow "=" or stand in the next argument.
std::optional<UsageError> ParseArguments(const std::vector<std::string_view>& args, Options& options) {
  // Set by "--": every argument after it is a file, even one that begins with '-'.
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" is shorter than two characters and so counts as a file name, not an option.
    if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }

    // Splits off an attached value. "--output=a.csv" gives "--output" and "a.csv"; "-oa.csv" gives
    // "-o" and "a.csv". Any other short option is kept whole, so "-hx" ends up as an unknown
    // option.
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

    // Options outside this list may not carry "=VALUE": "--kiss=1" is an error, not a silent drop.
    const bool takesValue = name == "-o" || name == "--output" || name == "--tlm" || name == "--decimal-separator" ||
                            name == "--kiss-tcp" || name == "--record" || name == "--pass-gap" ||
                            name == "--limits" || name == "--sids" || name == "--archive" || name == "--station" ||
                            bt::app::IsOrbitOption(name);
    std::string_view value;
    if (takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        // The next argument is taken as the value whatever it looks like, so "-o --kiss" writes
        // the output to a file named "--kiss".
        value = args[++i];
      } else {
        return UsageError{"option " + std::string(name) + " needs a value"};
      }
    } else if (inlineValue) {
      return UsageError{"option " + std::string(name) + " takes no value"};
    }

    // Returning at once leaves later arguments unread. Errors in earlier arguments have already
    // ended parsing before this point.
    if (name == "-h" || name == "--help") {
      options.help = true;
      return std::nullopt;  // nothing after it matters
    }
    if (name == "--version") {
      options.version = true;
      return std::nullopt;
    }
    std::optional<UsageError> error;
    // Each branch records at most one error; the check after the chain stops parsing at the first
    // one.
    if (name == "--kiss") {
      error = SetKind(options, bt::LogKind::Kiss);
    } else if (name == "--text") {
      error = SetKind(options, bt::LogKind::Text);
    } else if (name == "--satnogs") {
      error = SetKind(options, bt::LogKind::Satnogs);
    } else if (name == "--kiss-tcp") {
      // The HostPort carries its own reason for refusing the value, which is quoted after the
      // rejected text.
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
        // --sids accumulates its URLs in the order given, whereas single-valued options such as
        // --output or --limits keep only the last value given.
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
      // The orbit options are handed on whole; any problem text returned becomes the usage error
      // as it stands.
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
    } else if (name == "--events") {
      error = SetMode(options, OutputMode::Events);
    } else if (name == "--limits") {
      if (value.empty()) {
        error = UsageError{"the limits file name is empty"};
      } else {
        options.limits = std::string(value);
      }
    } else if (name == "--pass-gap") {
      // The parsed value is stored even when it is empty; the empty result is what signals a bad
      // value.
      options.passGapMinutes = bt::ParsePassGapMinutes(value);
      if (!options.passGapMinutes) {
        error = UsageError{"--pass-gap needs a whole number of minutes from 1 to 10080, not \"" + std::string(value) + "\""};
      }
    } else if (name == "--tlm") {
      // The mode is set before the number is read, so "--table --tlm x" reports the conflict of
      // modes rather than the bad number.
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
        // Given is tracked apart from the character, because an explicit "--decimal-separator ."
        // still has to be refused for the modes checked after the loop.
        options.decimalSeparator = value.front();
        options.decimalSeparatorGiven = true;
      } else {
        error = UsageError{std::string(kSeparatorRule) + ", not \"" + std::string(value) + "\""};
      }
    } else {
      error = UsageError{"unknown option " + std::string(name)};
    }
    // Parsing stops at the first error, so the options after it are never examined.
    if (error) return error;
  }

  // A run of --ephemeris or --predict skips the log-reading rules below; CheckOrbitRun decides
  // alone whether log options given with it are allowed.
  if (bt::app::OrbitRunRequested(options.orbit)) {
    const bool logsGiven = options.kind || !options.files.empty() || options.kissTcp || options.archive;
    if (std::optional<std::string> problem = bt::app::CheckOrbitRun(options.orbit, logsGiven)) return UsageError{*problem};
    return std::nullopt;
  }
  // These rules run after the loop, so they hold whatever the argument order: "--pass-gap 5
  // --passes" is accepted.
  if (options.passGapMinutes && options.mode != OutputMode::Passes) return UsageError{"--pass-gap goes with --passes"};
  // These three modes judge records against limits and always write '.' in numbers. --passes reads
  // limits too, but it is not part of this group.
  const bool judged =
      options.mode == OutputMode::Table || options.mode == OutputMode::Check || options.mode == OutputMode::Events;
  // Example: "--limits l.ini --records" is refused, while "--limits l.ini --passes" is accepted.
  if (options.limits && !judged && options.mode != OutputMode::Passes) {
    return UsageError{"--limits gives the limits of --table, --check, --events and --passes"};
  }
  // Their numbers are always written with '.', for the scripts and programs that read them.
  if (options.decimalSeparatorGiven && judged) {
    return UsageError{std::string(ModeOption(options.mode)) + " writes '.' in numbers, whatever --decimal-separator says"};
  }

#ifndef BT_HAVE_ARCHIVE
  // In a build without the archive, both options are usage errors even when they are given
  // together.
  if (options.archive || options.station) {
    return UsageError{std::string(options.archive ? "--archive" : "--station") +
                      " is not in this build: this beacon-decode was built without the archive"};
  }
#endif
  // --archive and --station must be given together; either one alone is refused.
  if (options.archive && !options.station) return UsageError{"--archive needs --station NAME: the station that received the frames"};
  if (options.station && !options.archive) return UsageError{"--station names the receiving station for --archive"};

  // A live run accepts --record and forbids a log kind and files; it returns before the file-mode
  // checks below.
  if (options.kissTcp) {
    if (options.kind) return UsageError{"--kiss-tcp reads from a server, not with --kiss, --text or --satnogs"};
    if (!options.files.empty()) return UsageError{"--kiss-tcp reads from a server, not from FILEs"};
    return std::nullopt;
  }
  // From here on the logs come from files, which need a kind and at least one file name and leave
  // --record meaningless.
  if (options.record) return UsageError{"--record records what --kiss-tcp receives"};
  if (!options.kind) return UsageError{"say how to read the logs: --kiss, --text, --satnogs or --kiss-tcp"};
  if (options.files.empty()) return UsageError{"no log file given"};
  return std::nullopt;
}

namespace {

// Whether two names reach one file: the same file by device and inode, or, where it does
// not exist yet, the same path once "." and ".." and links of the folders are resolved.
bool SamePath(const std::string& a, const std::string& b) {
  // Two names of one existing file match by identity, which covers hard links as well as different
  // spellings of the same path.
  if (bt::IsSameFile(a, b)) return true;
  std::error_code error;
  // Non-throwing overloads: both steps report failure through the shared error rather than
  // throwing an exception.
  const auto resolved = [&error](const std::string& name) {
    // weakly_canonical resolves the part of the path that exists and normalises the rest. For
    // example, "logs/../rec.kiss" and "rec.kiss" match even before either file exists.
    return std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
  };
  const std::filesystem::path first = resolved(a);
  // If a name cannot be resolved, the two names are treated as different and no usage error
  // follows.
  if (error) return false;
  const std::filesystem::path second = resolved(b);
  return !error && first == second;
}

}  // namespace

// The recording is an input too: writing the output over it would replace every frame
// received, and what was recorded before, by the output.
std::optional<UsageError> CheckLiveFiles(const Options& options) {
  // Applies only when both an output file and a recording are named; main calls this only for
  // --kiss-tcp, after parsing has succeeded.
  if (options.output && options.record && SamePath(*options.output, *options.record)) {
    return UsageError{"the output " + *options.output + " is the recording " + *options.record +
                      ": it would be replaced by the output"};
  }
  return std::nullopt;
}

}  // namespace decode
