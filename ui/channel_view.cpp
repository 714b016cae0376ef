// Channel selection and the chart of the selected channel over all current records.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <algorithm>

#include "ui/main_window.h"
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

}  // namespace

void MainWindow::Option1_Click(int index) {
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
  PlotChannel(index);
}

void MainWindow::BarChartToggle_Click() { PlotChannel(selectedChannel_); }

void MainWindow::PlotChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount || !store_) return;
  const int count = store_->Count();
  ChannelChart& chart = chart_;
  const CategorySpacing spacing = SpacingForRows(count);
  chart.SetAutoScale(spacing.autoScale);
  if (!spacing.autoScale) {
    chart.SetRowsPerTick(spacing.step);
    chart.SetRowsPerLabel(spacing.step);
  }
  const bool bars = controls_.BarChartToggle->isChecked();
  chart.SetChartType(bars ? kBarChart : kLineChart);
  chart.SetPenWidth(bars ? 1.0f : 30.0f);
  chart.SetRowCount(count);

  const char separator = DecimalSeparator();
  const auto column = static_cast<std::size_t>(channel);
  for (int row = 1; row <= count; ++row) {
    const TelemetryRecord& record = (*store_)[row];
    chart.SetRow(row);
    chart.SetColumn(1);
    chart.SetData(FormatGeneral(record.Values[column], separator), separator);
    chart.SetRowLabel(Latin1Text(TimeOfDay(record.RxTime)));
  }
  const ChannelInfo& info = ChannelTable[column];
  const QString unit = Latin1Text(info.unit);
  chart.SetSeriesName(Latin1Text(info.name) + (unit.isEmpty() ? QString() : QStringLiteral(" (") + unit + QLatin1Char(')')));
  // A row of the chart stands for the record of that number: a click shows it, and the
  // tool tip tells it as the record view would, with its unit.
  chart.RowClicked = [this](int row) { controls_.RecordSelector->setValue(row); };
  chart.RowToolTip = [this, channel, unit](int row) {
    // While a load's worker holds the records there are none to tell.
    if (!store_ || row < 1 || row > store_->Count()) return QString();
    const TelemetryRecord& record = (*store_)[row];
    const double value = record.Values[static_cast<std::size_t>(channel)];
    QString text = QStringLiteral("#%1  %2  %3")
                       .arg(row)
                       .arg(Latin1Text(record.RxTime), Latin1Text(FormatDisplay(channel, value, DecimalSeparator())));
    if (!unit.isEmpty()) text += QLatin1Char(' ') + unit;
    return text;
  };
  chart.Render();
}

}  // namespace bt
