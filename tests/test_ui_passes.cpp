// View → Passes: the table of passes over the records on show.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "test_ui_fixture.h"
#include "ui/passes_window.h"

namespace bt::test {
namespace {

// Two passes of VALMORA-5 around a one-beacon TESK-RN4 pass.
const QString kLog = QStringLiteral(BT_TEST_DATA_DIR "/passes_two_satellites.txt");

class PassesTest : public WindowTest {
 protected:
  // Triggers the MnuPasses action rather than calling the window directly, so the menu wiring is
  // what gets exercised; EXPECT is used because gtest's ASSERT macros only work in functions
  // returning void.
  PassesWindow& OpenPasses(MainWindow& window) {
    QAction* item = window.findChild<QAction*>(QStringLiteral("MnuPasses"));
    EXPECT_NE(item, nullptr);
    if (item != nullptr) item->trigger();
    EXPECT_NE(window.Passes(), nullptr);
    return *window.Passes();
  }

  // Blocks until the load finishes, so the passes table is built from every record of the log
  // before any check reads it.
  void LoadFixture(MainWindow& window) {
    window.OpenLogPaths(LogKind::Text, {kLog});
    window.WaitForLoad();
  }

  // Reads through Model(), so row numbers follow the model's own order; the sorting checks below
  // read the view's model instead, which reflects the header sort.
  static QString Cell(const PassesWindow& passes, int row, int column) {
    return passes.Model().index(row, column).data().toString();
  }
  // Takes the first eight columns, which the row expectations below spell out in full, and leaves
  // out the orbit and channel columns that follow.
  static QStringList Row(const PassesWindow& passes, int row) {
    QStringList cells;
    for (int column = 0; column < 8; ++column) cells << Cell(passes, row, column);
    return cells;
  }
};

TEST_F(PassesTest, ViewMenuFollowsLiveAndOpensThePasses) {
  const QList<QAction*> top = Window().menuBar()->actions();
  // Five top-level menus, with Live at index 3 and View at index 4.
  ASSERT_EQ(top.size(), 5);
  // The captions as shown: the '&' only marks the Alt letter.
  EXPECT_EQ(top[3]->text().remove(QLatin1Char('&')), QStringLiteral("Live"));
  EXPECT_EQ(top[4]->text().remove(QLatin1Char('&')), QStringLiteral("View"));
  ASSERT_NE(top[4]->menu(), nullptr);
  EXPECT_EQ(top[4]->menu()->objectName(), QStringLiteral("MnuView"));
  const QList<QAction*> view = top[4]->menu()->actions();
  // Only indices 1 to 3 are checked by name; the first action is left unchecked.
  ASSERT_EQ(view.size(), 4);
  EXPECT_EQ(view[1]->objectName(), QStringLiteral("MnuPasses"));
  EXPECT_EQ(view[2]->objectName(), QStringLiteral("MnuLimitEvents"));
  EXPECT_EQ(view[3]->objectName(), QStringLiteral("MnuUpcomingPasses"));
}

TEST_F(PassesTest, ListsThePassesOfALoadAndADoubleClickShowsAPassFirstRecord) {
  Window().show();
  LoadFixture(Window());
  PassesWindow& passes = OpenPasses(Window());
  // Processes pending events so that the window's show has taken effect before isVisible is asked.
  QApplication::processEvents();
  EXPECT_TRUE(passes.isVisible());
  EXPECT_FALSE(passes.isModal());
  // Three passes: two of VALMORA-5 and the single-beacon TESK-RN4 pass between them.
  ASSERT_EQ(passes.Model().rowCount(), 3);
  EXPECT_EQ(Row(passes, 0), (QStringList{QStringLiteral("VZ4QLP (VALMORA-5)"), QStringLiteral("2017-06-20 08:00:00"),
                                         QStringLiteral("2017-06-20 08:02:00"), QStringLiteral("0:02:00"),
                                         QStringLiteral("4"), QStringLiteral("1"), QStringLiteral("within"),
                                         QStringLiteral("NORMAL MODE, FULL MODE")}));
  // With one beacon, the first and last receptions coincide, so the duration is 0:00:00.
  EXPECT_EQ(Row(passes, 1), (QStringList{QStringLiteral("VZ8HRW (TESK-RN4)"), QStringLiteral("2017-06-20 08:00:20"),
                                         QStringLiteral("2017-06-20 08:00:20"), QStringLiteral("0:00:00"),
                                         QStringLiteral("1"), QString(), QStringLiteral("yellow: mode"),
                                         QStringLiteral("SAFE MODE")}));
  // The channels follow the predicted pass's five columns.
  EXPECT_EQ(passes.Model().headerData(9 + kPassOrbitColumns, Qt::Horizontal).toString(), QStringLiteral("Flags max"));
  // Channel headers sit after the fixed columns plus the predicted pass's kPassOrbitColumns, so
  // their indices are offset by that count.
  EXPECT_EQ(passes.Model().headerData(11 + kPassOrbitColumns, Qt::Horizontal).toString(), QStringLiteral("Battery Voltage min (V)"));
  EXPECT_EQ(Cell(passes, 0, 11 + kPassOrbitColumns), QStringLiteral("6.82"));  // min battery voltage
  EXPECT_NE(passes.findChild<QLabel*>(QStringLiteral("PassSummary"))->text().indexOf(QStringLiteral("3 passes")), -1);

  // Rows by first reception: the double click on each shows that pass's earliest record.
  const std::vector<std::pair<int, int>> rowRecord = {{1, 2}, {2, 6}, {0, 1}};
  // Row 1, TESK-RN4's pass at 08:00:20, starts at record 2; row 2, VALMORA-5's second pass, at
  // record 6; row 0 at record 1.
  for (const auto& [row, record] : rowRecord) {
    QTableView* table = passes.Table();
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    // An invalid rect means the row is not laid out, and a click there would hit nothing, so the
    // loop stops.
    ASSERT_TRUE(cell.isValid()) << row;
    // A real double click: a click, then the second press that the view takes as double.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(Controls().RecordSelector->value(), record) << row;
    // The counter reads "#n / 6": the log holds six records, 4 + 1 + 1 across the three passes.
    EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#%1 / 6").arg(record)) << row;
  }
}

// Headers sort, Enter shows the row's pass's first record, the worst limit names what
// reached it, and the Flags bit field has no mean.
TEST_F(PassesTest, HeadersSortEnterOpensAndTheWorstNamesItsChannels) {
  QFile limits(folder_.filePath(QStringLiteral("limits.ini")));
  ASSERT_TRUE(limits.open(QIODevice::WriteOnly));
  limits.write("Battery Voltage = 6.9\n");  // red below 6.9 V
  limits.close();
  MainWindow window(folder_.path());
  window.show();
  LoadFixture(window);
  PassesWindow& passes = OpenPasses(window);
  QApplication::processEvents();
  // The first pass's minimum of 6.82 V lies below the 6.9 V limit, so its worst limit is red and
  // names Battery Voltage.
  EXPECT_EQ(Cell(passes, 0, 6), QStringLiteral("red: Battery Voltage"));
  EXPECT_EQ(passes.Model().headerData(10 + kPassOrbitColumns, Qt::Horizontal).toString(), QStringLiteral("Flags mean"));
  EXPECT_EQ(Cell(passes, 0, 10 + kPassOrbitColumns), QString()) << "a bit field has no mean";

  // Two clicks on "Satellite": descending, TESK-RN4's pass first.
  QHeaderView* header = passes.Table()->horizontalHeader();
  // Aims 5 px into section 0 at mid-height, so the click lands inside the Satellite header rather
  // than on a section border.
  const QPoint satellite(header->sectionViewportPosition(0) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, satellite);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, satellite);
  EXPECT_EQ(passes.Table()->model()->index(0, 0).data().toString(), QStringLiteral("VZ8HRW (TESK-RN4)"));
  // Beacons sort as numbers.
  const QPoint beacons(header->sectionViewportPosition(4) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, beacons);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, beacons);
  EXPECT_EQ(passes.Table()->model()->index(0, 4).data().toString(), QStringLiteral("4"));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, satellite);
  // Sorting by Satellite descending again puts TESK-RN4's pass back in row 0 for the Enter check.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, satellite);

  passes.activateWindow();
  passes.Table()->setFocus();
  passes.Table()->setCurrentIndex(passes.Table()->model()->index(0, 0));
  QTest::keyClick(passes.Table(), Qt::Key_Return);
  // Record 2 is the first record of TESK-RN4's pass, matching the double-click mapping above.
  EXPECT_EQ(window.Controls().RecordSelector->value(), 2);
  QTest::keyClick(passes.Table(), Qt::Key_Escape);
  // Escape closes the window, which leaves it hidden.
  EXPECT_FALSE(passes.isVisible());
}

TEST_F(PassesTest, FollowsTheRecordsAsTheyChange) {
  PassesWindow& passes = OpenPasses(Window());
  EXPECT_EQ(passes.Model().rowCount(), 0);
  Load(5);  // one beacon a minute: one pass
  ASSERT_EQ(passes.Model().rowCount(), 1);
  EXPECT_EQ(Cell(passes, 0, 4), QStringLiteral("5"));
  // Hidden, it catches up once shown again.
  passes.hide();
  Load(3);
  // The refresh happens on show, so the hidden window never showed the stale count.
  passes.show();
  EXPECT_EQ(Cell(passes, 0, 4), QStringLiteral("3"));
}

TEST_F(PassesTest, ConfGapSettingJoinsPasses) {
  QFile conf(folder_.filePath(QStringLiteral("conf.ini")));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  // A 90-minute gap, written with a CRLF line end, so the line must parse despite the trailing
  // carriage return.
  conf.write("PASS_GAP_MINUTES = 90\r\n");
  conf.close();
  MainWindow window(folder_.path());
  LoadFixture(window);
  PassesWindow& passes = OpenPasses(window);
  // The gap merges VALMORA-5's two passes into one, leaving two rows; row 0 then counts 4 + 1 = 5
  // beacons.
  ASSERT_EQ(passes.Model().rowCount(), 2);
  EXPECT_EQ(Cell(passes, 0, 4), QStringLiteral("5"));
}

}  // namespace
}  // namespace bt::test
