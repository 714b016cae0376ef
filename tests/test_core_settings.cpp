/*
 * Checks how conf.ini text becomes Settings: line ends, comments, keys, trimming and value rules.
 * It then covers reading files from disk with a size bound and a byte-order mark, finding the
 * first folder that holds conf.ini, and the orbit keys. File tests make a fresh folder under the
 * system temporary directory, named by the steady clock so runs do not collide, and remove it at
 * the end. Show prints Settings as one string, so each case compares a single line.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bt {
namespace {

std::string Show(const std::optional<std::string>& value) {
  // "(none)" marks an absent value, so it differs from an empty string, which prints as two
  // quotes.
  if (!value) return "(none)";
  std::string out = "\"";
  for (char c : *value) {
    // CR, LF and tab are escaped so that a value which kept a line end or a tab shows it in the
    // failure message.
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Show(const std::optional<bool>& value) {
  if (!value) return "(none)";
  return *value ? "visible" : "hidden";
}

// The KISS server only where a case sets it, so the cases without it read as before.
std::string Show(const Settings& s) {
  return "image=" + Show(s.imageFolder) + " button=" + Show(s.snapshotButtonVisible) +
         (s.kissServer ? " kiss=" + Show(s.kissServer) : "");
}

TEST(ParseSettings, Lines) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view expected;
  };
  // Line ends are CR, LF or CR LF, and LF followed by CR counts as two. A comment needs # as the
  // very first character. Keys and the value YES ignore case, only spaces are trimmed, and a tab
  // before a key makes the key unknown. Any value but YES, even an empty one, hides the button,
  // and an IMAGE_PATH of only spaces gives an empty path rather than none.
  const Case cases[] = {
      {"empty file", "", "image=(none) button=(none)"},
      {"CR LF", "IMAGE_PATH=/srv/shots/\r\nSCREENSHOT=YES\r\n", "image=\"/srv/shots/\" button=visible"},
      {"CR alone", "IMAGE_PATH=/a/\rSCREENSHOT=NO\r", "image=\"/a/\" button=hidden"},
      {"mixed, no final break", "SCREENSHOT=NO\r\nIMAGE_PATH=/a/\rSCREENSHOT=yes",
       "image=\"/a/\" button=visible"},
      {"LF alone", "IMAGE_PATH=/a/\nSCREENSHOT=NO\n", "image=\"/a/\" button=hidden"},
      {"LF, no key swallows the next", "IMAGE_PATH=/a/\nKISS_SERVER=h:1\nSCREENSHOT=YES",
       "image=\"/a/\" button=visible kiss=\"h:1\""},
      {"LF, CR and CR LF mixed", "SCREENSHOT=YES\nIMAGE_PATH=/a/\r\nSCREENSHOT=NO\rIMAGE_PATH=/b/\n",
       "image=\"/b/\" button=hidden"},
      {"LF CR is two line ends", "IMAGE_PATH=/a/\n\rSCREENSHOT=NO\n\r", "image=\"/a/\" button=hidden"},
      {"LF comments and empty lines", "# SCREENSHOT=YES\n\nSCREENSHOT=NO\n#IMAGE_PATH=/x/\n",
       "image=(none) button=hidden"},
      {"comments and empty lines", "# IMAGE_PATH=/x/\r\n\r\nSCREENSHOT=NO\r\n", "image=(none) button=hidden"},
      {"blank before # is no comment", " #SCREENSHOT=NO\r\n #x=1\r\n", "image=(none) button=(none)"},
      {"only the first = separates", "IMAGE_PATH=/data/a=b/\r\n", "image=\"/data/a=b/\" button=(none)"},
      {"later line wins", "SCREENSHOT=YES\r\nIMAGE_PATH=/a/\r\nSCREENSHOT=NO\r\nIMAGE_PATH=/b/\r\n",
       "image=\"/b/\" button=hidden"},
      {"line without = ignored", "SCREENSHOT=NO\r\nSCREENSHOT\r\n", "image=(none) button=hidden"},
      {"spaces trimmed, tabs kept", "IMAGE_PATH = \t/x/ \t \r\nSCREENSHOT=\tYES\r\n",
       "image=\"\\t/x/ \\t\" button=hidden"},
      {"tab before the key", "\tSCREENSHOT=NO\r\n", "image=(none) button=(none)"},
      {"keys and yes in lower case", "screenshot = yes\r\n", "image=(none) button=visible"},
      {"path keeps its case", "image_path=/home/Op/Shots/\r\n", "image=\"/home/Op/Shots/\" button=(none)"},
      {"empty values", "SCREENSHOT=\r\nIMAGE_PATH=   \r\n", "image=\"\" button=hidden"},
      {"unknown key", "FOO=BAR\r\nSCREENSHOTS=YES\r\n", "image=(none) button=(none)"},
      {"KISS server", "kiss_server = 192.0.2.7:8100 \r\n", "image=(none) button=(none) kiss=\"192.0.2.7:8100\""},
      {"KISS server, later line wins, IPv6 kept whole", "KISS_SERVER=a:1\r\nKISS_SERVER=[::1]:8001\r\n",
       "image=(none) button=(none) kiss=\"[::1]:8001\""},
      {"KISS server empty", "KISS_SERVER=\r\nSCREENSHOT=NO\r\n", "image=(none) button=hidden kiss=\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(ParseSettings(c.text)), c.expected) << c.name;
}

TEST(ReadSettingsFile, ReadsAFileAndIgnoresAMissingOne) {
  // A unique folder per run, named by the steady clock's count.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("bt-settings-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "conf.ini";
  {
    // Binary mode keeps the CR LF bytes exactly as written.
    std::ofstream out(path, std::ios::binary);
    out << "# snapshots\r\nIMAGE_PATH=/tmp/Shots/\r\nSCREENSHOT=no\r\n";
  }
  EXPECT_EQ(Show(ReadSettingsFile(path.string())), "image=\"/tmp/Shots/\" button=hidden");
  // A missing file gives empty Settings and no refusal text.
  EXPECT_EQ(Show(ReadSettingsFile((dir / "missing.ini").string())), "image=(none) button=(none)");
  EXPECT_EQ(ReadSettingsFile(path.string()).refused, "");
  // A byte-order mark is no part of the first key.
  {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBFSCREENSHOT=no\r\n";
  }
  EXPECT_EQ(Show(ReadSettingsFile(path.string())), "image=(none) button=hidden");
  // A file past the bound is refused whole: not even its first line counts.
  {
    std::ofstream out(path, std::ios::binary);
    // Just over 1 MB in all: the first line is valid, yet the whole file is refused.
    out << "SCREENSHOT=no\r\n# " << std::string(1024 * 1024, 'x') << "\r\n";
  }
  const Settings tooLong = ReadSettingsFile(path.string());
  EXPECT_EQ(Show(tooLong), "image=(none) button=(none)");
  EXPECT_EQ(tooLong.refused, "longer than 1 MB: not read");
  // A device that never ends is refused as well, so reading stops at the bound rather than waiting
  // for end of file.
  EXPECT_EQ(ReadSettingsFile("/dev/zero").refused, "longer than 1 MB: not read");
  std::filesystem::remove_all(dir);
}

TEST(FindSettingsFile, FirstFolderWithAConfIniWins) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("bt-find-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // program: none; user: a folder named conf.ini; second user: a file; system: a file.
  for (const char* folder : {"program", "user/conf.ini", "second", "system"}) fs::create_directories(dir / folder);
  // An empty conf.ini still counts as found. Under user, conf.ini is a directory and is passed
  // over.
  std::ofstream(dir / "second" / "conf.ini") << "SCREENSHOT=NO\r\n";
  std::ofstream(dir / "system" / "conf.ini") << "";
  const std::string program = (dir / "program").string();
  const std::string user = (dir / "user").string();
  const std::string second = (dir / "second").string();
  const std::string system = (dir / "system").string();

  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::optional<std::string> expected;
  };
  // A directory named conf.ini does not count, a trailing separator is not doubled in the result,
  // and an empty folder name is skipped.
  const Case cases[] = {
      {"the first that has one", {second, system}, second + "/conf.ini"},
      {"folders without one are passed over", {program, user, system}, system + "/conf.ini"},
      {"a closing separator is kept single", {program + "/", second + "/"}, second + "/conf.ini"},
      {"an empty folder name is skipped, not taken for the root", {"", system}, system + "/conf.ini"},
      {"none", {program, user, (dir / "missing").string()}, std::nullopt},
      {"no folders", {}, std::nullopt},
  };
  // Both sides go through Show, so a mismatch prints the paths or "(none)" readably.
  for (const Case& c : cases) EXPECT_EQ(Show(FindSettingsFile(c.folders)), Show(c.expected)) << c.name;
  fs::remove_all(dir);
}

// A conf.ini written on this system has LF line ends, wherever it is found: the program's
// folder, the user's configuration folder or the system-wide one.
TEST(ReadSettingsFile, LfFilesReadInEveryFolder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("bt-lf-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::string program = (dir / "program").string();
  const std::string user = (dir / ".config" / std::string(kSettingsFolderName)).string();
  const std::string system = (dir / "etc" / std::string(kSettingsFolderName)).string();
  // Each round rebuilds the tree so that only the current folder holds conf.ini, and
  // FindSettingsFile must reach it past any folder listed before it.
  for (const std::string& folder : {program, user, system}) {
    SCOPED_TRACE(folder);
    fs::remove_all(dir);
    fs::create_directories(program);
    fs::create_directories(user);
    fs::create_directories(system);
    // LF-only line ends, written in binary so that nothing converts them.
    std::ofstream(folder + "/conf.ini", std::ios::binary)
        << "# written on Linux\nIMAGE_PATH=/srv/Shots/\nSCREENSHOT=YES\nKISS_SERVER=127.0.0.1:8001\n";
    const std::optional<std::string> path = FindSettingsFile({program, user, system});
    // ASSERT ends the round before *path is used if nothing was found.
    ASSERT_EQ(Show(path), Show(std::optional<std::string>(folder + "/conf.ini")));
    EXPECT_EQ(Show(ReadSettingsFile(*path)),
              "image=\"/srv/Shots/\" button=visible kiss=\"127.0.0.1:8001\"");
  }
  fs::remove_all(dir);
}

// The orbit's keys: the station's altitude in metres, the minimum elevation of a pass, the
// elements file; a value out of range or not a number says nothing.
TEST(Settings, OrbitKeys) {
  struct Case {
    const char* text;
    std::optional<double> altitude;
    std::optional<double> minElevation;
    std::optional<std::string> tleFile;
  };
  // Altitude 20000 and elevations 91 and -1 give no value, and 1e3 gives none either, while 250
  // and -12.5 are read. An empty TLE_FILE gives none, unlike an empty IMAGE_PATH, and a given path
  // keeps its case.
  const Case cases[] = {
      {"STATION_ALTITUDE = 250\nMIN_ELEVATION = 10.5\nTLE_FILE = Elements/Sample.TLE\n", 250.0, 10.5, "Elements/Sample.TLE"},
      {"station_altitude=-12.5\nmin_elevation=0\n", -12.5, 0.0, std::nullopt},
      {"STATION_ALTITUDE = 20000\nMIN_ELEVATION = 91\nTLE_FILE =\n", std::nullopt, std::nullopt, std::nullopt},
      {"STATION_ALTITUDE = 1e3\nMIN_ELEVATION = -1\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Settings s = ParseSettings(c.text);
    EXPECT_EQ(s.stationAltitude, c.altitude);
    EXPECT_EQ(s.minElevation, c.minElevation);
    EXPECT_EQ(s.tleFile, c.tleFile);
  }
}

}  // namespace
}  // namespace bt
