#include "ui/channel_chart.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/telemetry.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

const QColor kChartBackground(240, 240, 240);
const QColor kPlotArea(255, 255, 255);
const QColor kSeries(46, 94, 160);
const QColor kSeriesEdge(28, 60, 110);
const QColor kGrid(215, 215, 215);
const QColor kAxis(90, 90, 90);
// Limits and what lies beyond a red one; the mark of the record on display.
const QColor kRedLimit(208, 0, 0);
const QColor kYellowLimit(200, 150, 0);
const QColor kBeyondRed(208, 0, 0);
const QColor kBeyondRedEdge(130, 0, 0);
const QColor kRowMark(60, 60, 60);
// The layer of the record's mark, buffered on its own so that moving it repaints nothing else.
const QString kMarkLayer = QStringLiteral("rowMark");

// The pen width is counted in twips, like the window's layout.
constexpr double kPenUnitsPerPixel = 15.0;
// Room at the plot's right for the chart-type box, in pixels.
constexpr int kRightMargin = 30;
// Gap between two neighbouring category labels, in pixels.
constexpr int kLabelGap = 12;
// Bars narrower than this many pixels are drawn edge to edge, without an outline of their own.
constexpr double kMinOutlinedBarPitch = 4.0;
// Above this many rows shown the category axis gets a fixed label spacing.
constexpr int kAutoScaleLimit = 100;
// Zoom of one wheel notch (120 eighths of a degree) or one key press, and the fewest rows
// a zoom shows.
constexpr double kZoomPerStep = 0.8;
constexpr double kFewestVisibleRows = 5.0;
// Share of the visible rows one arrow key pans.
constexpr double kPanPerKey = 0.1;

QFont AxisFont() { return SansFont(8.0, false); }
QFont DenseAxisFont() { return SansFont(7.25, false); }

// Plot-area width before the plot has been laid out; the value axis takes about this much.
int EstimatedAxisPixels(const QCustomPlot& plot) {
  const int laidOut = plot.axisRect()->width();
  return laidOut > 50 ? laidOut : std::max(100, plot.width() - 70);
}

// Rows first..last (counted from 1) of a series, clipped to the rows it has.
struct RowSpan {
  std::size_t begin = 0, end = 0;  // indexes into the values
};
RowSpan Span(const std::vector<double>& values, int first, int last) {
  const auto clip = [&](int row) { return static_cast<std::size_t>(std::clamp(row, 0, static_cast<int>(values.size()))); };
  RowSpan span{clip(first - 1), clip(last)};
  if (span.end < span.begin) span.end = span.begin;
  return span;
}

// Keys and values of the rows of span.
void EveryRow(const std::vector<double>& rowValues, RowSpan span, QVector<double>& keys, QVector<double>& values) {
  const auto rows = static_cast<qsizetype>(span.end - span.begin);
  keys.resize(rows);
  values.resize(rows);
  for (qsizetype i = 0; i < rows; ++i) {
    const std::size_t row = span.begin + static_cast<std::size_t>(i);
    keys[i] = static_cast<double>(row + 1);
    values[i] = rowValues[row];
  }
}

// Bars over more rows than pixel columns. Drawn by their own outlines, rows thinner than
// a pixel each cover a pixel or not depending on where their edges fall, so that the top
// of a column would change with the rows painted in it. Instead each row is whole pixels:
// the pixel column its key falls in, from the base line's pixel to its value's. A column
// then shows the highest and the lowest of its rows however many there are, and painting
// only those two gives the very same pixels.
class DenseBars : public QCPBars {
 public:
  using QCPBars::QCPBars;
  void SetDense(bool on) { dense_ = on; }
  // Rows (key - 1) drawn red; empty: none.
  void SetBeyondRed(const std::vector<char>* rows) { beyondRed_ = rows; }

 protected:
  void draw(QCPPainter* painter) override {
    if (!dense_) {
      QCPBars::draw(painter);
      DrawBeyondRed(painter);
      return;
    }
    const QCPAxis& keys = *keyAxis();
    const QCPAxis& values = *valueAxis();
    // Far outside the plot area only as far as a pixel beyond it, so that rounding stays exact.
    const QRect area = keys.axisRect()->rect().adjusted(-1, -1, 1, 1);
    const auto pixel = [](double at, int low, int high) {
      return static_cast<int>(std::floor(std::clamp(at, static_cast<double>(low), static_cast<double>(high))));
    };
    const int base = pixel(values.coordToPixel(0.0), area.top(), area.bottom());
    painter->setPen(Qt::NoPen);
    for (auto it = data()->constBegin(); it != data()->constEnd(); ++it) {
      if (!std::isfinite(it->value)) continue;
      const int column = pixel(keys.coordToPixel(it->key), area.left(), area.right());
      const int top = pixel(values.coordToPixel(it->value), area.top(), area.bottom());
      painter->fillRect(QRect(QPoint(column, std::min(top, base)), QPoint(column, std::max(top, base))),
                        BeyondRed(it->key) ? QBrush(kBeyondRed) : brush());
    }
  }

 private:
  bool BeyondRed(double key) const {
    if (beyondRed_ == nullptr) return false;
    const auto row = static_cast<std::size_t>(key) - 1;
    return row < beyondRed_->size() && (*beyondRed_)[row] != 0;
  }
  // Over the bars drawn as usual, those beyond a red limit again in red.
  void DrawBeyondRed(QCPPainter* painter) {
    if (beyondRed_ == nullptr) return;
    QPen edge = pen();
    edge.setColor(kBeyondRedEdge);
    painter->setPen(edge);
    painter->setBrush(kBeyondRed);
    for (auto it = data()->constBegin(); it != data()->constEnd(); ++it) {
      if (std::isfinite(it->value) && BeyondRed(it->key)) painter->drawPolygon(getBarRect(it->key, it->value));
    }
  }

  bool dense_ = false;
  const std::vector<char>* beyondRed_ = nullptr;
};

// Keys and values of the rows of span that have a bar: a row without a number has none.
void EveryBar(const std::vector<double>& rowValues, RowSpan span, QVector<double>& keys, QVector<double>& values) {
  keys.clear();
  values.clear();
  for (std::size_t row = span.begin; row < span.end; ++row) {
    if (!std::isfinite(rowValues[row])) continue;
    keys.append(static_cast<double>(row + 1));
    values.append(rowValues[row]);
  }
}

// The rows dense bars paint, so that the paint does not grow with the row count while the
// picture stays the same: of each pixel column, its highest and its lowest row (each row
// fills its column from the base line to its value, so these two cover all the others).
void PixelColumnRows(const QCPAxis& keyAxis, const std::vector<double>& values, RowSpan span,
                     QVector<double>& keys, QVector<double>& shown) {
  keys.clear();
  shown.clear();
  struct Column {
    int at = 0;
    std::size_t high = 0, low = 0;
  };
  Column column;
  bool any = false;
  const auto flush = [&] {
    if (!any) return;
    const std::size_t first = std::min(column.high, column.low);
    const std::size_t second = std::max(column.high, column.low);
    keys.append(static_cast<double>(first + 1));
    shown.append(values[first]);
    if (second == first) return;
    keys.append(static_cast<double>(second + 1));
    shown.append(values[second]);
  };
  for (std::size_t i = span.begin; i < span.end; ++i) {
    const double value = values[i];
    if (!std::isfinite(value)) continue;  // draws nothing
    const int at = static_cast<int>(std::floor(keyAxis.coordToPixel(static_cast<double>(i + 1))));
    if (!any || at != column.at) {
      flush();
      column = Column{at, i, i};
      any = true;
      continue;
    }
    if (value > values[column.high]) column.high = i;
    if (value < values[column.low]) column.low = i;
  }
  flush();
}

QLocale ChartLocale() {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

}  // namespace

CategorySpacing SpacingForRows(int rows) {
  if (rows <= kAutoScaleLimit) return {true, 1};
  return {false, ChartLabelStep(rows)};
}

// The mouse and the keys on the plot: a click picks a row, a drag pans, the wheel zooms
// around the pointer, a double click shows every row; hovering a row tells its record.
// A click picks at once, so that no click waits for a double click that may follow; the
// double click then takes back what its first click picked.
class ChartPointer : public QObject {
 public:
  ChartPointer(ChannelChart& chart, QCustomPlot* plot) : QObject(plot), chart_(chart), plot_(plot) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != plot_) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        return Press(*static_cast<QMouseEvent*>(event));
      case QEvent::MouseMove:
        return Move(*static_cast<QMouseEvent*>(event));
      case QEvent::MouseButtonRelease:
        return Release(*static_cast<QMouseEvent*>(event));
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        DoubleClick();
        return true;
      case QEvent::Wheel:
        return Wheel(*static_cast<QWheelEvent*>(event));
      case QEvent::ToolTip:
        return ToolTip(*static_cast<QHelpEvent*>(event));
      case QEvent::KeyPress:
        return Key(*static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  bool Press(const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton) return false;
    QToolTip::hideText();
    pressed_ = true;
    dragging_ = false;
    pressAt_ = event.position();
    pressLower_ = chart_.VisibleLower();
    return true;
  }

  bool Move(const QMouseEvent& event) {
    if (!pressed_ || !(event.buttons() & Qt::LeftButton)) {
      // A tool tip already shown follows the pointer from row to row.
      if (QToolTip::isVisible()) ShowRowTip(event.position().toPoint(), event.globalPosition().toPoint());
      return false;
    }
    const double dx = event.position().x() - pressAt_.x();
    if (!dragging_ && std::abs(dx) + std::abs(event.position().y() - pressAt_.y()) < QApplication::startDragDistance()) {
      return true;
    }
    if (!dragging_) plot_->setCursor(Qt::ClosedHandCursor);
    dragging_ = true;
    const double width = std::max(1, plot_->axisRect()->width());
    const double keysPerPixel = (chart_.VisibleUpper() - chart_.VisibleLower()) / width;
    // The rows under the pointer stay under it: measured from where the drag began.
    chart_.PanBy(pressLower_ - dx * keysPerPixel - chart_.VisibleLower());
    return true;
  }

  bool Release(const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton || !pressed_) return false;
    pressed_ = false;
    // Only the last release counts: a double click always follows its first click's
    // release (its second press may come in between), so that is the click it takes back.
    rowBeforePick_ = 0;
    if (dragging_) {
      dragging_ = false;
      plot_->unsetCursor();
      return true;
    }
    const int row = chart_.RowAt(event.position().toPoint());
    if (row > 0 && chart_.RowClicked) {
      rowBeforePick_ = chart_.ShownRow ? chart_.ShownRow() : 0;
      chart_.RowClicked(row);
    }
    return true;
  }

  // Shows every row, and the record shown before the first click again: the pair only
  // asked for the whole chart. Its second release picks nothing.
  void DoubleClick() {
    pressed_ = false;
    if (dragging_) plot_->unsetCursor();
    dragging_ = false;
    chart_.ShowAllRowsNow();
    const int before = std::exchange(rowBeforePick_, 0);
    if (before > 0 && chart_.RowClicked) chart_.RowClicked(before);
  }

  bool Wheel(const QWheelEvent& event) {
    const QPoint delta = event.angleDelta();
    const int notches = delta.y() != 0 ? delta.y() : delta.x();
    if (notches == 0) return true;
    const double key = plot_->xAxis->pixelToCoord(event.position().x());
    const double within = std::clamp(key, chart_.VisibleLower(), chart_.VisibleUpper());
    chart_.ZoomAround(within, std::pow(kZoomPerStep, notches / 120.0));
    return true;
  }

  bool ToolTip(const QHelpEvent& event) { return ShowRowTip(event.pos(), event.globalPos()); }

  // Shows the record of the row under position; false when there is none, so that the
  // widget's own tool tip shows.
  bool ShowRowTip(const QPoint& position, const QPoint& global) {
    const int row = chart_.RowAt(position);
    const QString text = row > 0 && chart_.RowToolTip ? chart_.RowToolTip(row) : QString();
    if (text.isEmpty()) {
      if (QToolTip::isVisible()) QToolTip::showText(global, plot_->toolTip(), plot_);
      return false;
    }
    // The tip goes as soon as the pointer leaves the row's column.
    QCPAxis& axis = *plot_->xAxis;
    const QRect area = plot_->axisRect()->rect();
    const int left = static_cast<int>(std::floor(axis.coordToPixel(row - 0.5)));
    const int right = static_cast<int>(std::ceil(axis.coordToPixel(row + 0.5)));
    const QRect column = QRect(QPoint(left, area.top()), QPoint(right, area.bottom())).intersected(area);
    QToolTip::showText(global, text, plot_, column.isValid() ? column : QRect(position, QSize(1, 1)));
    return true;
  }

  bool Key(const QKeyEvent& event) {
    const double span = chart_.VisibleUpper() - chart_.VisibleLower();
    const double centre = (chart_.VisibleUpper() + chart_.VisibleLower()) / 2.0;
    switch (event.key()) {
      case Qt::Key_Plus:
      case Qt::Key_Equal:
        chart_.ZoomAround(centre, kZoomPerStep);
        return true;
      case Qt::Key_Minus:
        chart_.ZoomAround(centre, 1.0 / kZoomPerStep);
        return true;
      case Qt::Key_Left:
        chart_.PanBy(-span * kPanPerKey);
        return true;
      case Qt::Key_Right:
        chart_.PanBy(span * kPanPerKey);
        return true;
      case Qt::Key_Home:
      case Qt::Key_0:
        chart_.ShowAllRowsNow();
        return true;
      default:
        return false;
    }
  }

  ChannelChart& chart_;
  QCustomPlot* plot_;
  bool pressed_ = false;
  bool dragging_ = false;
  QPointF pressAt_;
  double pressLower_ = 0.0;
  // The row shown before the last click picked one; 0 when the last release picked none.
  int rowBeforePick_ = 0;
};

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
  plot.addLayer(kMarkLayer, plot.layer(QStringLiteral("main")), QCustomPlot::limAbove);
  plot.layer(kMarkLayer)->setMode(QCPLayer::lmBuffered);
  plot.setFocusPolicy(Qt::StrongFocus);
  pointer_ = new ChartPointer(*this, plot_);
  plot.installEventFilter(pointer_);
  Render();
}

ChannelChart::~ChannelChart() { delete plot_.data(); }

QWidget* ChannelChart::Widget() const { return plot_; }

QCustomPlot* ChannelChart::Plot() const { return plot_; }

void ChannelChart::SetSeries(std::span<const double> values, QStringList labels) {
  values_.assign(values.begin(), values.end());
  labels_ = std::move(labels);
  labels_.resize(static_cast<qsizetype>(values_.size()));
}

double ChannelChart::Value(int row) const {
  if (row < 1 || row > RowCount()) return std::numeric_limits<double>::quiet_NaN();
  return values_[static_cast<std::size_t>(row - 1)];
}

QString ChannelChart::RowLabel(int row) const {
  if (row < 1 || row > RowCount()) return {};
  return labels_[row - 1];
}

void ChannelChart::Render() {
  QCustomPlot& plot = *plot_;
  plot.clearPlottables();
  plot.clearItems();
  rowMark_ = nullptr;
  beyondRed_.assign(values_.size(), 0);
  bool anyRed = false;
  for (std::size_t row = 0; row < values_.size(); ++row) {
    const double v = values_[row];
    if ((limits_.redHigh && v > *limits_.redHigh) || (limits_.redLow && v < *limits_.redLow)) {
      beyondRed_[row] = 1;
      anyRed = true;
    }
  }
  plot.setLocale(ChartLocale());

  const double all = RowCount() + 0.5;
  if (!zoomed_ || lower_ >= all) {
    zoomed_ = false;
    lower_ = 0.5;
    upper_ = std::max(all, 1.5);
  } else {
    ClampRange(lower_, upper_);
  }
  if (chartType_ == kLineChart) {
    QCPGraph* graph = plot.addGraph(plot.xAxis, plot.yAxis);
    QVector<double> keys;
    QVector<double> values;
    EveryRow(values_, Span(values_, 1, RowCount()), keys, values);
    graph->setData(keys, values, true);
    if (anyRed) {
      // The points beyond a red limit, as red dots over the line.
      QCPGraph* red = plot.addGraph(plot.xAxis, plot.yAxis);
      QVector<double> redKeys;
      QVector<double> redValues;
      for (std::size_t row = 0; row < values_.size(); ++row) {
        if (beyondRed_[row] == 0) continue;
        redKeys.append(static_cast<double>(row + 1));
        redValues.append(values_[row]);
      }
      red->setData(redKeys, redValues, true);
      red->setLineStyle(QCPGraph::lsNone);
      red->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, kBeyondRed, kBeyondRed, 5));
    }
  } else {
    auto* bars = new DenseBars(plot.xAxis, plot.yAxis);
    bars->setBrush(kSeries);  // solid: a see-through brush costs many times the paint time
    if (anyRed) bars->SetBeyondRed(&beyondRed_);
  }
  RenderMarks();
  StyleSeries();
  RenderCategoryAxis();
  RenderValueAxis();
  UpdateDescription();
  plot.replot();  // lays the plot out, which fits the bars to it, and paints
}

void ChannelChart::StyleSeries() {
  QCustomPlot& plot = *plot_;
  if (plot.plottableCount() < 1) return;  // the series first; red dots may follow it
  const double penPixels = std::max(1.0, static_cast<double>(penWidth_) / kPenUnitsPerPixel);
  const double keys = upper_ - lower_;
  if (auto* graph = qobject_cast<QCPGraph*>(plot.plottable(0))) {
    QPen pen(kSeries, penPixels);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    // More points than pixels look the same unsmoothed, and paint several times faster.
    const bool dense = RowCount() > 0 && keys > EstimatedAxisPixels(plot);
    graph->setAntialiased(!dense);
    // Dense, the line is a zigzag over every pixel column; stroked as one wide polyline it
    // takes a winding fill of thousands of crossing edges (a tenth of a second and more).
    // Drawn segment by segment it takes a few milliseconds, and square ends cover the joins
    // as the round ones did.
    if (dense) pen.setCapStyle(Qt::SquareCap);
    plot.setPlottingHint(QCP::phFastPolylines, dense);
    graph->setPen(pen);
  } else if (auto* bars = qobject_cast<QCPBars*>(plot.plottable(0))) {
    const double pitch = RowCount() > 0 ? static_cast<double>(EstimatedAxisPixels(plot)) / keys : 0.0;
    if (pitch >= kMinOutlinedBarPitch) {
      bars->setWidth(0.7);
      bars->setPen(QPen(kSeriesEdge, penPixels));
      bars->setAntialiased(true);
    } else {
      // Bars thinner than a pixel: edge to edge, each at least one pixel line, and not
      // smoothed, which looks the same and paints in half the time.
      bars->setWidth(1.0);
      bars->setPen(QPen(kSeries, 0));
      bars->setAntialiased(false);
    }
  }
}

void ChannelChart::RenderMarks() {
  QCustomPlot& plot = *plot_;
  const auto line = [&plot](double value, const QColor& colour) {
    auto* item = new QCPItemStraightLine(&plot);
    item->setClipToAxisRect(true);
    item->point1->setCoords(0.0, value);
    item->point2->setCoords(1.0, value);
    item->setPen(QPen(colour, 1, Qt::DashLine));
    item->setSelectable(false);
  };
  if (limits_.redLow) line(*limits_.redLow, kRedLimit);
  if (limits_.yellowLow) line(*limits_.yellowLow, kYellowLimit);
  if (limits_.yellowHigh) line(*limits_.yellowHigh, kYellowLimit);
  if (limits_.redHigh) line(*limits_.redHigh, kRedLimit);

  rowMark_ = new QCPItemStraightLine(&plot);
  rowMark_->setLayer(kMarkLayer);
  rowMark_->setClipToAxisRect(true);
  rowMark_->setSelectable(false);
  rowMark_->setPen(QPen(kRowMark, 1, Qt::DashDotLine));
  PlaceRowMark();
}

void ChannelChart::PlaceRowMark() {
  if (rowMark_ == nullptr) return;
  const bool shown = markedRow_ >= 1 && markedRow_ <= RowCount();
  rowMark_->setVisible(shown);
  if (!shown) return;
  rowMark_->point1->setCoords(markedRow_, 0.0);
  rowMark_->point2->setCoords(markedRow_, 1.0);
}

void ChannelChart::SetMarkedRow(int row) {
  if (row == markedRow_) return;
  markedRow_ = row;
  PlaceRowMark();
  plot_->layer(kMarkLayer)->replot();
}

bool ChannelChart::RowBeyondRed(int row) const {
  return row >= 1 && static_cast<std::size_t>(row) <= beyondRed_.size() && beyondRed_[static_cast<std::size_t>(row - 1)] != 0;
}

int ChannelChart::FirstVisibleRow() const { return std::max(1, static_cast<int>(std::ceil(lower_))); }

int ChannelChart::LastVisibleRow() const { return std::min(RowCount(), static_cast<int>(std::floor(upper_))); }

void ChannelChart::ClampRange(double lower, double upper) {
  const double low = 0.5;
  const double high = std::max(RowCount(), 1) + 0.5;
  const double span = std::clamp(upper - lower, std::min(kFewestVisibleRows, high - low), high - low);
  lower = std::clamp(lower, low, high - span);
  lower_ = lower;
  upper_ = lower + span;
  zoomed_ = span < high - low - 1e-9;
}

void ChannelChart::ShowAllRowsNow() {
  ClampRange(0.5, RowCount() + 0.5);
  ApplyVisibleRange();
}

void ChannelChart::ZoomAround(double key, double factor) {
  const double span = upper_ - lower_;
  if (span <= 0.0 || !(factor > 0.0)) return;
  const double share = (key - lower_) / span;  // where the key sits, kept by the zoom
  const double high = std::max(RowCount(), 1) + 0.5;
  const double newSpan = std::clamp(span * factor, std::min(kFewestVisibleRows, high - 0.5), high - 0.5);
  ClampRange(key - share * newSpan, key - share * newSpan + newSpan);
  ApplyVisibleRange();
}

void ChannelChart::PanBy(double keys) {
  if (!zoomed_ || keys == 0.0) return;
  ClampRange(lower_ + keys, upper_ + keys);
  ApplyVisibleRange();
}

void ChannelChart::ApplyVisibleRange() {
  StyleSeries();
  RenderCategoryAxis();
  UpdateDescription();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

int ChannelChart::RowAt(const QPoint& position) const {
  const QCustomPlot& plot = *plot_;
  if (!plot.axisRect()->rect().contains(position)) return 0;
  const double key = plot.xAxis->pixelToCoord(position.x());
  if (key < lower_ || key > upper_) return 0;
  const int row = static_cast<int>(std::lround(key));
  return std::isfinite(Value(row)) ? row : 0;
}

void ChannelChart::UpdateDescription() {
  const QString type = chartType_ == kLineChart ? QStringLiteral("line") : QStringLiteral("bars");
  const QString name = seriesName_.isEmpty() ? QStringLiteral("Chart") : seriesName_;
  QString text;
  if (RowCount() == 0) {
    text = QStringLiteral("%1, %2, no rows").arg(name, type);
  } else {
    text = QStringLiteral("%1, %2, %3 rows, rows %4 to %5 shown")
               .arg(name, type)
               .arg(RowCount())
               .arg(FirstVisibleRow())
               .arg(LastVisibleRow());
  }
  if (plot_->accessibleDescription() != text) plot_->setAccessibleDescription(text);
}

void ChannelChart::FitBarsToPixels() {
  QCustomPlot& plot = *plot_;
  auto* bars = plot.plottableCount() >= 1 ? dynamic_cast<DenseBars*>(plot.plottable(0)) : nullptr;
  if (bars == nullptr) return;
  QVector<double> keys;
  QVector<double> values;
  // One row beyond each edge, as its bar may reach into the plot.
  const RowSpan span = Span(values_, FirstVisibleRow() - 1, LastVisibleRow() + 1);
  const bool dense = upper_ - lower_ > plot.axisRect()->width();
  bars->SetDense(dense);
  if (dense && pixelThinning_) {
    PixelColumnRows(*plot.xAxis, values_, span, keys, values);
  } else {
    EveryBar(values_, span, keys, values);
  }
  bars->setData(keys, values, true);
}

void ChannelChart::RenderCategoryAxis() {
  QCustomPlot& plot = *plot_;
  const int first = FirstVisibleRow();
  const int last = LastVisibleRow();
  // Every row shown: the settings as the window made them. Zoomed: the same rule for the
  // rows now visible. Ticks stay on rows 1, 1 + k, ..., so that they move with a pan.
  bool autoScale = autoScale_;
  int tickStep = std::max(1, rowsPerTick_);
  int labelStep = std::max(1, rowsPerLabel_);
  if (zoomed_) {
    const CategorySpacing spacing = SpacingForRows(std::max(0, last - first + 1));
    autoScale = spacing.autoScale;
    tickStep = labelStep = std::max(1, spacing.step);
  }
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  QMap<double, QString> ticks;
  if (autoScale) {
    // As many labels as fit side by side without touching.
    plot.xAxis->setTickLabelRotation(0);
    plot.xAxis->setTickLabelFont(AxisFont());
    const QFontMetrics metrics(AxisFont());
    int widest = metrics.horizontalAdvance(QStringLiteral("00:00:00"));
    for (int row = first; row <= last; ++row) {
      widest = std::max(widest, metrics.horizontalAdvance(labels_[row - 1]));
    }
    const int fit = std::max(1, EstimatedAxisPixels(plot) / (widest + kLabelGap));
    const double shownKeys = zoomed_ ? upper_ - lower_ : static_cast<double>(std::max(last, 0));
    const int step = std::max(1, static_cast<int>(std::ceil(shownKeys / fit - 1e-9)));
    const int start = first + ((1 - first) % step + step) % step;
    for (int row = start; row <= last; row += step) ticks.insert(row, labels_[row - 1]);
  } else {
    for (int row = first; row <= last; ++row) {
      const bool tick = (row - 1) % tickStep == 0;
      const bool label = (row - 1) % labelStep == 0;
      if (tick || label) ticks.insert(row, label ? labels_[row - 1] : QString());
    }
    // Fifty or more labels only fit standing upright, and a little smaller.
    plot.xAxis->setTickLabelRotation(-90);
    plot.xAxis->setTickLabelFont(DenseAxisFont());
  }
  ticker->setTicks(ticks);
  plot.xAxis->setTicker(ticker);
  plot.xAxis->setRange(lower_, upper_);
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
