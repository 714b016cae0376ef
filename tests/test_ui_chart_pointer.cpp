// The chart under the mouse: real mouse and wheel events sent to the plot widget. A click
// picks a record, hovering tells it, the wheel zooms around the pointer, a drag pans, a
// double click shows every row; the axis and the fast paths follow the visible rows.
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolTip>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <set>

#include "test_ui_fixture.h"

namespace bt::test {
namespace {

class ChartPointerTest : public WindowTest {
 protected:
  ChannelChart& Chart() { return Window().Chart(); }
  QCustomPlot* Plot() { return Chart().Plot(); }

  // The middle of row's column, halfway up the plot area.
  QPoint RowPoint(double row) {
    const int x = static_cast<int>(std::lround(Plot()->xAxis->coordToPixel(row)));
    return {x, Plot()->axisRect()->rect().center().y()};
  }

  void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(Plot()->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(Plot(), &event);
  }
  void Press(QPoint at) { Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
  void DragTo(QPoint at) { Send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
  void Release(QPoint at) { Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
  void Click(QPoint at) {
    Press(at);
    Release(at);
  }
  void DoubleClick(QPoint at) {
    Click(at);
    Send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    Release(at);
  }
  // notches > 0 turns the wheel away from the user, which zooms in.
  void Wheel(QPoint at, int notches) {
    QWheelEvent event(QPointF(at), QPointF(Plot()->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Plot(), &event);
  }
  QString ToolTipAt(QPoint at) {
    QToolTip::hideText();
    QHelpEvent event(QEvent::ToolTip, at, Plot()->mapToGlobal(at));
    QApplication::sendEvent(Plot(), &event);
    return QToolTip::text();
  }

  double Span() { return Chart().VisibleUpper() - Chart().VisibleLower(); }
  int VisibleRows() { return Chart().LastVisibleRow() - Chart().FirstVisibleRow() + 1; }

  QMap<double, QString> Ticks() {
    auto ticker = qSharedPointerDynamicCast<QCPAxisTickerText>(Plot()->xAxis->ticker());
    return ticker ? ticker->ticks() : QMap<double, QString>();
  }

  // The bars' data after the plot has painted what is pending.
  std::vector<std::pair<double, double>> BarsData() {
    Plot()->replot();
    auto* bars = qobject_cast<QCPBars*>(Plot()->plottable(0));
    std::vector<std::pair<double, double>> data;
    if (bars == nullptr) return data;
    for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it) data.emplace_back(it->key, it->value);
    return data;
  }
};

TEST_F(ChartPointerTest, ClickingARowShowsItsRecordAndKeepsThePicture) {
  Load(40);
  const QCPAbstractPlottable* series = Plot()->plottable(0);
  const QCPRange range = Plot()->xAxis->range();
  struct Case {
    double at;  // key under the pointer
    int record;
  };
  // The middle of a bar, its edge and the gap between two bars all belong to the row.
  const Case cases[] = {{7.0, 7}, {12.3, 12}, {12.6, 13}, {40.0, 40}, {1.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Click(RowPoint(c.at));
    EXPECT_EQ(Controls().RecordSelector->value(), c.record);
    EXPECT_EQ(Controls().RxTimeLabel->text(), QString::fromStdString(RxTimeFor(c.record)));
    EXPECT_EQ(Controls().ValueBox[1]->text(), QStringLiteral("%1.00").arg(c.record * 10 + 1));
    EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#%1 / 40").arg(c.record));
  }
  EXPECT_EQ(Plot()->plottable(0), series) << "the chart was not rebuilt";
  EXPECT_EQ(Plot()->xAxis->range(), range);

  // Off the plot area (the axis labels below it) or on a row without a value: nothing.
  Click(RowPoint(1.0));
  Click(QPoint(RowPoint(20).x(), Plot()->axisRect()->rect().bottom() + 5));
  ChangeRecord(20, [&](TelemetryRecord& r) { r.Values[1] = std::nan(""); });
  Window().Option1_Click(1);
  Click(RowPoint(20));
  EXPECT_EQ(Controls().RecordSelector->value(), 1);
}

TEST_F(ChartPointerTest, ToolTipTellsTheRecordUnderThePointer) {
  struct Case {
    int channel;
    int row;
    const char* locale;
    const char* text;
  };
  const Case cases[] = {
      {1, 2, "C", "#2  2016-06-19 08:01:00  21.00 V"},
      {1, 2, "de_DE", "#2  2016-06-19 08:01:00  21,00 V"},
      {0, 3, "C", "#3  2016-06-19 08:02:00  0x1E"},  // the flags have no unit
      {6, 30, "C", "#30  2016-06-19 08:29:00  306 C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedLocale guard{QLocale(QLatin1String(c.locale))};
    Load(30);
    Controls().ChannelSelector[static_cast<std::size_t>(c.channel)]->click();
    EXPECT_EQ(ToolTipAt(RowPoint(c.row)), QLatin1String(c.text));
  }
  // Where the pointer is over no row, the chart's own tool tip.
  const QPoint below(RowPoint(5).x(), Plot()->axisRect()->rect().bottom() + 10);
  EXPECT_EQ(ToolTipAt(below), QStringLiteral("graphical value"));
  EXPECT_EQ(ToolTipAt(QPoint(2, 2)), QStringLiteral("graphical value"));
  KeepRecords(0);
  Window().Option1_Click(1);
  EXPECT_EQ(ToolTipAt(RowPoint(1)), QStringLiteral("graphical value")) << "no rows at all";
}

TEST_F(ChartPointerTest, WheelZoomsAroundThePointerAndTheAxisFollowsTheVisibleRows) {
  Load(10000);
  const QPoint at = RowPoint(2500);
  Wheel(at, 1);
  EXPECT_TRUE(Chart().Zoomed());
  EXPECT_NEAR(Span(), 10000 * 0.8, 1e-6);
  EXPECT_NEAR(Plot()->xAxis->coordToPixel(2500), at.x(), 1.0) << "the row under the pointer stays there";

  // Each zoom: a tick and a label every ChartLabelStep(visible) rows, from row 1 on, inside
  // the visible range; at 100 rows and fewer the labels space themselves, upright.
  int zoomedIn = 0;
  while (VisibleRows() > 20 && zoomedIn < 40) {
    Wheel(RowPoint(2500), 1);
    ++zoomedIn;
    SCOPED_TRACE(VisibleRows());
    const QMap<double, QString> ticks = Ticks();
    ASSERT_FALSE(ticks.isEmpty());
    EXPECT_GE(ticks.firstKey(), Chart().FirstVisibleRow());
    EXPECT_LE(ticks.lastKey(), Chart().LastVisibleRow());
    if (VisibleRows() > 100) {
      const int step = ChartLabelStep(VisibleRows());
      EXPECT_EQ(static_cast<int>(ticks.firstKey() - 1) % step, 0);
      EXPECT_EQ(ticks.size(), (Chart().LastVisibleRow() - static_cast<int>(ticks.firstKey())) / step + 1);
      EXPECT_EQ(ticks.first(), Chart().RowLabel(static_cast<int>(ticks.firstKey())));
      EXPECT_DOUBLE_EQ(Plot()->xAxis->tickLabelRotation(), -90);
    } else {
      EXPECT_DOUBLE_EQ(Plot()->xAxis->tickLabelRotation(), 0);
    }
  }
  EXPECT_LT(zoomedIn, 40);

  // Never fewer than five rows, never beyond the rows.
  Wheel(RowPoint(2500), 30);
  EXPECT_NEAR(Span(), 5.0, 1e-9);
  Wheel(RowPoint(2500), -80);
  EXPECT_FALSE(Chart().Zoomed());
  EXPECT_DOUBLE_EQ(Chart().VisibleLower(), 0.5);
  EXPECT_DOUBLE_EQ(Chart().VisibleUpper(), 10000.5);
  EXPECT_EQ(Ticks().size(), 50) << "every row shown: the window's spacing of 200 again";
}

TEST_F(ChartPointerTest, DraggingPansWithoutPickingARowAndStopsAtTheEnds) {
  Load(1000);
  Wheel(RowPoint(500), 5);  // about 328 rows
  const double span = Span();
  const double lower = Chart().VisibleLower();
  const QPoint from = RowPoint(500);
  const double keysPerPixel = span / Plot()->axisRect()->width();
  Press(from);
  DragTo(from + QPoint(-40, 0));
  DragTo(from + QPoint(-100, 3));
  Release(from + QPoint(-100, 3));
  EXPECT_NEAR(Chart().VisibleLower(), lower + 100 * keysPerPixel, 1e-6) << "the rows follow the pointer";
  EXPECT_NEAR(Span(), span, 1e-9);
  EXPECT_EQ(Controls().RecordSelector->value(), 1) << "a drag picks no row";

  Press(from);
  DragTo(from + QPoint(-5000, 0));
  Release(from + QPoint(-5000, 0));
  EXPECT_DOUBLE_EQ(Chart().VisibleUpper(), 1000.5);
  Press(from);
  DragTo(from + QPoint(5000, 0));
  Release(from + QPoint(5000, 0));
  EXPECT_DOUBLE_EQ(Chart().VisibleLower(), 0.5);
  EXPECT_NEAR(Span(), span, 1e-9);

  // Showing every row, there is nothing to pan.
  DoubleClick(RowPoint(10));
  Press(from);
  DragTo(from + QPoint(-100, 0));
  Release(from + QPoint(-100, 0));
  EXPECT_FALSE(Chart().Zoomed());
  EXPECT_DOUBLE_EQ(Chart().VisibleLower(), 0.5);
}

// A double click only shows every row: the record shown before it stays, although its
// first click picked a row at once, as every click does.
TEST_F(ChartPointerTest, DoubleClickShowsAllRowsAndKeepsTheRecordShownBefore) {
  Load(500);
  const auto expectRecord = [&](int record) {
    EXPECT_EQ(Controls().RecordSelector->value(), record);
    EXPECT_EQ(Controls().ValueBox[1]->text(), QStringLiteral("%1.00").arg(record * 10 + 1));
    EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#%1 / 500").arg(record));
  };
  Controls().RecordSelector->setValue(7);
  const std::function<void(QPoint)> sequences[] = {
      // Press, release, double click, release.
      [&](QPoint at) { DoubleClick(at); },
      // Press, release, press, double click, release.
      [&](QPoint at) {
        Click(at);
        Press(at);
        Send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        Release(at);
      },
  };
  for (const auto& doubleClick : sequences) {
    Wheel(RowPoint(100), 3);
    ASSERT_TRUE(Chart().Zoomed());
    doubleClick(RowPoint(100));
    EXPECT_FALSE(Chart().Zoomed());
    expectRecord(7);
  }

  // Through the window system, as a user's double click comes.
  Window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  QWindow* handle = Window().windowHandle();
  const auto inWindow = [&](QPoint at) { return Plot()->mapTo(&Window(), at); };
  QTest::mouseClick(handle, Qt::LeftButton, {}, inWindow(RowPoint(30)));
  expectRecord(30);
  Wheel(RowPoint(100), 3);
  QTest::mouseDClick(handle, Qt::LeftButton, {}, inWindow(RowPoint(100)));
  EXPECT_FALSE(Chart().Zoomed());
  expectRecord(30);

  // A double click whose first click picks nothing (below the plot area) has nothing to
  // take back; clicks apart still pick their rows.
  DoubleClick(QPoint(RowPoint(20).x(), Plot()->axisRect()->rect().bottom() + 5));
  expectRecord(30);
  Click(RowPoint(40));
  Click(RowPoint(41));
  expectRecord(41);
}

TEST_F(ChartPointerTest, DoubleClickLoadAndChannelSwitchShowAllRowsTheToggleKeepsTheZoom) {
  Load(500);
  Wheel(RowPoint(100), 3);
  ASSERT_TRUE(Chart().Zoomed());
  DoubleClick(RowPoint(100));
  EXPECT_FALSE(Chart().Zoomed());
  EXPECT_DOUBLE_EQ(Plot()->xAxis->range().upper, 500.5);

  Wheel(RowPoint(100), 3);
  const QCPRange zoomed = Plot()->xAxis->range();
  Controls().BarChartToggle->click();
  EXPECT_EQ(Plot()->xAxis->range(), zoomed) << "the same rows, as a line";
  EXPECT_TRUE(Chart().Zoomed());

  Controls().ChannelSelector[4]->click();
  EXPECT_FALSE(Chart().Zoomed());
  EXPECT_DOUBLE_EQ(Plot()->xAxis->range().upper, 500.5);

  Wheel(RowPoint(100), 3);
  Load(500);  // a new load, as the Open command refreshes
  EXPECT_FALSE(Chart().Zoomed());
  EXPECT_DOUBLE_EQ(Plot()->xAxis->range().lower, 0.5);
  EXPECT_EQ(Ticks().size(), 50);
}

TEST_F(ChartPointerTest, KeysZoomPanAndShowAll) {
  Load(1000);
  Chart().Widget()->setFocus();
  const auto key = [&](int k) {
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(Plot(), &event);
  };
  key(Qt::Key_Plus);
  EXPECT_NEAR(Span(), 800, 1e-6);
  key(Qt::Key_Right);
  EXPECT_NEAR(Chart().VisibleLower(), 100.5 + 80, 1e-6);
  key(Qt::Key_Minus);
  EXPECT_FALSE(Chart().Zoomed());
  key(Qt::Key_Plus);
  key(Qt::Key_Home);
  EXPECT_FALSE(Chart().Zoomed());
}

// The dense paths stay right when zoomed: bars keep, of the visible rows only, the highest
// and lowest of each pixel column; thin bars go edge to edge and a dense line unsmoothed.
TEST_F(ChartPointerTest, DenseBarsAndLineFollowTheZoomedRange) {
  FillRecords(10000);
  ChangeRecords([](int i, TelemetryRecord& r) { r.Values[1] = std::fmod(i * 7919.0, 1013.0) - 400.0; });
  Window().SetRecordSelectorMaximum(10000);
  Window().Option1_Click(1);

  struct Case {
    int notches;      // from all rows
    bool everyRow;    // as many rows as pixels or fewer: every visible row is a bar
    bool edgeToEdge;  // narrower than 4 pixels
  };
  const Case cases[] = {{0, false, true}, {6, false, true}, {12, true, true}, {19, true, false}};
  for (const Case& c : cases) {
    Controls().ChannelSelector[1]->click();
    Wheel(RowPoint(6000), c.notches);
    SCOPED_TRACE(VisibleRows());
    const auto data = BarsData();
    const int first = Chart().FirstVisibleRow();
    const int last = Chart().LastVisibleRow();
    ASSERT_FALSE(data.empty());
    EXPECT_GE(data.front().first, first - 1);
    EXPECT_LE(data.back().first, last + 1);
    std::set<int> kept;
    for (const auto& [k, v] : data) kept.insert(static_cast<int>(k));
    if (c.everyRow) {
      for (int row = first; row <= last; ++row) EXPECT_TRUE(kept.count(row)) << row;
    } else {
      EXPECT_LT(data.size(), static_cast<std::size_t>(last - first + 1));
      // Each pixel column's highest and lowest visible rows are among the bars.
      std::map<int, std::pair<int, int>> columns;  // pixel -> highest row, lowest row
      for (int row = first; row <= last; ++row) {
        const int pixel = static_cast<int>(std::floor(Plot()->xAxis->coordToPixel(row)));
        auto [it, fresh] = columns.try_emplace(pixel, row, row);
        if (Chart().Value(row) > Chart().Value(it->second.first)) it->second.first = row;
        if (Chart().Value(row) < Chart().Value(it->second.second)) it->second.second = row;
      }
      for (const auto& [pixel, rows] : columns) {
        EXPECT_TRUE(kept.count(rows.first)) << "highest of pixel " << pixel;
        EXPECT_TRUE(kept.count(rows.second)) << "lowest of pixel " << pixel;
      }
    }
    auto* bars = qobject_cast<QCPBars*>(Plot()->plottable(0));
    ASSERT_NE(bars, nullptr);
    EXPECT_DOUBLE_EQ(bars->width(), c.edgeToEdge ? 1.0 : 0.7);
    EXPECT_EQ(bars->antialiased(), !c.edgeToEdge);
  }

  Controls().BarChartToggle->click();  // a line over the same zoomed rows
  auto* graph = qobject_cast<QCPGraph*>(Plot()->plottable(0));
  ASSERT_NE(graph, nullptr);
  EXPECT_TRUE(graph->antialiased()) << "a few dozen rows: smoothed";
  DoubleClick(RowPoint(6000));
  EXPECT_FALSE(graph->antialiased()) << "all 10000 rows: denser than the pixels";
  EXPECT_EQ(graph->pen().capStyle(), Qt::SquareCap);
}

}  // namespace
}  // namespace bt::test
