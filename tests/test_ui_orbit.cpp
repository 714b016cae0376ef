// The window's orbit: the record's context line, File > Load Orbital Elements…, Trends'
// shadow bands and Elevation panel, the Passes window's predicted passes and View >
// Upcoming Passes, from the sample elements over the sample station.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <memory>

#include "ui/main_window.h"
#include "ui/orbit_commands.h"
#include "ui/passes_window.h"
#include "ui/trends_window.h"
#include "ui/upcoming_passes_window.h"

namespace bt::test {
namespace {

const QString kElements = QStringLiteral(BT_SAMPLES_DIR "/orbital_elements.tle");

class OrbitWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QSettings().remove(QStringLiteral("orbit"));
    WriteSettings(QStringLiteral("TLE_FILE = ") + kElements +
                  QStringLiteral("\nSTATION_LATITUDE = 47.5\nSTATION_LONGITUDE = -12.345\nNORAD_VALMORA5 = 43017\nNORAD_TESKRN4 = 43880\n"));
  }
  void TearDown() override { QSettings().remove(QStringLiteral("orbit")); }

  void WriteSettings(const QString& text) {
    QFile file(folder_.filePath(QStringLiteral("conf.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }
  MainWindow& Open() {
    window_ = std::make_unique<MainWindow>(folder_.path());
    return *window_;
  }
  // Records of a callsign at times given as "YYYY-MM-DD HH:MM:SS", on-board steps of 15 s.
  void Fill(const char* callsign, const std::vector<std::string>& times) {
    RecordStore& store = window_->Records();
    for (std::size_t i = 0; i < times.size(); ++i) {
      TelemetryRecord r;
      r.RxTime = times[i];
      r.Callsign = callsign;
      r.ObcTime = std::to_string(1000 + 15 * i);
      store.Append(r);
    }
  }
  QLabel* Line() { return window_->findChild<QLabel*>(QStringLiteral("OrbitLine")); }

  QTemporaryDir folder_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(OrbitWindow, RecordViewShowsTheContextLineAndHidesItWithoutOne) {
  MainWindow& w = Open();
  Fill("VZ4QLP", {"2016-05-01 10:15:07", "2016-05-01 10:20:07"});
  Fill("VZ9ZZZ", {"2016-05-01 10:21:07"});
  w.RefreshAfterLoad();
  w.show();
  ASSERT_NE(Line(), nullptr);
  // The geometry figures are the table with times' (held to skyfield there).
  EXPECT_TRUE(Line()->isVisibleTo(&w));
  EXPECT_TRUE(Line()->text().startsWith(QStringLiteral("El 14.5\u00B0 Az 179\u00B0 \u00B7 sunlit \u00B7 elements "))) << Line()->text().toStdString();
  EXPECT_TRUE(Line()->text().endsWith(QStringLiteral(" d old")));
  // Inside the chart frame's caption band, right-aligned, clear of the chart below it.
  const QRect frame = w.Controls().ChartFrame->rect();
  EXPECT_LE(Line()->geometry().right(), frame.right());
  EXPECT_LE(Line()->geometry().bottom(), w.Chart().Widget()->geometry().top());
  w.Controls().RecordSelector->setValue(3);  // an unknown satellite: no context
  EXPECT_FALSE(Line()->isVisibleTo(&w));
}

TEST_F(OrbitWindow, LoadOrbitalElementsFollowsOpenFromArchiveAndIsRemembered) {
  WriteSettings(QStringLiteral("STATION_LATITUDE = 47.5\nSTATION_LONGITUDE = -12.345\nNORAD_VALMORA5 = 43017\n"));
  MainWindow& w = Open();
  EXPECT_TRUE(w.Orbit()->Sky() == nullptr || w.Orbit()->Sky()->empty());
  const QList<QAction*> items = w.findChild<QMenu*>(QStringLiteral("MnuFile"))->actions();
  qsizetype archive = -1;
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (items[i]->objectName() == QStringLiteral("MnuOpenArchive")) archive = i;
  }
  ASSERT_GE(archive, 0);
  ASSERT_LT(archive + 1, items.size());
  EXPECT_EQ(items[archive + 1]->text(), QStringLiteral("Load Orbital &Elements\u2026"));
  w.Orbit()->ChooseElementFile = [] { return kElements; };
  items[archive + 1]->trigger();
  ASSERT_NE(w.Orbit()->Sky(), nullptr);
  EXPECT_EQ(w.Orbit()->Sky()->satellites.size(), 1u);
  EXPECT_TRUE(w.Controls().StatusLine->text().startsWith(QStringLiteral("5 element sets read from "))) << w.Controls().StatusLine->text().toStdString();
  // The next start reads the file chosen, though conf.ini names none.
  window_.reset();
  MainWindow& again = Open();
  ASSERT_NE(again.Orbit()->Sky(), nullptr);
  EXPECT_EQ(again.Orbit()->Sky()->satellites.size(), 1u);
}

TEST_F(OrbitWindow, UpcomingPassesListsTheNextPassesAndCountsDown) {
  MainWindow& w = Open();
  qint64 now = 1773475200000;  // 2026-03-14 08:00:00 UTC
  w.Orbit()->NowMillis = [&now] { return now; };
  w.Orbit()->ShowUpcomingPasses();
  UpcomingPassesWindow* upcoming = w.Orbit()->UpcomingPasses();
  ASSERT_NE(upcoming, nullptr);
  EXPECT_EQ(upcoming->windowTitle(), QStringLiteral("Upcoming Passes"));
  const auto expected = orbit::UpcomingPasses(*w.Orbit()->Sky(), static_cast<double>(now), now + 48.0 * 3600000.0);
  ASSERT_EQ(upcoming->Table()->rowCount(), static_cast<int>(expected.size()));
  EXPECT_EQ(upcoming->Table()->item(0, 2)->text(), QStringLiteral("2026-03-14T08:45:17Z"));
  EXPECT_EQ(upcoming->Countdown()->text(), QStringLiteral("Next AOS: TESK-RN4 in 00:45:17"));
  now += 3000;
  upcoming->Refresh();
  EXPECT_EQ(upcoming->Countdown()->text(), QStringLiteral("Next AOS: TESK-RN4 in 00:45:14"));
}

TEST_F(OrbitWindow, TrendsShadesShadowAndPassesShowTheirPredictedPass) {
  MainWindow& w = Open();
  // One pass of TESK-RN4 over the station, a beacon every 10 s for 8 minutes.
  std::vector<std::string> times;
  for (int s = 0; s < 480; s += 10) {
    char text[20];
    std::snprintf(text, sizeof text, "2026-03-14 10:%02d:%02d", 19 + s / 60, s % 60);
    times.emplace_back(text);
  }
  Fill("VZ8HRW", times);
  w.RefreshAfterLoad();
  w.MnuTrends_Click();
  TrendsWindow* trends = w.Trends();
  ASSERT_NE(trends, nullptr);
  // The search reaches half an hour either side: at least one shadow of the 100-minute orbit.
  EXPECT_FALSE(trends->ShadowSpans().empty());
  const int panels = trends->PanelCount();
  trends->ElevationBox()->setChecked(true);
  EXPECT_EQ(trends->PanelCount(), panels + 1);

  w.MnuPasses_Click();
  PassesWindow* passes = w.Passes();
  ASSERT_NE(passes, nullptr);
  const auto& model = passes->Model();
  ASSERT_EQ(model.rowCount(), 1);
  int aos = -1;
  for (int c = 0; c < model.columnCount(); ++c) {
    if (model.headerData(c, Qt::Horizontal).toString() == QStringLiteral("Predicted AOS (UTC)")) aos = c;
  }
  ASSERT_GE(aos, 0);
  EXPECT_EQ(model.data(model.index(0, aos)).toString(), QStringLiteral("2026-03-14 10:17:56"));
  EXPECT_EQ(model.data(model.index(0, aos + 2)).toString(), QStringLiteral("65.7"));
  // 747 s above the horizon at the median on-board step of 15 s.
  EXPECT_EQ(model.data(model.index(0, aos + 3)).toLongLong(), 50);
  EXPECT_EQ(model.data(model.index(0, aos + 4)).toString(), QStringLiteral("96 %"));
}

}  // namespace
}  // namespace bt::test
