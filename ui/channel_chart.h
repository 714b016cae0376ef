// The chart of one channel over all records: a thin owner of a QCustomPlot widget that
// offers the few chart operations the window uses. The operations only record settings
// and data; Render() rebuilds the plot once from them. The user may zoom and pan the
// category axis with the mouse or the keyboard, which moves the visible rows without a
// rebuild.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <span>
#include <vector>

#include "core/limits.h"

class QCustomPlot;
class QCPItemStraightLine;
class QObject;
class QPoint;
class QWidget;

namespace bt {

inline constexpr int kBarChart = 1;
inline constexpr int kLineChart = 3;

// Category axis spacing for a number of rows shown: up to 100 rows the labels space
// themselves, beyond that a tick and a label every ChartLabelStep(rows) rows.
struct CategorySpacing {
  bool autoScale = true;
  int step = 1;
};
CategorySpacing SpacingForRows(int rows);

class ChannelChart {
 public:
  ChannelChart();
  ~ChannelChart();
  ChannelChart(const ChannelChart&) = delete;
  ChannelChart& operator=(const ChannelChart&) = delete;

  QWidget* Widget() const;
  QCustomPlot* Plot() const;

  // Category axis: automatic label spacing, or a tick mark and a label every k rows.
  void SetAutoScale(bool on) { autoScale_ = on; }
  void SetRowsPerTick(int rows) { rowsPerTick_ = rows; }
  void SetRowsPerLabel(int rows) { rowsPerLabel_ = rows; }
  bool AutoScale() const { return autoScale_; }
  int RowsPerTick() const { return rowsPerTick_; }
  int RowsPerLabel() const { return rowsPerLabel_; }

  void SetChartType(int type) { chartType_ = type; }
  int ChartType() const { return chartType_; }
  // Pen of the one series: the bars' outline or the line's width. Counted in twips like
  // the layout, so 30 draws a line 2 pixels wide; anything thinner draws 1 pixel.
  void SetPenWidth(float width) { penWidth_ = width; }
  float PenWidth() const { return penWidth_; }

  // The series: one value per row, rows numbered from 1, and each row's label (missing
  // labels are empty). Replaces what was there.
  void SetSeries(std::span<const double> values, QStringList labels);
  int RowCount() const { return static_cast<int>(values_.size()); }
  double Value(int row) const;
  QString RowLabel(int row) const;

  // With more rows than pixel columns the bars paint only the rows that make each column's
  // picture; off, they paint every row (for tests, which compare the two pictures).
  void SetPixelThinning(bool on) { pixelThinning_ = on; }

  // The operator's limits of the series: dashed lines, and the rows beyond a red limit
  // drawn red. Without limits the chart is as it always was. Taken at the next Render.
  void SetLimits(const ChannelLimits& limits) { limits_ = limits; }
  // The row of the record on display, marked by a thin line; 0 for none. Moves at once,
  // repainting only the mark.
  void SetMarkedRow(int row);
  int MarkedRow() const { return markedRow_; }
  // Whether row is drawn red, beyond a red limit.
  bool RowBeyondRed(int row) const;

  // What the chart shows, for its accessible description: the channel's caption.
  void SetSeriesName(const QString& name) { seriesName_ = name; }

  // Rebuilds the plot from the settings and data and repaints it. The visible rows stay
  // as the user zoomed them, as far as the rows still reach, unless ShowAllRows came first.
  void Render();

  // The next Render shows every row.
  void ShowAllRows() { zoomed_ = false; }
  // Shown at once: every row, a zoom by factor (below 1 zooms in) around a key, a pan by
  // a number of keys. Row k sits at key k; the whole axis spans 0.5 .. RowCount() + 0.5.
  void ShowAllRowsNow();
  void ZoomAround(double key, double factor);
  void PanBy(double keys);
  bool Zoomed() const { return zoomed_; }
  double VisibleLower() const { return lower_; }
  double VisibleUpper() const { return upper_; }
  // First and last row whose key lies in the visible range (first > last: none).
  int FirstVisibleRow() const;
  int LastVisibleRow() const;

  // The row under a point of the widget: its column of the plot area, with a value; 0 for none.
  int RowAt(const QPoint& position) const;
  // Called when the user clicks a row, and asked for the tool tip of the row under the
  // pointer (an empty text keeps the widget's own tool tip).
  std::function<void(int row)> RowClicked;
  std::function<QString(int row)> RowToolTip;
  // The row shown now (0: none), which a double click brings back after its first click
  // picked another.
  std::function<int()> ShownRow;

 private:
  // Gives the bars the rows they paint at the plot's current width: the visible ones, or
  // with more rows than pixel columns the few of each column that make its picture.
  void FitBarsToPixels();
  void RenderCategoryAxis();
  void RenderValueAxis();
  // The series' pen and smoothing for the number of keys per pixel now visible.
  void StyleSeries();
  void UpdateDescription();
  void ClampRange(double lower, double upper);
  // After a zoom or pan: axis, series style and description follow; painted once the
  // events now pending are handled, so that a burst of mouse moves paints once.
  void ApplyVisibleRange();
  // The limit lines and the mark of the record on display, after the series.
  void RenderMarks();
  void PlaceRowMark();

  QPointer<QCustomPlot> plot_;
  QObject* pointer_ = nullptr;  // the mouse and key handler, owned by the plot
  QString seriesName_;
  bool zoomed_ = false;
  bool pixelThinning_ = true;
  double lower_ = 0.5;
  double upper_ = 1.5;
  bool autoScale_ = true;
  int rowsPerTick_ = 1;
  int rowsPerLabel_ = 1;
  int chartType_ = kBarChart;
  float penWidth_ = 1.0f;
  std::vector<double> values_;
  QStringList labels_;
  ChannelLimits limits_;
  std::vector<char> beyondRed_;  // by row - 1
  int markedRow_ = 0;
  QCPItemStraightLine* rowMark_ = nullptr;
};

}  // namespace bt
