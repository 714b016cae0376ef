// Write CSV File and Write TLM File from the window: the files byte for byte, the status
// texts, and every way a write can fail.
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <filesystem>
#include <unistd.h>

#include "export/writers.h"
#include "test_ui_command_fixture.h"

namespace bt::test {
namespace {

// The head line every CSV export starts with: each channel name followed by ';', then CR LF. A
// load without records gives a file of this line alone, and it holds no '.', so the separator
// rewrite below starts after it.
const std::string kHead =
    "Flags;Battery Voltage;Current In;Current Out;Rail5 Current;Rail3 Current;COM Temperature;EPS Temperature;"
    "Battery Temperature;\r\n";

// Builds the expected TLM report: line1, CR LF, a rule of 72 '=' with CR LF, an empty line, then
// the value rows. Every '.' in the rows is a decimal point, so each one becomes the locale's
// separator.
std::string TlmText(const std::string& line1, char separator) {
  std::string rows =
      "Flags               0xA5                 |  Battery Voltage     7.62      V       \r\n"
      "Current In          900.00    mA         |  Current Out         800.00    mA      \r\n"
      "Rail5 Current       1100.00   mA         |  Rail3 Current       1800.00   mA      \r\n"
      "COM Temperature     -5        C          |  EPS Temperature     20        C       \r\n"
      "Battery Temperature -128      C         \r\n";
  // Only the rows are rewritten; line1 is taken as given.
  for (char& c : rows) {
    if (c == '.') c = separator;
  }
  return line1 + "\r\n" + std::string(72, '=') + "\r\n\r\n" + rows;
}

// Exports are expected in the logs_ folder, beside the log they come from. Beside gives such a
// path by file name.
class ExportTest : public CommandTest {
 protected:
  // Calls the menu handlers directly, so the tests see only what the commands do.
  void WriteCsv() { Window().WriteCSVFile_Click(); }
  void WriteTlm() { Window().WriteTLMFile_Click(); }
  QString Beside(const char* name) { return logs_.filePath(QLatin1String(name)); }
};

// With nothing loaded, both commands refuse with the same status. Neither the logs folder nor the
// program folder gains a file.
TEST_F(ExportTest, BeforeAnyLoadNothingIsWritten) {
  WriteCsv();
  EXPECT_EQ(Status(), QStringLiteral("no input file"));
  WriteTlm();
  EXPECT_EQ(Status(), QStringLiteral("no input file"));
  EXPECT_TRUE(QDir(logs_.path()).isEmpty());
  EXPECT_TRUE(QDir(folder_.path()).isEmpty());
}

TEST_F(ExportTest, FilesHoldWhatWasLoadedAndShown) {
  struct Case {
    const char* name;
    QLocale locale;
    char separator;
  };
  // The same load under a locale with a decimal point and one with a decimal comma. The separator
  // is what the expected values must use.
  const Case cases[] = {{"decimal point", QLocale(QLocale::English, QLocale::UnitedStates), '.'},
                        {"decimal comma", QLocale(QLocale::German, QLocale::Germany), ','}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The guard puts the previous default locale back at the end of each pass.
    const ScopedLocale locale(c.locale);
    // Two files in one load: the exports are named after the last and hold every record.
    OpenKiss({WriteLog(QStringLiteral("first.kss"), KissLog(std::vector<std::uint8_t>{0x00})),
              WriteLog(QStringLiteral("pass.2016-06-19.kss"), KissLog(std::vector<std::uint8_t>{0xA5, 0xFF}))});
    // Record 2 is the second log's first beacon, flags 0xA5. The TLM report shows this selected
    // record, while the CSV holds all three.
    Controls().RecordSelector->setValue(2);

    WriteCsv();
    // The export takes the last log's name up to its first dot: the expected file is pass.csv,
    // without the middle part of the log's name.
    EXPECT_EQ(Status(), Beside("pass.csv") + QStringLiteral(" has been written"));
    // One row per record, in load order. Only the flags differ: 0x00, 0xA5 and 0xFF are written as
    // 0.00, 165.00 and 255.00.
    std::string csv = kHead + "0.00;7.62;900.00;800.00;1100.00;1800.00;-5.00;20.00;-128.00;\r\n" +
                      "165.00;7.62;900.00;800.00;1100.00;1800.00;-5.00;20.00;-128.00;\r\n" +
                      "255.00;7.62;900.00;800.00;1100.00;1800.00;-5.00;20.00;-128.00;\r\n";
    // Turns each decimal point after the head into the separator. Under the German case, 7.62
    // becomes 7,62.
    for (std::size_t i = kHead.size(); i < csv.size(); ++i) {
      if (csv[i] == '.') csv[i] = c.separator;
    }
    EXPECT_EQ(ReadAll(Beside("pass.csv")), csv);

    WriteTlm();
    EXPECT_EQ(Status(), Beside("pass.tlm") + QStringLiteral(" has been written"));
    // The report's first line is the satellite label, " Telemetry Decoder   " and the credit. The
    // Flags row shows 0xA5, the selected record.
    EXPECT_EQ(ReadAll(Beside("pass.tlm")),
              TlmText("VZ4QLP (VALMORA-5) Telemetry Decoder   " + std::string(kTlmCredit), c.separator));
  }
}

TEST_F(ExportTest, TlmReportCopiesTheWindowsTexts) {
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog(1))});
  // Whatever the window shows goes into the report, characters outside Latin-1 as "?".
  Controls().SatelliteLabel->setText(QStringLiteral("Sat\u00e9\u20ac"));
  // Box 8 is the Battery Temperature row. Its text "x" replaces the record's -128 and is padded to
  // the same ten columns.
  Controls().ValueBox[8]->setText(QStringLiteral("x"));
  WriteTlm();
  const std::string report = ReadAll(Beside("pass.tlm"));
  // The first seven bytes are the five characters of the label, then the start of " Telemetry
  // Decoder".
  EXPECT_EQ(report.substr(0, 7), "Sat\xe9? T");
  EXPECT_NE(report.find("Battery Temperature x         C         \r\n"), std::string::npos) << report;
}

// With no beacon decoded, the satellite label is empty, so the report begins with the space before
// "Telemetry". The Flags row holds only padding.
TEST_F(ExportTest, LoadWithoutBeaconsWritesTheHeadLineAndBlankValues) {
  OpenKiss({WriteLog(QStringLiteral("empty.kss"), KissLog(0))});
  WriteCsv();
  EXPECT_EQ(ReadAll(Beside("empty.csv")), kHead);
  WriteTlm();
  const std::string report = ReadAll(Beside("empty.tlm"));
  EXPECT_EQ(report.substr(0, 20), " Telemetry Decoder  ");
  EXPECT_NE(report.find("\r\nFlags                         "), std::string::npos) << report;
}

// A 5000-byte file is replaced by the shorter head line with nothing of it left, so the export
// does not write over the old bytes in place.
TEST_F(ExportTest, AnEarlierExportIsReplaced) {
  WriteLog(QStringLiteral("pass.csv"), std::string(5000, 'x'));
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog(0))});
  WriteCsv();
  EXPECT_EQ(ReadAll(Beside("pass.csv")), kHead);
}

// The log is itself named pass.csv, the name its CSV export would get. The export is refused and
// the log keeps its bytes. The TLM export, pass.tlm, still goes ahead.
TEST_F(ExportTest, NeverWritesOverTheLogItIsMadeFrom) {
  const QString log = WriteLog(QStringLiteral("pass.csv"), KissLog(1));
  OpenKiss({log});
  WriteCsv();
  EXPECT_EQ(Status(), log + QStringLiteral(" not written: it would replace the log it is made from"));
  EXPECT_EQ(ReadAll(log), KissLog(1));
  WriteTlm();
  EXPECT_EQ(Status(), Beside("pass.tlm") + QStringLiteral(" has been written"));
}

TEST_F(ExportTest, NeverWritesOverAnyLogOfTheLoad) {
  // The export of the last log is named like the first.
  const QString first = WriteLog(QStringLiteral("pass.csv"), KissLog(1));
  const QString last = WriteLog(QStringLiteral("pass.kss"), KissLog(2));
  OpenKiss({first, last});
  // One record from the first log and two from the last make three.
  ASSERT_EQ(Records().Count(), 3);
  WriteCsv();
  // The status names the first log, the one the export would replace.
  EXPECT_EQ(Status(), first + QStringLiteral(" not written: it would replace the log it is made from"));
  EXPECT_EQ(ReadAll(first), KissLog(1));
}

// The reason comes from the system; only its start is fixed here.
struct FailureCase {
  // The log to load; the export's stem comes from it.
  const char* name;
  // The system's reason text that the status must end with.
  const char* reason;
};

TEST_F(ExportTest, FailedWriteSaysWhyAndKeepsTheEarlierFile) {
  // A name that fits the file system, while the temporary file beside it does not.
  const std::string stem(246, 'n');
  const QString log = WriteLog(QString::fromStdString(stem + ".kss"), KissLog(1));
  const QString earlier = WriteLog(QString::fromStdString(stem + ".csv"), "earlier");
  const QString earlierTlm = WriteLog(QString::fromStdString(stem + ".tlm"), "earlier");
  OpenKiss({log});

  WriteCsv();
  // The write fails before the earlier export is touched, so its "earlier" content survives.
  EXPECT_EQ(Status(), earlier + QStringLiteral(" could not be written: File name too long"));
  EXPECT_EQ(ReadAll(earlier), "earlier");
  WriteTlm();
  EXPECT_EQ(Status(), earlierTlm + QStringLiteral(" could not be written: File name too long"));
  EXPECT_EQ(ReadAll(earlierTlm), "earlier");
}

TEST_F(ExportTest, FailedWriteNeverClaimsSuccess) {
  const std::filesystem::path folder = logs_.path().toStdString();
  // An export name taken by a folder, and one that leads to a full disk.
  std::filesystem::create_directory(folder / "folder.csv");
  std::filesystem::create_directory(folder / "folder.tlm");
  // The links lead to /dev/full, where every write fails with "No space left on device".
  std::filesystem::create_symlink("/dev/full", folder / "full.csv");
  std::filesystem::create_symlink("/dev/full", folder / "full.tlm");
  const FailureCase cases[] = {{"folder.kss", "Is a directory"}, {"full.kss", "No space left on device"}};
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenKiss({WriteLog(QLatin1String(c.name), KissLog(1))});
    // chopped(4) removes ".kss", leaving the path the export names are built from.
    const QString stem = logs_.filePath(QLatin1String(c.name)).chopped(4);
    WriteCsv();
    EXPECT_EQ(Status(), stem + QStringLiteral(".csv could not be written: ") + QLatin1String(c.reason));
    WriteTlm();
    EXPECT_EQ(Status(), stem + QStringLiteral(".tlm could not be written: ") + QLatin1String(c.reason));
  }
}

TEST_F(ExportTest, ReadOnlyFolder) {
  // Root is not held back by permission bits, so the folder would stay writable.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const QString log = WriteLog(QStringLiteral("pass.kss"), KissLog(1));
  OpenKiss({log});
  // The log is loaded first, then the folder keeps only read and search rights for its owner, so
  // no file can be made in it.
  ASSERT_TRUE(QFile::setPermissions(logs_.path(), QFile::ReadOwner | QFile::ExeOwner));
  WriteCsv();
  const QString csvStatus = Status();
  WriteTlm();
  const QString tlmStatus = Status();
  // The rights are restored before the checks so the temporary folder can still be removed
  // afterwards.
  QFile::setPermissions(logs_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(csvStatus, Beside("pass.csv") + QStringLiteral(" could not be written: Permission denied"));
  EXPECT_EQ(tlmStatus, Beside("pass.tlm") + QStringLiteral(" could not be written: Permission denied"));
  // The failed write leaves no partial CSV behind.
  EXPECT_FALSE(QFileInfo::exists(Beside("pass.csv")));
}

}  // namespace
}  // namespace bt::test
