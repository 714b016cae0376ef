// The record view: the record at the selector, its values, times, satellite, operating
// mode and power rails.
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "ui/layout.h"
#include "ui/limit_marks.h"
#include "ui/record_view.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

const QColor kRailOn(192, 255, 192);
const QColor kRailOff(255, 192, 192);
const QColor kRailUnknown(224, 224, 224);  // as the layout starts them
// Room a text box keeps around its text, and a text's distance from a neighbour, in pixels.
constexpr int kLineEditMargins = 6;
constexpr int kTextEdge = 2;

std::uint8_t FlagsByte(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

void SetFill(QFrame* indicator, const QColor& colour) {
  QPalette palette = indicator->palette();
  palette.setColor(QPalette::Window, colour);
  indicator->setPalette(palette);
}

// The part of a reception time the RX Time box shows. The box is one line, left aligned
// and cut at its edge, so a text log's time line, which may run to millions of characters,
// needs only its start: one at least twice the box's width keeps the box as it would look
// with the whole line, without a QString of all of it. Screen readers get the same start.
QString ShownRxTime(const QLabel* box, std::string_view time) {
  constexpr std::size_t kAlwaysWhole = 1024;
  if (time.size() <= kAlwaysWhole) return Latin1Text(time);
  const QFontMetrics metrics(box->font());
  const int enough = 2 * box->width() + metrics.maxWidth();
  for (std::size_t n = kAlwaysWhole;; n *= 2) {
    if (n >= time.size()) return Latin1Text(time);
    QString start = Latin1Text(time.substr(0, n));
    if (metrics.horizontalAdvance(start) > enough) return start;
  }
}

}  // namespace

RecordView::RecordView(const MainControls& controls, const Limits& limits)
    : controls_(controls), limits_(limits), marks_(controls) {
  QScrollBar* selector = controls_.RecordSelector;
  selector->setRange(1, selector->maximum());
  selector->setValue(1);
  // Like a change event, the view follows the selector once the user lets go of it.
  selector->setTracking(false);
  selectorMaximum_ = selector->maximum();
  controls_.RxTimeLabel->setToolTip(QStringLiteral("Reception time (UTC)"));
}

void RecordView::ShowSelected(const RecordStore* records) {
  const int v = controls_.RecordSelector->value();
  if (records != nullptr && records->Empty()) {
    // A counter already on show tells the selector's place, not one of the last records.
    if (!controls_.RecordCounter->text().isEmpty()) ShowCounter(v, records);
    ShowNoRecord();
    return;
  }
  if (records == nullptr || v < 1 || v > records->Count()) return;
  ShowCounter(v, records);
  ShowRecord(v, records);
}

void RecordView::ShowRecord(int index, const RecordStore* records) {
  if (records == nullptr || index < 1 || index > records->Count()) return;
  const TelemetryRecord& record = (*records)[index];
  const char separator = DecimalSeparator();
  for (int i = 0; i < kChannelCount; ++i) {
    const auto channel = static_cast<std::size_t>(i);
    controls_.ValueBox[channel]->setText(Latin1Text(FormatDisplay(i, record.Values[channel], separator)));
  }
  controls_.RxTimeLabel->setText(ShownRxTime(controls_.RxTimeLabel, record.RxTime));
  controls_.ObcTimeLabel->setText(Latin1Text(record.ObcTime));
  // An unknown callsign leaves the label with the last satellite shown.
  const std::string satellite = SatelliteCaption(record.Callsign);
  if (!satellite.empty()) controls_.SatelliteLabel->setText(Latin1Text(satellite));

  const std::uint8_t flags = FlagsByte(record.Values[0]);
  QLabel* mode = controls_.ModeLabel;
  const QString modeText = Latin1Text(ModeText(flags));
  mode->setText(modeText);
  // The label reaches past the window's right edge; its text must end inside it. A mode
  // that calls for attention is bold.
  const int visible = std::min(mode->width(), mode->parentWidget()->width() - mode->x()) - kTextEdge;
  QFont modeFont = DialogFont();
  modeFont.setBold(ModeLevel(flags) != LimitLevel::Within);
  FitFont(mode, modeText, modeFont, visible);
  marks_.Show(limits_, record);
  const std::array<bool, 6> rails = RailStates(flags);
  for (std::size_t k = 0; k < rails.size(); ++k) {
    SetFill(controls_.RailIndicator[k], rails[k] ? kRailOn : kRailOff);
    // A screen reader cannot see the colour.
    controls_.RailIndicator[k]->setAccessibleName(QStringLiteral("R%1 %2").arg(k + 1).arg(rails[k] ? QStringLiteral("on") : QStringLiteral("off")));
  }
}

void RecordView::ShowNoRecord() {
  marks_.Clear();
  for (QLineEdit* box : controls_.ValueBox) box->clear();
  for (QLabel* label : {controls_.RxTimeLabel, controls_.ObcTimeLabel, controls_.SatelliteLabel, controls_.ModeLabel}) {
    label->clear();
  }
  for (std::size_t k = 0; k < controls_.RailIndicator.size(); ++k) {
    SetFill(controls_.RailIndicator[k], kRailUnknown);
    controls_.RailIndicator[k]->setAccessibleName(QStringLiteral("R%1").arg(k + 1));
  }
}

void RecordView::ShowCounter(int value, const RecordStore* records) {
  QLineEdit* counter = controls_.RecordCounter;
  const QString text = QStringLiteral("#%1 / %2").arg(value).arg(records != nullptr ? records->Count() : 0);
  counter->setText(text);
  // Large counts do not fit the box: it may widen to the left over the gap before the
  // status line, and beyond that the font gets smaller.
  const QRect table = TableGeometry("RecordCounter");
  const int leftmost = controls_.StatusLine->geometry().right() + 1 + kTextEdge;
  const int needed = QFontMetrics(DialogFont()).horizontalAdvance(text) + kLineEditMargins;
  QRect place = table;
  if (needed > table.width()) place.setLeft(std::max(leftmost, table.right() + 1 - needed));
  counter->setGeometry(place);
  FitFont(counter, text, DialogFont(), place.width() - kLineEditMargins);
}

void RecordView::SetSelectorMaximum(int maximum) {
  selectorMaximum_ = maximum;
  // The selector never goes below 1: with no records it stays at 1, which lies above the
  // record count, so nothing is shown.
  controls_.RecordSelector->setRange(1, std::max(maximum, 1));
}

}  // namespace bt
