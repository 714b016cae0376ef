// Write Table with Times from the window, and limits.ini read at start-up: the table's
// bytes beside the log, the limits it is judged by, where they are found and how a bad
// line is told.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <string>

#include "test_ui_command_fixture.h"

namespace bt::test {
namespace {

const std::string kTableHead =
    "Record,Reception Time,Satellite,Callsign,On-board Time,Mode,R1,R2,R3,R4,R5,R6,Flags,Battery Voltage (V),"
    "Current In (mA),Current Out (mA),Rail5 Current (mA),Rail3 Current (mA),COM Temperature (C),"
    "EPS Temperature (C),Battery Temperature (C),Beyond Limits,Level,Elevation (deg),Azimuth (deg),Range (km),Illumination,"
    "Latitude (deg),Longitude (deg),Altitude (km)\r\n";

void WriteText(const QString& path, const char* text) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(text);
}

// A window started with limits.ini in its program folder: the payloads' 7.62 V is beyond
// the yellow high limit.
class TableExportTest : public CommandTest {
 protected:
  void SetUp() override {
    WriteText(folder_.filePath(QStringLiteral("limits.ini")), "Battery Voltage = 6.5, 6.8, 7.0, 8.3\n");
    CommandTest::SetUp();
  }
  void WriteTable() { Window().WriteTableWithTimes_Click(); }
  QString Beside(const char* name) { return logs_.filePath(QLatin1String(name)); }
};

TEST_F(TableExportTest, WritesTheTableBesideTheLogJudgedByTheLimits) {
  EXPECT_EQ(Window().limits().channels[1].yellowHigh, 7.0);
  EXPECT_EQ(Status(), QString()) << "a good limits.ini is not told";
  // The table's numbers take '.' whatever the user's locale.
  const ScopedLocale locale(QLocale(QLocale::German, QLocale::Germany));
  OpenKiss({WriteLog(QStringLiteral("first.kss"), KissLog(std::vector<std::uint8_t>{0x00})),
            WriteLog(QStringLiteral("pass.2016-06-19.kss"), KissLog(std::vector<std::uint8_t>{0xA5, 0xFF}))});
  WriteTable();
  EXPECT_EQ(Status(), Beside("pass.table.csv") + QStringLiteral(" has been written"));
  EXPECT_EQ(ReadAll(Beside("pass.table.csv")),
            kTableHead +
                "1,2016-06-19T08:15:30Z,VALMORA-5,VZ4QLP,256,CRITICAL,0,0,0,0,0,0,0,7.62,900,800,1100,1800,-5,20,-128,"
                "Battery Voltage,red,,,,,,,\r\n"
                "2,2016-06-19T08:15:30Z,VALMORA-5,VZ4QLP,256,NORMAL MODE,1,0,0,1,0,1,165,7.62,900,800,1100,1800,-5,20,"
                "-128,Battery Voltage,yellow,,,,,,,\r\n"
                "3,2016-06-19T08:15:30Z,VALMORA-5,VZ4QLP,256,FULL MODE,1,1,1,1,1,1,255,7.62,900,800,1100,1800,-5,20,"
                "-128,Battery Voltage,yellow,,,,,,,\r\n");
}

TEST_F(TableExportTest, NothingBeforeALoadAndNeverOverTheLog) {
  WriteTable();
  EXPECT_EQ(Status(), QStringLiteral("no input file"));
  EXPECT_TRUE(QDir(logs_.path()).isEmpty());

  const QString log = WriteLog(QStringLiteral("pass.table.csv"), KissLog(1));
  OpenKiss({log});
  WriteTable();
  EXPECT_EQ(Status(), log + QStringLiteral(" not written: it would replace the log it is made from"));
  EXPECT_EQ(ReadAll(log), KissLog(1));
}

// limits.ini is looked for as conf.ini is: the program folder, then the user's folder.
class LimitsPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    ASSERT_TRUE(program_.isValid());
  }
  QString UserLimits() const { return config_.filePath(QStringLiteral("beacon-telemetry/limits.ini")); }
  QString ProgramLimits() const { return program_.filePath(QStringLiteral("limits.ini")); }

  QTemporaryDir config_;
  QTemporaryDir program_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path()};
};

TEST_F(LimitsPlacesTest, TheFirstFoundIsReadAndTheOthersNot) {
  {
    const MainWindow window(program_.path());
    EXPECT_TRUE(window.limits().Empty());
  }
  WriteText(UserLimits(), "Battery Voltage = 6.4\n");
  {
    const MainWindow window(program_.path());
    EXPECT_EQ(window.limits().channels[1].redLow, 6.4);
  }
  // Beside the program, even with no limit of that channel, it is the only one read.
  WriteText(ProgramLimits(), "Current In = , , 500\n");
  const MainWindow window(program_.path());
  EXPECT_FALSE(window.limits().channels[1].Any()) << "the user's file was read as well";
  EXPECT_EQ(window.limits().channels[2].yellowHigh, 500.0);
}

TEST_F(LimitsPlacesTest, BadLinesAreSkippedAndToldOnceOnTheStatusLine) {
  WriteText(ProgramLimits(), "# limits\nBattery Voltage 6.5\nBattery Voltage = 6.5\nWarp Drive = 1\n");
  MainWindow window(program_.path());
  EXPECT_EQ(window.Controls().StatusLine->text(),
            QStringLiteral("limits.ini line 2 skipped: no \"=\" (and 1 more bad line)"));
  EXPECT_EQ(window.limits().channels[1].redLow, 6.5) << "the good lines are kept";
}

}  // namespace
}  // namespace bt::test
