// The trends window: panels per chosen channel over one UTC time axis, fed from the main
// window's records, and the pointer acting on all panels at once.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <string>

#include "core/date_time.h"
#include "tests/test_ui_fixture.h"
#include "ui/trends_window.h"

namespace bt::test {
namespace {

constexpr int kPassLength = 30;
// The first beacon of the log: 2024-03-01 10:00:00 UTC.
const std::int64_t kStart = SecondsSinceEpoch({2024, 3, 1, 10, 0, 0});

std::string TimeText(std::int64_t seconds) {
  char text[kDateTimeChars + 1] = {};
  WriteDateTime(seconds, text);
  return std::string(text, kDateTimeChars);
}

class TrendsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    QSettings().remove(QStringLiteral("Trends"));
  }
  void TearDown() override { QSettings().remove(QStringLiteral("Trends")); }

  // Two satellites, each with two passes of kPassLength beacons 20 s apart, the second
  // pass three hours after the first; the satellites' beacons interleave.
  void LoadTwoPasses() {
    Records().Clear();
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < kPassLength; ++i) {
        for (int sat = 0; sat < 2; ++sat) {
          TelemetryRecord r;
          r.Callsign = sat == 0 ? "VZ4QLP" : "VZ8HRW";
          r.RxTime = TimeText(kStart + pass * 3 * 3600 + i * 20 + sat * 7);
          for (int c = 0; c < kChannelCount; ++c) {
            r.Values[static_cast<std::size_t>(c)] = c + sat * 0.5 + std::sin(i / 5.0) + pass;
          }
          Records().Append(r);
        }
      }
    }
    Window().RefreshAfterLoad();
  }

  TrendsWindow& OpenTrends() {
    QAction* action = Window().findChild<QAction*>(QStringLiteral("MnuTrends"));
    EXPECT_NE(action, nullptr);
    if (action != nullptr) action->trigger();
    TrendsWindow* trends = Window().Trends();
    trends->resize(900, 640);
    QApplication::processEvents();
    trends->Plot()->replot();  // lays the panels out
    return *trends;
  }

  QCustomPlot* Plot() { return Window().Trends()->Plot(); }
  // The point of a time, halfway up panel.
  QPoint PointAt(int panel, double seconds) {
    QCPAxisRect* rect = Window().Trends()->Panel(panel);
    const int x = static_cast<int>(std::lround(rect->axis(QCPAxis::atBottom)->coordToPixel(seconds)));
    return {x, rect->rect().center().y()};
  }
  void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(Plot()->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(Plot(), &event);
  }
  void Click(QPoint at) {
    Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }
  void Wheel(QPoint at, int notches) {
    QWheelEvent event(QPointF(at), QPointF(Plot()->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Plot(), &event);
  }
  // The time range of every panel, as text, so that a failure shows which panel strayed.
  std::string Ranges() {
    std::string out;
    for (int p = 0; p < Window().Trends()->PanelCount(); ++p) {
      const QCPRange range = Window().Trends()->Panel(p)->axis(QCPAxis::atBottom)->range();
      out += std::to_string(range.lower) + ".." + std::to_string(range.upper) + " ";
    }
    return out;
  }
};

TEST_F(TrendsTest, PanelsFollowTheCheckboxesAndTheChoiceIsRemembered) {
  LoadTwoPasses();
  TrendsWindow& trends = OpenTrends();
  EXPECT_TRUE(trends.isVisible());
  EXPECT_EQ(trends.Channels(), kDefaultTrendChannels);
  ASSERT_EQ(trends.PanelCount(), static_cast<int>(kDefaultTrendChannels.size()));
  EXPECT_EQ(trends.Panel(0)->axis(QCPAxis::atLeft)->label(), QStringLiteral("Battery Voltage (V)"));

  trends.ChannelBox(6)->click();
  trends.ChannelBox(1)->click();
  EXPECT_EQ(trends.Channels(), (std::vector<int>{2, 3, 6, 8}));
  ASSERT_EQ(trends.PanelCount(), 4);
  QStringList labels;
  for (int p = 0; p < trends.PanelCount(); ++p) labels.append(trends.Panel(p)->axis(QCPAxis::atLeft)->label());
  EXPECT_EQ(labels, (QStringList{QStringLiteral("Current In (mA)"), QStringLiteral("Current Out (mA)"),
                                 QStringLiteral("COM Temperature (C)"), QStringLiteral("Battery Temperature (C)")}));
  // Only the lowest panel carries the time labels.
  EXPECT_FALSE(trends.Panel(0)->axis(QCPAxis::atBottom)->tickLabels());
  EXPECT_TRUE(trends.Panel(3)->axis(QCPAxis::atBottom)->tickLabels());

  // A window opened later, as in the next run, starts with the same choice; none at all
  // is a choice too.
  EXPECT_EQ(TrendsWindow().Channels(), (std::vector<int>{2, 3, 6, 8}));
  trends.SetChannels({});
  EXPECT_EQ(trends.PanelCount(), 0);
  EXPECT_EQ(TrendsWindow().Channels(), std::vector<int>{});
}

TEST_F(TrendsTest, EachSatelliteIsOneColouredLineBrokenBetweenPasses) {
  LoadTwoPasses();
  TrendsWindow& trends = OpenTrends();
  QCustomPlot* plot = trends.Plot();
  // A graph per satellite and panel; the legend names each satellite once.
  ASSERT_EQ(plot->graphCount(), 2 * trends.PanelCount());
  ASSERT_NE(plot->legend, nullptr);
  ASSERT_EQ(plot->legend->itemCount(), 2);
  EXPECT_EQ(plot->graph(0)->name(), QStringLiteral("VZ4QLP (VALMORA-5)"));
  EXPECT_EQ(plot->graph(1)->name(), QStringLiteral("VZ8HRW (TESK-RN4)"));
  EXPECT_NE(plot->graph(0)->pen().color(), plot->graph(1)->pen().color());
  EXPECT_EQ(plot->graph(0)->pen().color(), plot->graph(2)->pen().color());  // the same satellite, next panel
  for (int g = 0; g < plot->graphCount(); ++g) {
    const auto data = plot->graph(g)->data();
    int gaps = 0;
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) gaps += std::isnan(it->value) ? 1 : 0;
    EXPECT_EQ(data->size(), 2 * kPassLength + 1) << "graph " << g;
    EXPECT_EQ(gaps, 1) << "graph " << g;
  }
  // The axis is UTC and spans both passes, with the date at every zoom.
  auto ticker = qSharedPointerDynamicCast<QCPAxisTickerDateTime>(trends.Panel(0)->axis(QCPAxis::atBottom)->ticker());
  ASSERT_TRUE(ticker);
  EXPECT_EQ(ticker->timeZone(), QTimeZone::utc());
  EXPECT_LT(trends.VisibleFrom(), static_cast<double>(kStart));
  EXPECT_GT(trends.VisibleTo(), static_cast<double>(kStart + 3 * 3600 + kPassLength * 20));
  EXPECT_EQ(ticker->dateTimeFormat(), QStringLiteral("yyyy-MM-dd\nhh:mm"));
}

TEST_F(TrendsTest, AClickInAnyPanelShowsTheNearestRecordAndTheCursorFollows) {
  LoadTwoPasses();
  TrendsWindow& trends = OpenTrends();
  // Zoomed into the second pass, so that one pixel is less than a beacon's step.
  const double second = static_cast<double>(kStart + 3 * 3600);
  for (int p = 0; p < trends.PanelCount(); ++p) trends.Panel(p)->axis(QCPAxis::atBottom)->setRange(second - 60, second + 600);
  Plot()->replot();

  struct Case {
    int panel;
    double at;
    int record;
  };
  // Records of the second pass start at 61; the satellites alternate 7 s apart.
  const Case cases[] = {
      {0, second, 61},
      {1, second + 6, 62},
      {3, second + 41, 65},
      {2, second + 590, 120},  // past the pass's end, still nearest to its last beacon
  };
  for (const Case& c : cases) {
    Click(PointAt(c.panel, c.at));
    EXPECT_EQ(Controls().RecordSelector->value(), c.record) << "panel " << c.panel;
  }
  // The record on show is the cursor in every panel, at its time.
  Controls().RecordSelector->setValue(64);
  int cursors = 0;
  for (int i = 0; i < Plot()->itemCount(); ++i) {
    auto* line = qobject_cast<QCPItemStraightLine*>(Plot()->item(i));
    if (line == nullptr) continue;
    ++cursors;
    EXPECT_TRUE(line->visible());
    EXPECT_EQ(line->point1->key(), second + 27);
  }
  EXPECT_EQ(cursors, trends.PanelCount());
  // A drag is no click: the record stays.
  const QPoint from = PointAt(1, second + 100);
  Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Send(QEvent::MouseMove, from + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(Controls().RecordSelector->value(), 64);
}

TEST_F(TrendsTest, ZoomPanAndResetActOnEveryPanel) {
  LoadTwoPasses();
  TrendsWindow& trends = OpenTrends();
  ASSERT_GE(trends.PanelCount(), 2);
  const double wholeFrom = trends.VisibleFrom();
  const double wholeTo = trends.VisibleTo();

  Wheel(PointAt(0, static_cast<double>(kStart)), 3);
  EXPECT_LT(trends.VisibleTo() - trends.VisibleFrom(), 0.7 * (wholeTo - wholeFrom)) << "zoomed in";
  const double zoomedFrom = trends.VisibleFrom();
  for (int p = 1; p < trends.PanelCount(); ++p) {
    EXPECT_EQ(trends.Panel(p)->axis(QCPAxis::atBottom)->range(), trends.Panel(0)->axis(QCPAxis::atBottom)->range())
        << Ranges();
  }
  EXPECT_TRUE(trends.Zoomed());

  // A drag in the last panel moves all the panels' time the same way.
  Plot()->replot();
  const QPoint from = PointAt(trends.PanelCount() - 1, static_cast<double>(kStart) + 600);
  Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Send(QEvent::MouseMove, from + QPoint(-100, 0), Qt::NoButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, from + QPoint(-100, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_GT(trends.VisibleFrom(), zoomedFrom) << "dragged to later times";
  const QCPRange moved = trends.Panel(0)->axis(QCPAxis::atBottom)->range();
  for (int p = 1; p < trends.PanelCount(); ++p) {
    EXPECT_EQ(trends.Panel(p)->axis(QCPAxis::atBottom)->range(), moved) << "panel " << p;
  }

  // Records arriving keep the user's span...
  TelemetryRecord late = Records()[Records().Count()];
  late.RxTime = TimeText(kStart + 5 * 3600);
  Records().Append(late);
  trends.FollowRecords(&Records());
  EXPECT_EQ(trends.Panel(0)->axis(QCPAxis::atBottom)->range(), moved);

  // ...and a double click shows the whole span again, which then follows new records.
  const QPoint at = PointAt(0, trends.VisibleFrom() + 10);
  Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  Send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(trends.Zoomed());
  EXPECT_GT(trends.VisibleTo(), static_cast<double>(kStart + 5 * 3600));
  late.RxTime = TimeText(kStart + 26 * 3600);
  Records().Append(late);
  trends.FollowRecords(&Records());
  EXPECT_GT(trends.VisibleTo(), static_cast<double>(kStart + 26 * 3600));
  EXPECT_EQ(qSharedPointerDynamicCast<QCPAxisTickerDateTime>(trends.Panel(0)->axis(QCPAxis::atBottom)->ticker())
                ->dateTimeFormat(),
            QStringLiteral("yyyy-MM-dd\nhh:mm"))
      << "past midnight the labels carry the date";
}

// The keyboard alone drives the plot; while zoomed "zoomed: Reset" shows, and Reset (or
// Home) brings the whole span back, which then follows new records again. A click that
// shows a record (a hand moves a pixel or two) leaves the view following.
TEST_F(TrendsTest, KeysZoomPanAndResetAndAClickKeepsFollowing) {
  LoadTwoPasses();
  TrendsWindow& trends = OpenTrends();
  trends.show();
  trends.activateWindow();
  const double wholeFrom = trends.VisibleFrom();
  const double wholeTo = trends.VisibleTo();
  EXPECT_TRUE(trends.ZoomedBar()->isHidden());

  // Tab reaches the plot.
  trends.ChannelBox(0)->setFocus();
  for (int i = 0; i < 20 && !Plot()->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(Plot()->hasFocus()) << "Tab does not reach the plot";

  QTest::keyClick(Plot(), Qt::Key_Plus);
  EXPECT_NEAR(trends.VisibleTo() - trends.VisibleFrom(), (wholeTo - wholeFrom) / 2, 1.0);
  EXPECT_TRUE(trends.Zoomed());
  EXPECT_FALSE(trends.ZoomedBar()->isHidden());
  const double zoomedFrom = trends.VisibleFrom();
  QTest::keyClick(Plot(), Qt::Key_Right);
  EXPECT_NEAR(trends.VisibleFrom() - zoomedFrom, (wholeTo - wholeFrom) / 20, 1.0);
  QTest::keyClick(Plot(), Qt::Key_Left);
  QTest::keyClick(Plot(), Qt::Key_Left);
  EXPECT_LT(trends.VisibleFrom(), zoomedFrom);
  QTest::keyClick(Plot(), Qt::Key_Minus);
  QTest::keyClick(Plot(), Qt::Key_Minus);
  EXPECT_NEAR(trends.VisibleTo() - trends.VisibleFrom(), (wholeTo - wholeFrom) * 2, 1.0);
  QTest::keyClick(Plot(), Qt::Key_Home);
  EXPECT_FALSE(trends.Zoomed());
  EXPECT_TRUE(trends.ZoomedBar()->isHidden());
  EXPECT_EQ(trends.VisibleFrom(), wholeFrom);

  // Zoomed again, Reset follows new records once more.
  QTest::keyClick(Plot(), Qt::Key_Plus);
  trends.ResetButton()->click();
  EXPECT_FALSE(trends.Zoomed());
  TelemetryRecord late = Records()[Records().Count()];
  late.RxTime = TimeText(kStart + 5 * 3600);
  Records().Append(late);
  trends.FollowRecords(&Records());
  EXPECT_GT(trends.VisibleTo(), static_cast<double>(kStart + 5 * 3600));

  // A click with a pixel of jitter shows a record and leaves following on.
  Plot()->replot();
  const QPoint at = PointAt(0, static_cast<double>(kStart) + 100);
  Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  Send(QEvent::MouseMove, at + QPoint(2, 0), Qt::NoButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, at + QPoint(2, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(trends.Zoomed()) << "a click stopped following";
  late.RxTime = TimeText(kStart + 7 * 3600);
  Records().Append(late);
  trends.FollowRecords(&Records());
  EXPECT_GT(trends.VisibleTo(), static_cast<double>(kStart + 7 * 3600));

  // The pointer's read-out: the record nearest in time, its time and values.
  trends.SetChannels({1});
  trends.ShowReadout(static_cast<double>(kStart) + 1);
  EXPECT_EQ(trends.Readout()->text(), QStringLiteral("#1  %1 UTC  VZ4QLP (VALMORA-5): Battery Voltage %2 V")
                                          .arg(QString::fromStdString(TimeText(kStart)))
                                          .arg(QString::fromStdString(FormatDisplay(1, Records()[1].Values[1], '.'))));
  // Zoomed to seconds, the date stays on the axis.
  for (int i = 0; i < 12; ++i) QTest::keyClick(Plot(), Qt::Key_Plus);
  EXPECT_EQ(qSharedPointerDynamicCast<QCPAxisTickerDateTime>(trends.Panel(0)->axis(QCPAxis::atBottom)->ticker())
                ->dateTimeFormat(),
            QStringLiteral("yyyy-MM-dd\nhh:mm:ss"));
  // Esc closes the window.
  QTest::keyClick(Plot(), Qt::Key_Escape);
  EXPECT_FALSE(trends.isVisible());
}

TEST_F(TrendsTest, LimitsShowAsBandsOfTheirColour) {
  LoadTwoPasses();
  TrendsWindow& trends = OpenTrends();
  const auto bands = [&] {
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < trends.Plot()->itemCount(); ++i) {
      auto* band = qobject_cast<QCPItemRect*>(trends.Plot()->item(i));
      if (band != nullptr && band->clipAxisRect() == trends.Panel(0)) {
        out.emplace_back(band->bottomRight->value(), band->topLeft->value());
      }
    }
    return out;
  };
  EXPECT_TRUE(bands().empty());
  Limits limits;
  limits.channels[1] = {0.5, 1.0, 2.0, 2.5};  // Battery Voltage, panel 0
  trends.SetLimits(limits);
  const auto shown = bands();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].second, 0.5);  // red below redLow
  EXPECT_EQ(shown[1].first, 2.5);   // red above redHigh
  EXPECT_EQ(shown[2], std::make_pair(0.5, 1.0));
  EXPECT_EQ(shown[3], std::make_pair(2.0, 2.5));
}

TEST_F(TrendsTest, SavesThePlotAsPngOrSvgAtItsSize) {
  LoadTwoPasses();
  TrendsWindow& trends = OpenTrends();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString png = folder.filePath(QStringLiteral("trends.png"));
  const QString svg = folder.filePath(QStringLiteral("trends.svg"));
  trends.ChooseImagePath = [&](const QString&) { return png; };
  trends.findChild<QPushButton*>(QStringLiteral("SaveImageButton"))->click();
  EXPECT_EQ(QImage(png).size(), trends.Plot()->size());
  // Its title names the satellites and the UTC range shown.
  EXPECT_EQ(trends.ImageTitle(),
            QStringLiteral("VZ4QLP (VALMORA-5), VZ8HRW (TESK-RN4): %1 to %2 UTC")
                .arg(QDateTime::fromSecsSinceEpoch(std::llround(trends.VisibleFrom()), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     QDateTime::fromSecsSinceEpoch(std::llround(trends.VisibleTo()), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
  ASSERT_TRUE(trends.SaveImage(svg));
  QFile file(svg);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains("<svg"));
  EXPECT_TRUE(text.contains(trends.ImageTitle().toUtf8())) << "the picture carries its title";
  EXPECT_TRUE(text.contains(QStringLiteral("width=\"%1").arg(trends.Plot()->width()).toLatin1())) << text.left(400).constData();
  // A place that cannot be written is told, not taken for done.
  trends.ChooseImagePath = [&](const QString&) { return folder.filePath(QStringLiteral("missing/x.png")); };
  trends.findChild<QPushButton*>(QStringLiteral("SaveImageButton"))->click();
  EXPECT_TRUE(trends.findChild<QLabel*>(QStringLiteral("TrendsStatus"))->text().startsWith(QStringLiteral("Could not")));
}

}  // namespace
}  // namespace bt::test
