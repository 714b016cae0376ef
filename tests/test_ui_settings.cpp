// conf.ini through the window's start-up: where snapshots go and whether the snapshot
// button shows; where conf.ini is looked for, and where snapshots go without IMAGE_PATH.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "test_ui_fixture.h"
#include "ui/user_folders.h"

namespace bt::test {
namespace {

// One conf.ini case: the file's content, the snapshot folder expected, and whether the snapshot
// button should show.
struct SettingsCase {
  const char* name;
  std::optional<std::string> conf;  // no file when empty
  std::optional<std::string> imageFolder;  // the program folder and "/" when empty
  bool buttonVisible;
};

// Read together, the cases show these rules: keys match in any case; spaces around key and value
// are trimmed but tabs are not; the value starts after the first =; CR, LF or CR LF ends a line; #
// makes a comment only in the first column; the last line of a key wins; YES in any case shows the
// button, while NO or nothing hides it.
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
    // A file written on Linux: a line feed alone ends a line too.
    {"line feeds alone end lines", "SCREENSHOT=NO\nIMAGE_PATH=/srv/x/\n", "/srv/x/", false},
    {"both keys", "# pictures\r\nIMAGE_PATH=/a/\r\n\r\nSCREENSHOT=no\r\nIMAGE_PATH=/b/\r\n", "/b/", false},
};

// Lets googletest print a case by its name and not by its bytes.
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
  // The temporary folder is given to the window as its program folder, where conf.ini is looked
  // for first.
  MainWindow window(folder.path());
  // Without IMAGE_PATH, snapshots go to the program folder with a trailing separator, as bytes in
  // the file-name encoding.
  const std::string expectedFolder =
      c.imageFolder ? *c.imageFolder : QFile::encodeName(folder.path() + QDir::separator()).toStdString();
  EXPECT_EQ(window.ImageFolder(), expectedFolder);
  EXPECT_EQ(!window.Controls().SnapshotButton->isHidden(), c.buttonVisible);
}

INSTANTIATE_TEST_SUITE_P(ConfIni, SettingsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& test) {
                           std::string name;
                           // Parameter names may hold only letters, digits and underscores, so
                           // every other character of a case name becomes '_'.
                           for (const char* p = test.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(SettingsFolderTest, DefaultFolderIsTheProgramsFolder) {
  // With no folder given, the window uses the running executable's own folder.
  MainWindow window;
  EXPECT_EQ(window.ImageFolder(),
            QFile::encodeName(QCoreApplication::applicationDirPath() + QDir::separator()).toStdString());
}

// A user's configuration folder (XDG_CONFIG_HOME) and a program folder, both temporary.
class SettingsPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    ASSERT_TRUE(program_.isValid());
    ASSERT_TRUE(pictures_.isValid());
  }

  // The user's folder is beacon-telemetry under XDG_CONFIG_HOME, which xdg_ points at config_.
  QString UserFolder() const { return config_.filePath(QStringLiteral("beacon-telemetry")); }

  static void WriteConf(const QString& folder, const char* text) {
    // The folder chain is made first, since the user's folder does not yet exist in a fresh
    // config_.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/conf.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // The desktop's pictures folder, as the user's folder list names it.
  void SetPicturesFolder(const QString& folder) {
    // user-dirs.dirs is written in config_, the folder XDG_CONFIG_HOME names, and holds only the
    // pictures entry.
    QFile file(config_.filePath(QStringLiteral("user-dirs.dirs")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("XDG_PICTURES_DIR=\"%1\"\n").arg(folder).toUtf8());
  }

  static std::string WithSeparator(const QString& folder) { return QFile::encodeName(folder + QDir::separator()).toStdString(); }

  QTemporaryDir config_;
  QTemporaryDir program_;
  QTemporaryDir pictures_;
  // Declared after config_, so config_ is already made when its path is read here; members are
  // built in declaration order.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path()};
};

TEST_F(SettingsPlacesTest, ProgramFolderThenTheUsersThenTheSystems) {
  // Folders are searched in this order: the program folder, then the user's folder, then
  // /etc/beacon-telemetry.
  EXPECT_EQ(SettingsFolders(program_.path()),
            (QStringList{program_.path(), UserFolder(), QStringLiteral("/etc/beacon-telemetry")}));

  // Without XDG_CONFIG_HOME the user's folder is ~/.config.
  const ScopedEnv noXdg("XDG_CONFIG_HOME", QString());
  const ScopedEnv home("HOME", config_.path());
  // With XDG_CONFIG_HOME emptied and HOME pointed into config_, the second folder is
  // .config/beacon-telemetry under that HOME.
  EXPECT_EQ(SettingsFolders(program_.path()).value(1), config_.filePath(QStringLiteral(".config/beacon-telemetry")));
}

TEST_F(SettingsPlacesTest, UsersConfIniIsReadWhenTheProgramFolderHasNone) {
  WriteConf(UserFolder(), "IMAGE_PATH=/srv/shots/\r\nSCREENSHOT=NO\r\n");
  MainWindow window(program_.path());
  EXPECT_EQ(window.ImageFolder(), "/srv/shots/");
  EXPECT_TRUE(window.Controls().SnapshotButton->isHidden());
}

TEST_F(SettingsPlacesTest, ProgramFoldersConfIniIsTheOnlyOneRead) {
  WriteConf(UserFolder(), "IMAGE_PATH=/srv/shots/\r\nSCREENSHOT=NO\r\n");
  WriteConf(program_.path(), "# nothing set here\r\n");
  MainWindow window(program_.path());
  // A program-folder conf.ini that sets nothing still ends the search, so neither the user's
  // IMAGE_PATH nor its SCREENSHOT=NO applies.
  EXPECT_EQ(window.ImageFolder(), WithSeparator(program_.path())) << "the user's file was read as well";
  EXPECT_FALSE(window.Controls().SnapshotButton->isHidden());
}

TEST_F(SettingsPlacesTest, SnapshotsGoToThePicturesFolderWhenTheProgramFolderCannotBeWritten) {
  // Tests may run as root, for whom every existing folder can be written: a folder that
  // does not exist stands for one that cannot be.
  const QString lost = program_.filePath(QStringLiteral("gone"));
  // The name holds a space, and the folder does not exist yet; only the third case should make it.
  const QString pictures = pictures_.filePath(QStringLiteral("My Pictures"));
  SetPicturesFolder(pictures);

  struct Case {
    const char* name;
    QString programFolder;
    const char* conf;  // in the user's folder; none when null
    std::string expected;
    bool picturesFolderMade;
  };
  // Order matters: the pictures folder is made in the last case, so the two cases before it can
  // check it was not made.
  const Case cases[] = {
      {"writable program folder", program_.path(), nullptr, WithSeparator(program_.path()), false},
      {"IMAGE_PATH wins over the pictures folder", lost, "IMAGE_PATH=/srv/shots/\r\n", "/srv/shots/", false},
      {"program folder cannot be written", lost, nullptr, WithSeparator(pictures), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's user conf.ini, so each case sees only its own.
    QFile::remove(UserFolder() + QStringLiteral("/conf.ini"));
    if (c.conf != nullptr) WriteConf(UserFolder(), c.conf);
    MainWindow window(c.programFolder);
    EXPECT_EQ(window.ImageFolder(), c.expected);
    EXPECT_EQ(QFileInfo(pictures).isDir(), c.picturesFolderMade);
  }
  // The program folder that could not be written is never created along the way.
  EXPECT_FALSE(QFileInfo::exists(lost));
}

}  // namespace
}  // namespace bt::test
