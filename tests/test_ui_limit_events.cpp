// View → Limit Events: every change into or out of yellow or red, filtered, following the
// records, and opening an event's record.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "test_ui_fixture.h"
#include "ui/limit_events_window.h"

namespace bt::test {
namespace {

class LimitEventsTest : public WindowTest {
 protected:
  // A window with limits on the battery voltage: yellow above 30, red above 40.
  std::unique_ptr<MainWindow> WindowWithLimits() {
    QFile limits(folder_.filePath(QStringLiteral("limits.ini")));
    EXPECT_TRUE(limits.open(QIODevice::WriteOnly));
    limits.write("Battery Voltage = , , 30, 40\n");
    limits.close();
    return std::make_unique<MainWindow>(folder_.path());
  }

  // Records 1..count as FillRecords makes them (battery i * 10 + 1), NORMAL MODE but record
  // 2 in SAFE MODE, record 5 from TESK-RN4 and record 6 back within.
  static void Fill(MainWindow& window, int count) {
    window.Records().Clear();
    for (int i = 1; i <= count; ++i) {
      TelemetryRecord r;
      r.RxTime = RxTimeFor(i);
      r.Callsign = i == 5 ? "VZ8HRW" : "VZ4QLP";
      r.ObcTime = std::to_string(1000 + i);
      for (int c = 0; c < kChannelCount; ++c) r.Values[static_cast<std::size_t>(c)] = i * 10 + c;
      r.Values[0] = i == 2 ? 0x40 : 0x80;
      if (i == 6) r.Values[1] = 21;  // back within
      window.Records().Append(r);
    }
    window.RefreshAfterLoad();
  }

  static LimitEventsWindow& Open(MainWindow& window) {
    window.findChild<QAction*>(QStringLiteral("MnuLimitEvents"))->trigger();
    return *window.LimitEvents();
  }

  static QStringList Rows(const LimitEventsWindow& events) {
    QStringList rows;
    const QAbstractItemModel* shown = events.Table()->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
      QStringList cells;
      for (int column = 0; column < shown->columnCount(); ++column) cells << shown->index(row, column).data().toString();
      rows << cells.join(QLatin1Char('|'));
    }
    return rows;
  }
};

TEST_F(LimitEventsTest, ListsEachChangeFiltersAndOpensTheRecord) {
  const QList<QAction*> view = Window().findChild<QMenu*>(QStringLiteral("MnuView"))->actions();
  ASSERT_GE(view.size(), 3);
  EXPECT_EQ(view[view.indexOf(Window().findChild<QAction*>(QStringLiteral("MnuPasses"))) + 1]->objectName(),
            QStringLiteral("MnuLimitEvents"));

  std::unique_ptr<MainWindow> window = WindowWithLimits();
  window->show();
  Fill(*window, 5);
  LimitEventsWindow& events = Open(*window);
  QApplication::processEvents();
  EXPECT_EQ(events.windowTitle(), QStringLiteral("Limit Events"));
  const QStringList all = {
      QStringLiteral("2|2016-06-19 08:01:00|VZ4QLP (VALMORA-5)|mode|SAFE MODE||yellow"),
      QStringLiteral("3|2016-06-19 08:02:00|VZ4QLP (VALMORA-5)|mode|NORMAL MODE||within"),
      QStringLiteral("3|2016-06-19 08:02:00|VZ4QLP (VALMORA-5)|Battery Voltage|31.00|30|yellow"),
      QStringLiteral("4|2016-06-19 08:03:00|VZ4QLP (VALMORA-5)|Battery Voltage|41.00|40|red"),
      QStringLiteral("5|2016-06-19 08:04:00|VZ8HRW (TESK-RN4)|Battery Voltage|51.00|40|red"),
  };
  EXPECT_EQ(Rows(events), all);

  events.LevelFilter()->setCurrentIndex(2);  // into red
  EXPECT_EQ(Rows(events), (QStringList{all[3], all[4]}));
  events.SatelliteFilter()->setCurrentIndex(events.SatelliteFilter()->findText(QStringLiteral("VZ8HRW (TESK-RN4)")));
  EXPECT_EQ(Rows(events), (QStringList{all[4]}));
  events.SatelliteFilter()->setCurrentIndex(0);
  events.LevelFilter()->setCurrentIndex(0);

  // Enter on a row shows its record; so does a double click.
  events.activateWindow();
  events.Table()->setFocus();
  events.Table()->setCurrentIndex(events.Table()->model()->index(3, 0));
  QTest::keyClick(events.Table(), Qt::Key_Return);
  EXPECT_EQ(window->Controls().RecordSelector->value(), 4);
  const QRect cell = events.Table()->visualRect(events.Table()->model()->index(0, 1));
  QTest::mouseClick(events.Table()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(events.Table()->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(window->Controls().RecordSelector->value(), 2);

  // More records, as live beacons bring them: the list follows.
  Fill(*window, 6);
  EXPECT_EQ(Rows(events).size(), 6);
  EXPECT_EQ(Rows(events).constLast(), QStringLiteral("6|2016-06-19 08:05:00|VZ4QLP (VALMORA-5)|Battery Voltage|21.00|40|within"));

  // Esc closes it, as every window of ours.
  events.activateWindow();
  QTest::keyClick(events.Table(), Qt::Key_Escape);
  EXPECT_FALSE(events.isVisible());
}

}  // namespace
}  // namespace bt::test
