#include "ui/channel_chart.h"

#include <qcustomplot.h>

#include <QFontMetrics>
#include <QLocale>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "ui/ui_support.h"

namespace bt {
namespace {

const QColor kChartBackground(240, 240, 240);
const QColor kPlotArea(255, 255, 255);
const QColor kSeries(46, 94, 160);
const QColor kSeriesEdge(28, 60, 110);
const QColor kGrid(215, 215, 215);
const QColor kAxis(90, 90, 90);

// The pen width is counted in twips, like the window's layout.
constexpr double kPenUnitsPerPixel = 15.0;
// Room at the plot's right for the chart-type box, in pixels.
constexpr int kRightMargin = 30;
// Gap between two neighbouring category labels, in pixels.
constexpr int kLabelGap = 12;
// Bars narrower than this many pixels are drawn edge to edge, without an outline of their own.
constexpr double kMinOutlinedBarPitch = 4.0;

QFont AxisFont() { return SansFont(8.0, false); }
QFont DenseAxisFont() { return SansFont(7.25, false); }

// Plot-area width before the plot has been laid out; the value axis takes about this much.
int EstimatedAxisPixels(const QCustomPlot& plot) {
  const int laidOut = plot.axisRect()->width();
  return laidOut > 50 ? laidOut : std::max(100, plot.width() - 70);
}

// Keys 1, 2, ... and the values of every row.
void EveryRow(const std::vector<double>& rowValues, QVector<double>& keys, QVector<double>& values) {
  const auto rows = static_cast<qsizetype>(rowValues.size());
  keys.resize(rows);
  values.resize(rows);
  for (qsizetype i = 0; i < rows; ++i) {
    keys[i] = static_cast<double>(i + 1);
    values[i] = rowValues[static_cast<std::size_t>(i)];
  }
}

// The rows a bar chart with more rows than pixel columns paints, so that the paint does not
// grow with the row count while the picture stays the same. Bars thinner than a pixel
// show through their outlines, and each column is filled only by the bar over its centre.
// So each column keeps: the highest and the lowest row (all bars stand on the base line,
// so these two reach as far as all the others together), the row nearest the column's
// centre, and its first and last row, whose outlines may fall into the neighbouring
// column. Rows keep their own keys, so every kept bar is drawn exactly where it was.
void PixelColumnRows(const QCPAxis& keyAxis, const std::vector<double>& values, QVector<double>& keys,
                     QVector<double>& shown) {
  keys.clear();
  shown.clear();
  struct Column {
    int at = 0;
    std::size_t first = 0, last = 0, high = 0, low = 0, centre = 0;
    double centreDistance = 0.0;
  };
  Column column;
  bool any = false;
  const auto flush = [&] {
    if (!any) return;
    std::array<std::size_t, 5> rows{column.first, column.last, column.high, column.low, column.centre};
    std::sort(rows.begin(), rows.end());
    const auto end = std::unique(rows.begin(), rows.end());
    for (auto row = rows.begin(); row != end; ++row) {
      keys.append(static_cast<double>(*row + 1));
      shown.append(values[*row]);
    }
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double value = values[i];
    if (std::isnan(value)) continue;  // draws nothing
    const double pixel = keyAxis.coordToPixel(static_cast<double>(i + 1));
    const int at = static_cast<int>(std::floor(pixel));
    const double centreDistance = std::abs(pixel - (at + 0.5));
    if (!any || at != column.at) {
      flush();
      column = Column{at, i, i, i, i, i, centreDistance};
      any = true;
      continue;
    }
    column.last = i;
    if (value > values[column.high]) column.high = i;
    if (value < values[column.low]) column.low = i;
    if (centreDistance < column.centreDistance) {
      column.centre = i;
      column.centreDistance = centreDistance;
    }
  }
  flush();
}

}  // namespace

ChannelChart::ChannelChart() : plot_(new QCustomPlot) {
  QCustomPlot& plot = *plot_;
  plot.setBackground(kChartBackground);
  plot.axisRect()->setBackground(kPlotArea);
  plot.legend->setVisible(false);
  plot.setInteractions({});
  for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
    axis->setTickLabelFont(AxisFont());
    axis->setBasePen(QPen(kAxis));
    axis->setTickPen(QPen(kAxis));
    axis->setSubTickPen(QPen(kAxis));
    axis->setTickLabelColor(kAxis.darker(150));
    axis->grid()->setSubGridVisible(false);
  }
  plot.xAxis->grid()->setVisible(false);
  plot.xAxis->setTickLength(0, 4);
  plot.xAxis->setSubTicks(false);
  plot.yAxis->grid()->setPen(QPen(kGrid, 1, Qt::DotLine));
  plot.yAxis->grid()->setZeroLinePen(QPen(kAxis.lighter(150), 1));
  plot.yAxis->setNumberFormat(QStringLiteral("gb"));
  plot.axisRect()->setupFullAxesBox(false);
  // The chart-type box sits over the lower right corner: the plot ends before it.
  plot.axisRect()->setAutoMargins(QCP::msLeft | QCP::msTop | QCP::msBottom);
  plot.axisRect()->setMargins(QMargins(0, 0, kRightMargin, 0));
  plot.xAxis2->setTicks(false);
  plot.yAxis2->setTicks(false);
  // Bars are fitted to the plot's pixel columns whenever it has been laid out anew, just
  // before it paints them.
  QObject::connect(plot_, &QCustomPlot::afterLayout, plot_, [this] { FitBarsToPixels(); });
  Render();
}

ChannelChart::~ChannelChart() { delete plot_.data(); }

QWidget* ChannelChart::Widget() const { return plot_; }

QCustomPlot* ChannelChart::Plot() const { return plot_; }

void ChannelChart::SetRowCount(int rows) {
  const auto count = static_cast<std::size_t>(std::max(rows, 0));
  values_.resize(count, 0.0);
  labels_.resize(count);
}

bool ChannelChart::CurrentPointValid() const { return column_ == 1 && row_ >= 1 && row_ <= RowCount(); }

void ChannelChart::SetData(std::string_view text, char decimalSeparator) {
  if (!CurrentPointValid()) return;
  std::string number(text);
  if (decimalSeparator != '.') std::replace(number.begin(), number.end(), decimalSeparator, '.');
  double value = std::numeric_limits<double>::quiet_NaN();
  const char* end = number.data() + number.size();
  const auto result = std::from_chars(number.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) value = std::numeric_limits<double>::quiet_NaN();
  values_[static_cast<std::size_t>(row_ - 1)] = value;
}

void ChannelChart::SetRowLabel(const QString& label) {
  if (row_ >= 1 && row_ <= RowCount()) labels_[static_cast<std::size_t>(row_ - 1)] = label;
}

double ChannelChart::Value(int row) const {
  if (row < 1 || row > RowCount()) return std::numeric_limits<double>::quiet_NaN();
  return values_[static_cast<std::size_t>(row - 1)];
}

QString ChannelChart::RowLabel(int row) const {
  if (row < 1 || row > RowCount()) return {};
  return labels_[static_cast<std::size_t>(row - 1)];
}

void ChannelChart::Render() {
  QCustomPlot& plot = *plot_;
  plot.clearPlottables();
  plot.setLocale([] {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
  }());

  const int rows = RowCount();
  const double penPixels = std::max(1.0, static_cast<double>(penWidth_) / kPenUnitsPerPixel);
  if (chartType_ == kLineChart) {
    QCPGraph* graph = plot.addGraph(plot.xAxis, plot.yAxis);
    QVector<double> keys;
    QVector<double> values;
    EveryRow(values_, keys, values);
    graph->setData(keys, values, true);
    QPen pen(kSeries, penPixels);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    // More points than pixels look the same unsmoothed, and paint several times faster.
    const bool dense = rows > EstimatedAxisPixels(plot);
    graph->setAntialiased(!dense);
    // Dense, the line is a zigzag over every pixel column; stroked as one wide polyline it
    // takes a winding fill of thousands of crossing edges (a tenth of a second and more).
    // Drawn segment by segment it takes a few milliseconds, and square ends cover the joins
    // as the round ones did.
    if (dense) pen.setCapStyle(Qt::SquareCap);
    plot.setPlottingHint(QCP::phFastPolylines, dense);
    graph->setPen(pen);
  } else {
    auto* bars = new QCPBars(plot.xAxis, plot.yAxis);
    bars->setBrush(kSeries);  // solid: a see-through brush costs many times the paint time
    const double pitch = rows > 0 ? static_cast<double>(EstimatedAxisPixels(plot)) / rows : 0.0;
    if (pitch >= kMinOutlinedBarPitch) {
      bars->setWidth(0.7);
      bars->setPen(QPen(kSeriesEdge, penPixels));
    } else {
      // Bars thinner than a pixel: edge to edge, each at least one pixel line, and not
      // smoothed, which looks the same and paints in half the time.
      bars->setWidth(1.0);
      bars->setPen(QPen(kSeries, 0));
      bars->setAntialiased(false);
    }
  }
  RenderCategoryAxis(rows);
  RenderValueAxis();
  plot.replot();  // lays the plot out, which fits the bars to it, and paints
}

void ChannelChart::FitBarsToPixels() {
  QCustomPlot& plot = *plot_;
  auto* bars = plot.plottableCount() == 1 ? qobject_cast<QCPBars*>(plot.plottable(0)) : nullptr;
  if (bars == nullptr) return;
  QVector<double> keys;
  QVector<double> values;
  if (RowCount() > plot.axisRect()->width()) {
    PixelColumnRows(*plot.xAxis, values_, keys, values);
  } else {
    EveryRow(values_, keys, values);
  }
  bars->setData(keys, values, true);
}

void ChannelChart::RenderCategoryAxis(int rows) {
  QCustomPlot& plot = *plot_;
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  QMap<double, QString> ticks;
  if (autoScale_) {
    // As many labels as fit side by side without touching.
    plot.xAxis->setTickLabelRotation(0);
    plot.xAxis->setTickLabelFont(AxisFont());
    const QFontMetrics metrics(AxisFont());
    int widest = metrics.horizontalAdvance(QStringLiteral("00:00:00"));
    for (const QString& label : labels_) widest = std::max(widest, metrics.horizontalAdvance(label));
    const int fit = std::max(1, EstimatedAxisPixels(plot) / (widest + kLabelGap));
    const int step = std::max(1, (rows + fit - 1) / fit);
    for (int row = 1; row <= rows; row += step) ticks.insert(row, labels_[static_cast<std::size_t>(row - 1)]);
  } else {
    const int tickStep = std::max(1, rowsPerTick_);
    const int labelStep = std::max(1, rowsPerLabel_);
    for (int row = 1; row <= rows; ++row) {
      const bool tick = (row - 1) % tickStep == 0;
      const bool label = (row - 1) % labelStep == 0;
      if (tick || label) ticks.insert(row, label ? labels_[static_cast<std::size_t>(row - 1)] : QString());
    }
    // Fifty or more labels only fit standing upright, and a little smaller.
    plot.xAxis->setTickLabelRotation(-90);
    plot.xAxis->setTickLabelFont(DenseAxisFont());
  }
  ticker->setTicks(ticks);
  plot.xAxis->setTicker(ticker);
  plot.xAxis->setRange(0.5, std::max(rows, 1) + 0.5);
}

void ChannelChart::RenderValueAxis() {
  QCustomPlot& plot = *plot_;
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (double value : values_) {
    if (!std::isfinite(value)) continue;
    low = std::min(low, value);
    high = std::max(high, value);
  }
  if (low > high) {
    low = 0.0;
    high = 1.0;
  }
  const bool bars = chartType_ != kLineChart;
  if (bars) {
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
  }
  if (high - low < 1e-12) {
    const double half = std::max(std::abs(high) * 0.1, 1.0);
    low -= half;
    high += half;
  }
  const double span = high - low;
  // Room for a thick line's half width, and a little air above and below.
  const double axisHeight = std::max(50, plot.axisRect()->height());
  const double penPixels = std::max(1.0, static_cast<double>(penWidth_) / kPenUnitsPerPixel);
  const double pad = span * (0.06 + (bars ? 0.0 : penPixels / 2.0 / axisHeight));
  plot.yAxis->setRange(bars && low >= 0.0 ? 0.0 : low - pad, bars && high <= 0.0 ? 0.0 : high + pad);
}

}  // namespace bt
