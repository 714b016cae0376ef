/*
 * Reads conf.ini and turns its lines into a Settings value. ConfigFolders gives the search order,
 * FindConfigFile picks the first folder holding the file, ReadConfigText loads its bytes up to
 * kMostConfigBytes, and ParseSettings hands each line to ApplyLine. Each recognised key overwrites
 * its field, so a later line replaces an earlier one. A value that fails its parser leaves the
 * field empty: "STATION_LATITUDE=45" followed by "STATION_LATITUDE=91" ends with no latitude.
 */
#include "core/settings.h"

#include <cstdlib>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/config_lines.h"

namespace bt {
namespace {

// Upper case in ISO-8859-1, one byte a character.
char UpperLatin1(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Lower-case Latin-1 letters 0xE0..0xFE map to 0xC0..0xDE. 0xF7, the division sign, is not a
  // letter and is skipped, and 0xFF stays as it is.
  if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) return static_cast<char>(u - 0x20);
  return c;
}

std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // Once a non-space exists, find_last_not_of cannot return npos. For "  ab " first is 2 and last
  // is 3, which gives "ab".
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A decimal number of degrees within -limit..limit, '.' before the fraction.
std::optional<double> ParseDegrees(std::string_view text, double limit) {
  double degrees = 0.0;
  const char* end = text.data() + text.size();
  const char* begin = text.data();
  // Only one '+' is stripped. The begin == end check then refuses both empty text and a lone "+".
  if (!text.empty() && text.front() == '+') ++begin;  // from_chars takes no '+'
  const auto [ptr, error] = std::from_chars(begin, end, degrees, std::chars_format::fixed);
  // Fixed format reads no exponent, so "1e2" stops at "e" and ptr != end refuses it. The negated
  // range test also refuses NaN.
  if (begin == end || error != std::errc() || ptr != end || !(degrees >= -limit && degrees <= limit)) return std::nullopt;
  return degrees;
}

std::optional<double> ParseNumberWithin(std::string_view text, double low, double high) {
  double number = 0.0;
  const char* end = text.data() + text.size();
  const char* begin = text.data();
  if (!text.empty() && text.front() == '+') ++begin;
  const auto [ptr, error] = std::from_chars(begin, end, number, std::chars_format::fixed);
  if (begin == end || error != std::errc() || ptr != end || !(number >= low && number <= high)) return std::nullopt;
  return number;
}

std::optional<int> ParseNoradNumber(std::string_view text) {
  int number = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, number);
  // The int form of from_chars takes no '+', so "+5" is refused. Overflow returns
  // result_out_of_range, and zero or negative numbers are refused.
  if (text.empty() || error != std::errc() || ptr != end || number < 1) return std::nullopt;
  return number;
}

void ApplyLine(Settings& settings, std::string_view line) {
  // Only a '#' in the very first column marks a comment. A line without '=' is ignored.
  if (line.empty() || line.front() == '#') return;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  // The key is trimmed and upper-cased while the value keeps its case, so " Screenshot = yes"
  // compares "SCREENSHOT" and "yes".
  std::string key(TrimSpaces(line.substr(0, equals)));
  for (char& c : key) c = UpperLatin1(c);
  const std::string_view value = TrimSpaces(line.substr(equals + 1));
  if (key == "IMAGE_PATH") {
    settings.imageFolder = std::string(value);
  } else if (key == "SCREENSHOT") {
    std::string upper(value);
    for (char& c : upper) c = UpperLatin1(c);
    // The value is compared without case. Any value but "yes" sets false rather than leaving the
    // field empty.
    settings.snapshotButtonVisible = upper == "YES";
  } else if (key == "KISS_SERVER") {
    settings.kissServer = std::string(value);
  } else if (key == "NOTIFICATIONS") {
    std::string upper(value);
    for (char& c : upper) c = UpperLatin1(c);
    // Anything but "NO", an empty value included, turns notifications on.
    settings.notifications = upper != "NO";
  } else if (key == "PASS_GAP_MINUTES") {
    settings.passGapMinutes = ParsePassGapMinutes(value);
  } else if (key == "SIDS_URL") {
    settings.sidsUrls.clear();
    // Runs of spaces separate URLs: "a  b" yields "a" and "b". The min() turns a missing space
    // into the end of the value, and an empty value leaves the list empty.
    for (std::size_t begin = value.find_first_not_of(' '); begin != std::string_view::npos;) {
      const std::size_t end = std::min(value.find(' ', begin), value.size());
      settings.sidsUrls.emplace_back(value.substr(begin, end - begin));
      begin = value.find_first_not_of(' ', end);
    }
  } else if (key == "STATION_CALLSIGN") {
    // An empty value clears a callsign set by an earlier line.
    settings.stationCallsign = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else if (key == "STATION_LATITUDE") {
    settings.stationLatitude = ParseDegrees(value, 90.0);
  } else if (key == "STATION_LONGITUDE") {
    settings.stationLongitude = ParseDegrees(value, 180.0);
  } else if (key == "STATION_ALTITUDE") {
    settings.stationAltitude = ParseNumberWithin(value, -1000.0, 10000.0);
  } else if (key == "MIN_ELEVATION") {
    settings.minElevation = ParseNumberWithin(value, 0.0, 90.0);
  } else if (key == "TLE_FILE") {
    settings.tleFile = value.empty() ? std::nullopt : std::optional<std::string>(value);
  } else if (key == "NORAD_VALMORA5") {
    settings.noradValmora5 = ParseNoradNumber(value);
  } else if (key == "NORAD_TESKRN4") {
    settings.noradTeskrn4 = ParseNoradNumber(value);
  } else if (key == "ARCHIVE") {
    settings.archive = value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
}

}  // namespace

Settings ParseSettings(std::string_view text) {
  Settings settings;
  // The line number ForEachConfigLine passes is not used here.
  ForEachConfigLine(text, [&settings](int, std::string_view line) { ApplyLine(settings, line); });
  return settings;
}

// The cap keeps the gap in seconds well inside an int.
std::optional<int> ParsePassGapMinutes(std::string_view text) {
  // 10080 minutes, which is 604800 seconds.
  constexpr int kMostMinutes = 7 * 24 * 60;
  int minutes = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, minutes);
  if (text.empty() || error != std::errc() || ptr != end || minutes < 1 || minutes > kMostMinutes) return std::nullopt;
  return minutes;
}

Settings ReadSettingsFile(const std::string& path) {
  ConfigText file = ReadConfigText(path);
  Settings settings = ParseSettings(file.text);
  // A refused file parses as empty text, so every field is empty and only refused says why.
  settings.refused = std::move(file.refused);
  return settings;
}

ConfigText ReadConfigText(const std::string& path) {
  ConfigText result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // A missing file gives empty text and an empty refused, the same result as an empty file.
  if (file == nullptr) return result;
  // A read error (a folder named conf.ini, a failing disk) ends the text as its end would;
  // a stream iterator would throw here instead and stop the start-up.
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    result.text.append(chunk, n);
    // The size is checked after appending, so up to one chunk beyond the limit is held before the
    // text is dropped. shrink_to_fit then releases that memory.
    if (result.text.size() > kMostConfigBytes) {
      result.text.clear();
      result.text.shrink_to_fit();
      // Integer division rounds the limit down to whole megabytes.
      result.refused = "longer than " + std::to_string(kMostConfigBytes / (1024 * 1024)) + " MB: not read";
      break;
    }
  }
  std::fclose(file);
  return result;
}

std::vector<std::string> ConfigFolders(const std::string& programFolder) {
  std::vector<std::string> folders;
  if (!programFolder.empty()) folders.push_back(programFolder);
  // XDG_CONFIG_HOME counts only as an absolute path; without it the user's folder is ~/.config.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string user;
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME. An empty HOME leaves the user folder
  // out.
  if (xdg != nullptr && xdg[0] == '/') {
    user = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    user = std::string(home) + "/.config";
  }
  if (!user.empty()) folders.push_back(user + "/" + std::string(kSettingsFolderName));
  // The system folder is always searched last.
  folders.emplace_back(kSystemSettingsFolder);
  return folders;
}

std::string ProgramFolder() {
  std::error_code error;
  // /proc/self/exe is the Linux link to the running executable. Where it cannot be read the result
  // is empty, and ConfigFolders then leaves the folder out.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().string();
}

std::optional<std::string> FindSettingsFile(const std::vector<std::string>& folders) {
  return FindConfigFile(folders, kSettingsFileName);
}

std::optional<std::string> FindConfigFile(const std::vector<std::string>& folders, std::string_view fileName) {
  for (const std::string& folder : folders) {
    // Skipping empty names here lets path.back() below rely on a non-empty string.
    if (folder.empty()) continue;
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += fileName;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // status follows links, so a dangling link counts as missing. Any error, such as denied
    // access, moves on to the next folder.
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return path;
  }
  return std::nullopt;
}

}  // namespace bt
