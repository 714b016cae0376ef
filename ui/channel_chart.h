// The chart of one channel over all records: a thin owner of a QCustomPlot widget that
// offers the few chart operations the window uses. The operations only record settings
// and data; Render() rebuilds the plot once from them.
#pragma once

#include <QPointer>
#include <QString>
#include <string_view>
#include <vector>

class QCustomPlot;
class QWidget;

namespace bt {

inline constexpr int kBarChart = 1;
inline constexpr int kLineChart = 3;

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

  // Rows are numbered from 1; a new row count keeps the rows it still covers.
  void SetRowCount(int rows);
  int RowCount() const { return static_cast<int>(values_.size()); }
  void SetRow(int row) { row_ = row; }
  void SetColumn(int column) { column_ = column; }
  // The current point's value as text, read as a number with the given decimal
  // separator. Only column 1 is shown; other columns and rows out of range are ignored.
  void SetData(std::string_view text, char decimalSeparator);
  void SetRowLabel(const QString& label);
  double Value(int row) const;
  QString RowLabel(int row) const;

  // Rebuilds the plot from the settings and data and repaints it.
  void Render();

 private:
  bool CurrentPointValid() const;
  // Gives the bars the rows they paint at the plot's current width: all of them, or with
  // more rows than pixel columns the few of each column that make its picture.
  void FitBarsToPixels();
  void RenderCategoryAxis(int rows);
  void RenderValueAxis();

  QPointer<QCustomPlot> plot_;
  bool autoScale_ = true;
  int rowsPerTick_ = 1;
  int rowsPerLabel_ = 1;
  int chartType_ = kBarChart;
  float penWidth_ = 1.0f;
  int row_ = 1;
  int column_ = 1;
  std::vector<double> values_;
  std::vector<QString> labels_;
};

}  // namespace bt
