// Channel selection and the chart of the selected channel over all current records.
#include "ui/chart_view.h"

#include <QScrollBar>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "ui/ui_support.h"

namespace bt {
namespace {

const QColor kSelectedBox(255, 255, 192);
const QColor kOtherBox(255, 255, 255);

void SetBoxColour(QLineEdit* box, const QColor& colour) {
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, colour);
  box->setPalette(palette);
}

// The value a row of the chart plots: the number that the value's general text (15
// significant digits, as the grid's number formats write it) reads back as, and NaN when
// that text is no number in range. Charts drew this rounding when they were given text;
// it stays so that every picture stays the same.
double ChartedValue(double value) {
  char text[64];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  double parsed = 0.0;
  const std::from_chars_result read = std::from_chars(text, written.ptr, parsed);
  if (read.ec != std::errc() || read.ptr != written.ptr) return std::numeric_limits<double>::quiet_NaN();
  return parsed == 0.0 ? 0.0 : parsed;  // the text of a negative zero has no minus
}

}  // namespace

ChartView::ChartView(const MainControls& controls, ChannelChart& chart, const Limits& limits)
    : controls_(controls), chart_(chart), limits_(limits) {}

void ChartView::SelectChannel(int index, const RecordStore* records) {
  if (index < 0 || index >= kChannelCount) return;
  const auto selected = static_cast<std::size_t>(index);
  selectedChannel_ = index;

  const QString name = controls_.ChannelSelector[selected]->text();
  const QString unit = controls_.UnitLabel[selected]->text();
  controls_.ChartFrame->setTitle(unit.isEmpty() ? name : name + QStringLiteral(" (") + unit + QLatin1Char(')'));

  // The group is exclusive, so the others are switched off with exclusivity lifted; the
  // chosen selector itself is switched on by whoever chose it.
  controls_.ChannelGroup->setExclusive(false);
  for (std::size_t i = 0; i < controls_.ValueBox.size(); ++i) {
    if (i == selected) continue;
    SetBoxColour(controls_.ValueBox[i], kOtherBox);
    controls_.ChannelSelector[i]->setChecked(false);
  }
  controls_.ChannelGroup->setExclusive(true);
  SetBoxColour(controls_.ValueBox[selected], kSelectedBox);

  // A channel switch, and so every load, shows all rows; the bar/line switch keeps the zoom.
  chart_.ShowAllRows();
  Plot(index, records);
}

void ChartView::Plot(int channel, const RecordStore* records) {
  if (channel < 0 || channel >= kChannelCount || records == nullptr) return;
  const int count = records->Count();
  const CategorySpacing spacing = SpacingForRows(count);
  chart_.SetAutoScale(spacing.autoScale);
  if (!spacing.autoScale) {
    chart_.SetRowsPerTick(spacing.step);
    chart_.SetRowsPerLabel(spacing.step);
  }
  const bool bars = controls_.BarChartToggle->isChecked();
  chart_.SetChartType(bars ? kBarChart : kLineChart);
  chart_.SetPenWidth(bars ? 1.0f : 30.0f);

  const auto column = static_cast<std::size_t>(channel);
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(count));
  QStringList labels;
  labels.reserve(count);
  for (int row = 1; row <= count; ++row) {
    const TelemetryRecord& record = (*records)[row];
    values.push_back(ChartedValue(record.Values[column]));
    labels.append(Latin1Text(TimeOfDay(record.RxTime)));
  }
  chart_.SetSeries(values, std::move(labels));
  const ChannelInfo& info = ChannelTable[column];
  const QString unit = Latin1Text(info.unit);
  chart_.SetSeriesName(Latin1Text(info.name) + (unit.isEmpty() ? QString() : QStringLiteral(" (") + unit + QLatin1Char(')')));
  chartedChannel_ = channel;
  chartedUnit_ = unit;
  chart_.SetLimits(limits_.channels[column]);
  chart_.SetMarkedRow(controls_.RecordSelector->value());
  chart_.Render();
}

QString ChartView::RowToolTip(int row, const RecordStore* records) const {
  if (records == nullptr || chartedChannel_ < 0 || row < 1 || row > records->Count()) return QString();
  const TelemetryRecord& record = (*records)[row];
  const double value = record.Values[static_cast<std::size_t>(chartedChannel_)];
  // A text log's time line may run to any length: a tip needs only its start.
  constexpr std::size_t kTimeChars = 64;
  const std::string_view time = record.RxTime.view();
  const QString shownTime =
      time.size() <= kTimeChars ? Latin1Text(time) : Latin1Text(time.substr(0, kTimeChars)) + QStringLiteral("\u2026");
  QString text = QStringLiteral("#%1  %2  %3")
                     .arg(row)
                     .arg(shownTime, Latin1Text(FormatDisplay(chartedChannel_, value, DecimalSeparator())));
  if (!chartedUnit_.isEmpty()) text += QLatin1Char(' ') + chartedUnit_;
  const std::string beyond = DescribeVerdict(limits_.Check(chartedChannel_, value));
  if (!beyond.empty()) text += QStringLiteral(", ") + Latin1Text(beyond);
  return text;
}

}  // namespace bt
