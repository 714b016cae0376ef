// conf.ini files that are damaged, binary, huge or not files at all: start-up must go on
// with the defaults wherever the file says nothing usable.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/config_lines.h"
#include "core/settings.h"
#include "test_robustness_support.h"

namespace bt {
namespace {

using testing::TempDir;
using testing::WriteBytes;

constexpr std::size_t kMiB = 1024 * 1024;

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() >> 24);
  return bytes;
}

struct Case {
  const char* what;
  std::string text;
  std::optional<std::string> imageFolder;
  std::optional<bool> snapshotButtonVisible;
};

std::vector<Case> BadTexts() {
  const std::string binary = RandomBytes(64 * 1024, 7);
  // Guard the premise: noise that happened to spell a key would prove nothing.
  std::string upper = binary;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upper.find("IMAGE_PATH"), std::string::npos);
  EXPECT_EQ(upper.find("SCREENSHOT"), std::string::npos);
  return {
      {"binary noise", binary, std::nullopt, std::nullopt},
      {"a 1 MB line without \"=\"", std::string(kMiB, 'A'), std::nullopt, std::nullopt},
      {"a 1 MB folder", "IMAGE_PATH=" + std::string(kMiB, 'd') + "\r\n", std::string(kMiB, 'd'), std::nullopt},
      {"YES and 1 MB of spaces", "SCREENSHOT = YES" + std::string(kMiB, ' '), std::nullopt, true},
      {"no line end at all", "screenshot=no", std::nullopt, false},
      {"line feeds alone end lines", "SCREENSHOT=YES\nIMAGE_PATH=/pics/\n", std::string("/pics/"), true},
      {"only line ends", "\r\r\n\r\n\r", std::nullopt, std::nullopt},
      {"only NUL bytes", std::string(1000, '\0'), std::nullopt, std::nullopt},
      {"NUL inside the key", std::string("SCREEN\0SHOT=YES\r\n", 17), std::nullopt, std::nullopt},
      {"NUL after the value", std::string("SCREENSHOT=YES\0\r\n", 17), std::nullopt, false},
      {"NUL line, then a good line", std::string("\0=x\r\nSCREENSHOT=YES\r\n", 21), std::nullopt, true},
      {"\"=\" alone", "=\r\n==\r\n", std::nullopt, std::nullopt},
      {"bytes that upper-case to nothing useful", "\xE9mage_path=x\r\n\xFFSCREENSHOT=YES\r\n", std::nullopt,
       std::nullopt},
  };
}

TEST(RobustSettings, BadTextsGiveTheDefaultsWhereTheySayNothingUsable) {
  for (const Case& c : BadTexts()) {
    SCOPED_TRACE(c.what);
    const Settings settings = ParseSettings(c.text);
    EXPECT_EQ(settings.imageFolder, c.imageFolder);
    EXPECT_EQ(settings.snapshotButtonVisible, c.snapshotButtonVisible);
  }
}

// The file is read byte for byte: NULs, Ctrl-Z and lone CRs reach the parser unchanged;
// a file past the bound is refused whole.
TEST(RobustSettings, FilesReadAsTheirTextsParse) {
  TempDir dir;
  for (const Case& c : BadTexts()) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("conf.ini");
    WriteBytes(path, c.text);
    const Settings settings = ReadSettingsFile(path);
    if (c.text.size() > kMostConfigBytes) {
      EXPECT_FALSE(settings.refused.empty());
      EXPECT_EQ(settings.imageFolder, std::nullopt);
      EXPECT_EQ(settings.snapshotButtonVisible, std::nullopt);
      continue;
    }
    EXPECT_EQ(settings.imageFolder, c.imageFolder);
    EXPECT_EQ(settings.snapshotButtonVisible, c.snapshotButtonVisible);
  }
  const std::string path = dir.File("conf.ini");
  WriteBytes(path, "\x1A\r\nSCREENSHOT=NO\r\n");
  EXPECT_EQ(ReadSettingsFile(path).snapshotButtonVisible, false);
}

TEST(RobustSettings, FolderOrMissingFileSaysNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "conf.ini");
  for (const std::string& path : {dir.File("conf.ini"), dir.File("missing/conf.ini"), std::string()}) {
    SCOPED_TRACE(path);
    const Settings settings = ReadSettingsFile(path);
    EXPECT_FALSE(settings.imageFolder.has_value());
    EXPECT_FALSE(settings.snapshotButtonVisible.has_value());
  }
}

}  // namespace
}  // namespace bt
