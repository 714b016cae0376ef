// conf.ini through the window's start-up: where snapshots go and whether the snapshot
// button shows.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "test_ui_fixture.h"

namespace bt::test {
namespace {

struct SettingsCase {
  const char* name;
  std::optional<std::string> conf;  // no file when empty
  std::optional<std::string> imageFolder;  // the program folder and "/" when empty
  bool buttonVisible;
};

const SettingsCase kCases[] = {
    {"no file", std::nullopt, std::nullopt, true},
    {"empty file", "", std::nullopt, true},
    {"lower case and spaces around =", "screenshot = yes\r\n", std::nullopt, true},
    {"NO hides", "SCREENSHOT=NO\r\n", std::nullopt, false},
    {"nothing after = hides", "SCREENSHOT=\r\n", std::nullopt, false},
    {"later line wins", "SCREENSHOT=YES\r\nSCREENSHOT=NO\r\n", std::nullopt, false},
    {"CR alone ends a line", "SCREENSHOT=NO\rSCREENSHOT=YES\r", std::nullopt, true},
    {"last line without line end", "SCREENSHOT=NO\r\nSCREENSHOT=YES", std::nullopt, true},
    {"line without = is ignored", "SCREENSHOT=NO\r\nSCREENSHOT\r\n", std::nullopt, false},
    {"comment", "# SCREENSHOT=NO\r\n", std::nullopt, true},
    {"space before # is no comment and matches nothing", " # SCREENSHOT=NO\r\n", std::nullopt, true},
    {"tab is not trimmed", "\tSCREENSHOT=NO\r\n", std::nullopt, true},
    {"unknown key", "SCREENSHOTS=NO\r\n", std::nullopt, true},
    {"image path", "IMAGE_PATH=/srv/pictures/\r\n", "/srv/pictures/", true},
    {"image path keeps an = of its value", "IMAGE_PATH = /srv/a=b/ \r\n", "/srv/a=b/", true},
    {"image path without closing separator", "IMAGE_PATH=/srv/pictures\r\n", "/srv/pictures", true},
    {"lower-case key; the path keeps its case", "image_path=/srv/Pictures/\r\n", "/srv/Pictures/", true},
    // A line feed alone ends no line: this is one line, key SCREENSHOT, value "NO\n...".
    {"line feeds alone make one line", "SCREENSHOT=NO\nIMAGE_PATH=/srv/x/\n", std::nullopt, false},
    {"both keys", "# pictures\r\nIMAGE_PATH=/a/\r\n\r\nSCREENSHOT=no\r\nIMAGE_PATH=/b/\r\n", "/b/", false},
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, StartUpAppliesConfIni) {
  const SettingsCase& c = GetParam();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  if (c.conf) {
    QFile file(folder.filePath(QStringLiteral("conf.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.conf->data(), static_cast<qint64>(c.conf->size()));
  }
  MainWindow window(folder.path());
  const std::string expectedFolder =
      c.imageFolder ? *c.imageFolder : QFile::encodeName(folder.path() + QDir::separator()).toStdString();
  EXPECT_EQ(window.State().ImageFolder, expectedFolder);
  EXPECT_EQ(!window.Controls().SnapshotButton->isHidden(), c.buttonVisible);
}

INSTANTIATE_TEST_SUITE_P(ConfIni, SettingsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& test) {
                           std::string name;
                           for (const char* p = test.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(SettingsFolderTest, DefaultFolderIsTheProgramsFolder) {
  MainWindow window;
  EXPECT_EQ(window.State().ImageFolder,
            QFile::encodeName(QCoreApplication::applicationDirPath() + QDir::separator()).toStdString());
}

}  // namespace
}  // namespace bt::test
