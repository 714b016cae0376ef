// Channel selection and the chart: frame caption, highlights, the chart's settings for
// small and large loads, the bar/line switch and the data and labels of the rows.
#include <qcustomplot.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "test_ui_fixture.h"

namespace bt::test {
namespace {

// Fixture on the main window's chart, with helpers that count highlighted value boxes and read the
// tick labels the plot actually draws.
class ChartTest : public WindowTest {
 protected:
  ChannelChart& Chart() { return Window().Chart(); }

  // Counts the value boxes whose base colour is exactly colour; a test compares this with an
  // expected count, e.g. one yellow box while the rest are white.
  int Highlighted(const QColor& colour) {
    int n = 0;
    for (QLineEdit* box : Controls().ValueBox) n += BaseColour(box) == colour ? 1 : 0;
    return n;
  }

  // The category axis as drawn: row -> label, for the rows that carry a tick.
  QMap<double, QString> Ticks() {
    // The cast gives null when the x axis carries any ticker other than a text ticker, so callers
    // then get an empty map instead of dereferencing null.
    auto ticker = qSharedPointerDynamicCast<QCPAxisTickerText>(Chart().Plot()->xAxis->ticker());
    return ticker ? ticker->ticks() : QMap<double, QString>();
  }
};

// Yellow marks the selected channel's value box; white marks every other box once some channel is
// selected.
const QColor kYellow(255, 255, 192);
const QColor kWhite(255, 255, 255);

TEST_F(ChartTest, SelectionNamesTheChannelAndHighlightsItsBox) {
  struct Case {
    int index;
    const char* caption;
  };
  const Case cases[] = {{0, "Flags"}, {1, "Battery Voltage (V)"}, {6, "COM Temperature (C)"}, {8, "Battery Temperature (C)"}};
  FillRecords(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    Window().Option1_Click(c.index);
    EXPECT_EQ(Window().SelectedChannel(), c.index);
    EXPECT_EQ(Controls().ChartFrame->title(), QLatin1String(c.caption));
    EXPECT_EQ(BaseColour(Controls().ValueBox[static_cast<std::size_t>(c.index)]), kYellow);
    EXPECT_EQ(Highlighted(kYellow), 1);
    EXPECT_EQ(Highlighted(kWhite), 8);
    // FillRecords gives channel c of record r the value 10 * r + c, so record 2 of channel 6
    // charts as 26.
    EXPECT_DOUBLE_EQ(Chart().Value(2), 20 + c.index) << "the chart shows that channel";
  }
}

TEST_F(ChartTest, BeforeAnySelectionBoxesAreGreyAndTheFrameUntitled) {
  // Until a channel is chosen, every box keeps the grey (240, 240, 240) and the selected index
  // still reads 0.
  EXPECT_EQ(Highlighted(QColor(240, 240, 240)), kChannelCount);
  EXPECT_TRUE(Controls().ChartFrame->title().isEmpty());
  EXPECT_EQ(Window().SelectedChannel(), 0);
}

TEST_F(ChartTest, ProgramSelectionSwitchesTheOthersOffButNotItself) {
  FillRecords(2);
  // click() goes through the button group as a user's click would, unlike calling Option1_Click
  // directly.
  Controls().ChannelSelector[3]->click();  // the user's choice
  EXPECT_EQ(Window().SelectedChannel(), 3);
  EXPECT_EQ(Controls().ChartFrame->title(), QStringLiteral("Current Out (mA)"));
  EXPECT_TRUE(Controls().ChannelSelector[3]->isChecked());

  // Option1_Click clears every selector, the chosen one included; the next line plays the caller
  // re-checking selector 1.
  Window().Option1_Click(1);  // as a load does; the caller switches selector 1 on itself
  for (QRadioButton* selector : Controls().ChannelSelector) EXPECT_FALSE(selector->isChecked());
  Controls().ChannelSelector[1]->setChecked(true);
  // The group stays exclusive after the program's selection, so clicking selector 2 must uncheck
  // selector 1.
  EXPECT_TRUE(Controls().ChannelGroup->exclusive());
  Controls().ChannelSelector[2]->click();
  EXPECT_FALSE(Controls().ChannelSelector[1]->isChecked());
  EXPECT_EQ(Window().SelectedChannel(), 2);
}

TEST_F(ChartTest, CategoryAxisSpacingFollowsTheRecordCount) {
  struct Case {
    int records;
    bool autoScale;
    int step;  // rows per tick and per label when not automatic
  };
  // Up to 100 records the chart scales itself; above that the table fits records / 50 rounded half
  // to even: 125 gives 2.5 and so 2, 126 gives 3, 175 gives 3.5 and so 4, 225 gives 4.5 and so 4.
  const Case cases[] = {{100, true, 0}, {101, false, 2}, {125, false, 2}, {126, false, 3},
                        {175, false, 4}, {225, false, 4}, {10000, false, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    FillRecords(c.records);
    Window().Option1_Click(1);
    EXPECT_EQ(Chart().RowCount(), c.records);
    EXPECT_EQ(Chart().AutoScale(), c.autoScale);
    if (c.autoScale) continue;
    EXPECT_EQ(Chart().RowsPerTick(), c.step);
    EXPECT_EQ(Chart().RowsPerLabel(), c.step);
    // Drawn: a labelled tick at rows 1, 1 + k, 1 + 2k, ... and nowhere else.
    const QMap<double, QString> ticks = Ticks();
    // Ceiling division: 101 records at step 2 give (101 + 1) / 2 = 51 ticks, at rows 1, 3, ...,
    // 101.
    EXPECT_EQ(ticks.size(), (c.records + c.step - 1) / c.step);
    // substr(11) cuts the "YYYY-MM-DD " prefix, leaving the time of day as the label.
    EXPECT_EQ(ticks.value(1), QString::fromStdString(RxTimeFor(1).substr(11)));
    EXPECT_EQ(ticks.value(1 + c.step), QString::fromStdString(RxTimeFor(1 + c.step).substr(11)));
    // Every non-automatic step is at least 2, so row 2 must never carry a tick.
    EXPECT_FALSE(ticks.contains(2));
  }
}

TEST_F(ChartTest, AutomaticLabelsNeverOverlap) {
  for (int records : {1, 12, 40, 100}) {
    SCOPED_TRACE(records);
    FillRecords(records);
    Window().Option1_Click(1);
    QCustomPlot* plot = Chart().Plot();
    const QMap<double, QString> ticks = Ticks();
    ASSERT_FALSE(ticks.isEmpty());
    EXPECT_EQ(ticks.firstKey(), 1);
    const QFontMetrics metrics(plot->xAxis->tickLabelFont());
    // Starts far to the left, so the first label always passes the check.
    double previousRight = -1e9;
    for (auto it = ticks.cbegin(); it != ticks.cend(); ++it) {
      const double centre = plot->xAxis->coordToPixel(it.key());
      const double half = metrics.horizontalAdvance(it.value()) / 2.0;
      // Each label's left edge must lie strictly right of the previous label's right edge,
      // measured in pixels with the axis font.
      EXPECT_LT(previousRight, centre - half) << "label of row " << it.key();
      previousRight = centre + half;
    }
  }
}

TEST_F(ChartTest, SmallLoadAfterLargeSwitchesAutomaticScalingOnAndKeepsTheSpacing) {
  FillRecords(10000);
  Window().Option1_Click(1);
  FillRecords(50);
  Window().Option1_Click(1);
  EXPECT_TRUE(Chart().AutoScale());
  // The 200-row spacing set by the 10000-record load is kept even though scaling is automatic
  // again.
  EXPECT_EQ(Chart().RowsPerTick(), 200);
  EXPECT_EQ(Chart().RowsPerLabel(), 200);
  EXPECT_EQ(Chart().RowCount(), 50);
}

TEST_F(ChartTest, ToggleSwitchesBetweenBarsAndLine) {
  FillRecords(20);
  Window().Option1_Click(4);
  QCustomPlot* plot = Chart().Plot();
  EXPECT_EQ(Chart().ChartType(), kBarChart);
  // Pen widths are kept in twips: 30 twips at 15 twips per pixel (96 dpi) draws as the 2-pixel
  // line checked below.
  EXPECT_FLOAT_EQ(Chart().PenWidth(), 1.0f);
  ASSERT_EQ(plot->plottableCount(), 1);
  auto* bars = qobject_cast<QCPBars*>(plot->plottable(0));
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->brush().style(), Qt::SolidPattern);
  EXPECT_EQ(bars->data()->size(), 20);

  Controls().BarChartToggle->click();
  EXPECT_FALSE(Controls().BarChartToggle->isChecked());
  EXPECT_EQ(Chart().ChartType(), kLineChart);
  EXPECT_FLOAT_EQ(Chart().PenWidth(), 30.0f);
  ASSERT_EQ(plot->plottableCount(), 1);
  auto* graph = qobject_cast<QCPGraph*>(plot->plottable(0));
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->data()->size(), 20);
  EXPECT_DOUBLE_EQ(graph->pen().widthF(), 2.0) << "30 twips";
  EXPECT_EQ(Window().SelectedChannel(), 4) << "the same channel, charted again";
  // Record 20 of channel 4 is 10 * 20 + 4 = 204, so the line is drawn from the same data the bars
  // used.
  EXPECT_DOUBLE_EQ(Chart().Value(20), 204);

  Controls().BarChartToggle->click();
  EXPECT_EQ(Chart().ChartType(), kBarChart);
  EXPECT_NE(qobject_cast<QCPBars*>(plot->plottable(0)), nullptr);
}

// Toggling before any selection charts channel 0 (record 3 gives 30) but neither titles the frame
// nor highlights a box.
TEST_F(ChartTest, ToggleBeforeAnySelectionChartsChannelZeroOnly) {
  FillRecords(3);
  Controls().BarChartToggle->click();
  EXPECT_EQ(Chart().RowCount(), 3);
  EXPECT_DOUBLE_EQ(Chart().Value(3), 30);
  EXPECT_TRUE(Controls().ChartFrame->title().isEmpty());
  EXPECT_EQ(Highlighted(QColor(240, 240, 240)), kChannelCount);
}

TEST_F(ChartTest, PointsTakeTheGeneralNumberTextNotTheDisplayRounding) {
  // Under a locale with a decimal comma the points must match the C locale, so the plotted values
  // cannot depend on locale text.
  for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
    SCOPED_TRACE(locale.name().toStdString());
    ScopedLocale guard(locale);
    FillRecords(3);
    ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[1] = 4.436; });
    ChangeRecord(2, [&](TelemetryRecord& r) { r.Values[1] = 0.1 + 0.2; });  // 15 significant digits make this 0.3
    ChangeRecord(3, [&](TelemetryRecord& r) { r.Values[1] = -2700; });
    Window().Option1_Click(1);
    EXPECT_DOUBLE_EQ(Chart().Value(1), 4.436);
    // Exact equality here, because 0.1 + 0.2 lies within the few ulps of 0.3 that EXPECT_DOUBLE_EQ
    // would accept.
    EXPECT_EQ(Chart().Value(2), 0.3);
    EXPECT_DOUBLE_EQ(Chart().Value(3), -2700);
  }
}

// The chart plots what the value's 15-significant-digit text reads back as: the cases
// where that differs from the value itself.
TEST_F(ChartTest, PointsAreTheValueRoundedToFifteenSignificantDigits) {
  // The largest double written with 15 significant digits rounds up past the largest finite value,
  // so it reads back as no point.
  const double max = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    double plotted;  // NaN: no point
  } cases[] = {
      {10.588235294117647, 10.5882352941176},
      {4.436, 4.436},
      {-0.0, 0.0},
      {inf, inf},
      {-inf, -inf},
      {std::nan(""), std::nan("")},
      {max, std::nan("")},  // its text rounds up beyond the largest double
  };
  // One record per case; ChangeRecords numbers records from 1, hence cases[i - 1].
  FillRecords(static_cast<int>(std::size(cases)));
  ChangeRecords([&](int i, TelemetryRecord& r) { r.Values[1] = cases[i - 1].value; });
  Window().Option1_Click(1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const double plotted = Chart().Value(static_cast<int>(i) + 1);
    if (std::isnan(cases[i].plotted)) {
      EXPECT_TRUE(std::isnan(plotted)) << plotted;
    } else {
      EXPECT_EQ(plotted, cases[i].plotted);
      // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked apart; the -0.0 case
      // must plot as +0.0.
      EXPECT_EQ(std::signbit(plotted), std::signbit(cases[i].plotted));
    }
  }
}

// A standalone chart: a shorter second series replaces the first, rows past its end read NaN, and
// labels missing from a short label list come back empty.
TEST(ChannelChartSeries, ASeriesReplacesTheLastAndPadsMissingLabels) {
  ChannelChart chart;
  const std::vector<double> first = {1, 2, 3, 4};
  chart.SetSeries(first, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
  const std::vector<double> second = {7.5, -1};
  chart.SetSeries(second, {QStringLiteral("x")});
  EXPECT_EQ(chart.RowCount(), 2);
  EXPECT_EQ(chart.Value(1), 7.5);
  EXPECT_EQ(chart.Value(2), -1);
  EXPECT_TRUE(std::isnan(chart.Value(3)));
  EXPECT_EQ(chart.RowLabel(1), QStringLiteral("x"));
  EXPECT_TRUE(chart.RowLabel(2).isEmpty());
  EXPECT_TRUE(chart.RowLabel(3).isEmpty());
}

TEST_F(ChartTest, RowLabelsAreTheTimeOfDay) {
  FillRecords(4);
  // Each label is whatever follows the date: a plain date gives an empty label, and "1234" passes
  // through unchecked.
  ChangeRecord(1, [&](TelemetryRecord& r) { r.RxTime = "2016-06-19 12:34:56"; });
  ChangeRecord(2, [&](TelemetryRecord& r) { r.RxTime = ""; });
  ChangeRecord(3, [&](TelemetryRecord& r) { r.RxTime = "2016-06-19"; });
  ChangeRecord(4, [&](TelemetryRecord& r) { r.RxTime = "2016-06-19 1234"; });
  Window().Option1_Click(1);
  EXPECT_EQ(Chart().RowLabel(1), QStringLiteral("12:34:56"));
  EXPECT_TRUE(Chart().RowLabel(2).isEmpty());
  EXPECT_TRUE(Chart().RowLabel(3).isEmpty());
  EXPECT_EQ(Chart().RowLabel(4), QStringLiteral("1234"));
}

// After a load with records, an empty load must leave one plottable holding no points and no ticks
// at all.
TEST_F(ChartTest, NoRecordsGiveAnEmptyChart) {
  FillRecords(5);
  Window().Option1_Click(2);
  KeepRecords(0);
  Window().Option1_Click(2);
  EXPECT_EQ(Chart().RowCount(), 0);
  EXPECT_TRUE(Ticks().isEmpty());
  ASSERT_EQ(Chart().Plot()->plottableCount(), 1);
  EXPECT_EQ(Chart().Plot()->plottable(0)->interface1D()->dataCount(), 0);
}

}  // namespace
}  // namespace bt::test
