// The settings file conf.ini: keys IMAGE_PATH, SCREENSHOT, KISS_SERVER, NOTIFICATIONS,
// PASS_GAP_MINUTES, and those of forwarding frames to telemetry servers: SIDS_URL,
// STATION_CALLSIGN, STATION_LATITUDE, STATION_LONGITUDE, NORAD_VALMORA5 and NORAD_TESKRN4;
// ARCHIVE, the shared archive's database; STATION_ALTITUDE, MIN_ELEVATION and TLE_FILE for
// the orbit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bt {

inline constexpr std::string_view kSettingsFileName = "conf.ini";
// The folders for conf.ini outside the program's own: this name under the user's
// configuration folder, and the system-wide one.
inline constexpr std::string_view kSettingsFolderName = "beacon-telemetry";
inline constexpr std::string_view kSystemSettingsFolder = "/etc/beacon-telemetry";

// What the file says; an empty optional where it says nothing usable.
struct Settings {
  std::optional<std::string> imageFolder;
  std::optional<bool> snapshotButtonVisible;
  // The KISS server the live connection dialog proposes, "host:port" as written.
  std::optional<std::string> kissServer;
  // Desktop notifications of live beacons turning red: off only with "NO".
  std::optional<bool> notifications;
  // The longest silence inside one pass, in minutes: a positive whole number; any other
  // value says nothing.
  std::optional<int> passGapMinutes;
  // The telemetry servers each received frame is posted to: SIDS_URL holds one URL or
  // several separated by spaces; like every key, a later line replaces an earlier one.
  std::vector<std::string> sidsUrls;
  // The station the frames are posted as; its position in degrees, north and east
  // positive (latitude -90..90, longitude -180..180; another value says nothing).
  std::optional<std::string> stationCallsign;
  std::optional<double> stationLatitude;
  std::optional<double> stationLongitude;
  // The station's height above the WGS-84 ellipsoid in metres (-1000..10000), and the
  // elevation in degrees (0..90) a satellite must rise above to count as a pass; both for
  // the orbit context and pass prediction.
  std::optional<double> stationAltitude;
  std::optional<double> minElevation;
  // The orbital elements (a TLE file) read at start-up, as written.
  std::optional<std::string> tleFile;
  // The satellites' NORAD catalogue numbers: positive whole numbers.
  std::optional<int> noradValmora5;
  std::optional<int> noradTeskrn4;
  // The shared archive's database as libpq reads it (a URL or key=value text), as
  // written; an empty value names none.
  std::optional<std::string> archive;
  // Why the file was not read at all (too long); empty when it was read or is missing.
  std::string refused;
};

// Lines end at CR, LF or CR LF; empty lines and lines that
// start with "#" are comments; the key is the text before the first "=", case-insensitive;
// only spaces are trimmed; later lines win. The IMAGE_PATH value keeps its case, since
// paths on our file systems are case-sensitive.
Settings ParseSettings(std::string_view text);

// PASS_GAP_MINUTES's value: a whole number of minutes, 1 to a week's; none otherwise.
std::optional<int> ParsePassGapMinutes(std::string_view text);

// Reads and parses the file; a missing or unreadable file says nothing.
Settings ReadSettingsFile(const std::string& path);

// The bytes of a small setting file; empty when it is missing or cannot be read (a read
// error ends the text as its end would). A file longer than kMostConfigBytes is not read:
// its text is empty and refused says why.
struct ConfigText {
  std::string text;
  std::string refused;
};
ConfigText ReadConfigText(const std::string& path);

// The folders searched for the program's setting files (conf.ini, limits.ini), in order:
// programFolder (where the program file lies), the user's configuration folder
// ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config) with kSettingsFolderName,
// and kSystemSettingsFolder. The one search both programs use; the user's folder is left
// out when neither variable tells it.
std::vector<std::string> ConfigFolders(const std::string& programFolder);
// The folder of the running program's file, links followed; empty when it cannot be told.
std::string ProgramFolder();

// The path of conf.ini in the first of folders that has one, or none. A conf.ini that is
// itself a folder does not count; an empty folder name is skipped.
std::optional<std::string> FindSettingsFile(const std::vector<std::string>& folders);
// The same search for another of the program's setting files (limits.ini).
std::optional<std::string> FindConfigFile(const std::vector<std::string>& folders, std::string_view fileName);

}  // namespace bt
