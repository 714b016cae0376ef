/*
 * Builds the Limit Events window from three parts: a table model holding the events
 * FindLimitEvents derives from the store's records, a proxy that filters them by satellite and
 * level, and a window that ties two combo boxes, a table and a summary label together. Refresh
 * fetches the records through the records_ callback, rebuilds the satellite choices, resets the
 * model and then calls ApplyFilter. ApplyFilter pushes the combos' choices into the proxy and
 * rewrites the summary. RecordsChanged and showEvent share the stale_ flag, so a hidden window
 * recomputes only when it is next shown. Opening a row maps the proxy's index back to the model
 * before ShowRecord gets the record number.
 */
#include "ui/limit_events_window.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>
#include <set>
#include <string>

#include "core/date_time.h"
#include "core/passes.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// kColumnCount is the count of columns and also sizes the header caption array.
enum Column { kRecord, kTime, kSatellite, kChannel, kValue, kLimit, kState, kColumnCount };

// Gives empty text when there is no time or WriteDateTime fails; otherwise it takes exactly
// kDateTimeChars characters of the buffer, so no terminator is read.
QString TimeText(const std::optional<std::int64_t>& seconds) {
  char text[kDateTimeChars];
  if (!seconds || !WriteDateTime(*seconds, text)) return {};
  return QString::fromLatin1(text, static_cast<qsizetype>(kDateTimeChars));
}

QString ValueText(const LimitEvent& event) {
  // Mode events get their own text because they have no channel format; other values are formatted
  // per channel with the current decimal separator.
  if (event.channel == kModeEvent) return Latin1Text(LimitEventValueText(event));
  return Latin1Text(FormatDisplay(event.channel, event.value, DecimalSeparator()));
}

}  // namespace

void LimitEventModel::SetEvents(std::vector<LimitEvent> events) {
  // Resetting tells the proxy and the table that every row may have changed; without it they would
  // keep the old row count.
  beginResetModel();
  events_ = std::move(events);
  endResetModel();
}

int LimitEventModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(events_.size());
}

int LimitEventModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant LimitEventModel::data(const QModelIndex& index, int role) const {
  // An index beyond the current rows returns nothing, because Event does no bounds check.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const LimitEvent& event = Event(index.row());
  const int column = index.column();
  // Only the state cell is coloured; Within states keep the alternating row colours.
  if (role == Qt::BackgroundRole && column == kState) {
    if (event.state == LimitLevel::Red) return QBrush(QColor(255, 120, 120));
    if (event.state == LimitLevel::Yellow) return QBrush(QColor(255, 230, 110));
    return {};
  }
  if (role == Qt::TextAlignmentRole) {
    // Record numbers and numeric values and limits align right; a mode event's value and limit are
    // words, so they align left.
    const bool number = column == kRecord || ((column == kValue || column == kLimit) && event.channel != kModeEvent);
    return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
  }
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case kRecord:
      return event.record;
    case kTime:
      return TimeText(event.utcSeconds);
    case kSatellite:
      return Latin1Text(event.satellite);
    case kChannel:
      return Latin1Text(LimitEventChannelName(event));
    case kValue:
      return ValueText(event);
    case kLimit:
      return event.limit ? Latin1Text(FormatGeneral(*event.limit, DecimalSeparator())) : QString();
    case kState:
      return Latin1Text(LimitLevelName(event.state));
    default:
      return {};
  }
}

QVariant LimitEventModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static constexpr const char* kCaptions[kColumnCount] = {"Record", "Time (UTC)", "Satellite", "Channel",
                                                          "Value",  "Limit",      "New state"};
  // Keeps the index inside kCaptions.
  if (section < 0 || section >= kColumnCount) return {};
  return QLatin1String(kCaptions[section]);
}

void LimitEventFilter::SetFilter(QString satellite, Level level) {
  satellite_ = std::move(satellite);
  level_ = level;
  // Makes the proxy run filterAcceptsRow again for every source row.
  invalidateFilter();
}

bool LimitEventFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  // The cast holds because the window's constructor makes model_ this proxy's source.
  const auto* model = static_cast<const LimitEventModel*>(sourceModel());
  const LimitEvent& event = model->Event(sourceRow);
  if (!satellite_.isEmpty() && Latin1Text(event.satellite) != satellite_) return false;
  switch (level_) {
    case Level::IntoRed:
      return event.state == LimitLevel::Red;
    case Level::IntoYellowOrRed:
      // The new state decides what passes: IntoYellowOrRed keeps yellow and red, IntoRed keeps
      // only red. Events back into Within show only under Every.
      return event.state != LimitLevel::Within;
    case Level::Every:
      break;
  }
  return true;
}

LimitEventsWindow::LimitEventsWindow(std::function<const RecordStore*()> records, QWidget* parent)
    : QWidget(parent, Qt::Window), records_(std::move(records)), model_(this), filter_(this) {
  setObjectName(QStringLiteral("LimitEventsWindow"));
  setWindowTitle(QStringLiteral("Limit Events"));
  filter_.setSourceModel(&model_);

  satellite_ = new QComboBox(this);
  satellite_->setObjectName(QStringLiteral("LimitEventSatellite"));
  satellite_->setAccessibleName(QStringLiteral("Satellite"));
  // Entry 0 means no satellite filter; Refresh keeps it and rebuilds only the entries after it.
  satellite_->addItem(QStringLiteral("All satellites"));
  level_ = new QComboBox(this);
  level_->setObjectName(QStringLiteral("LimitEventLevel"));
  level_->setAccessibleName(QStringLiteral("Level"));
  // These entries follow the order of LimitEventFilter::Level (Every, IntoYellowOrRed, IntoRed),
  // because ApplyFilter casts the index straight to that enum.
  level_->addItem(QStringLiteral("Every change"));
  level_->addItem(QStringLiteral("Into yellow or red"));
  level_->addItem(QStringLiteral("Into red"));
  auto* satelliteLabel = new QLabel(QStringLiteral("&Satellite:"), this);
  satelliteLabel->setBuddy(satellite_);
  auto* levelLabel = new QLabel(QStringLiteral("&Level:"), this);
  levelLabel->setBuddy(level_);

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("LimitEventTable"));
  table_->setModel(&filter_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->setAccessibleName(QStringLiteral("Limit events"));
  // Lets eventFilter see Return and Enter before the table handles them.
  table_->installEventFilter(this);
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("LimitEventSummary"));

  auto* filters = new QHBoxLayout;
  filters->addWidget(satelliteLabel);
  filters->addWidget(satellite_);
  filters->addSpacing(12);
  filters->addWidget(levelLabel);
  filters->addWidget(level_);
  filters->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(table_);
  layout->addWidget(summary_);
  resize(760, 360);

  // Any change of either combo filters again. Refresh blocks satellite_'s signals while it
  // rebuilds, so this does not fire partway through.
  connect(satellite_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
  connect(level_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { OpenRow(index); });
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
}

bool LimitEventsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The key is consumed, so the table does not act on it as well.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OpenRow(table_->currentIndex());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LimitEventsWindow::OpenRow(const QModelIndex& index) {
  if (!index.isValid() || !ShowRecord) return;
  // The index belongs to the proxy; without mapToSource, a filtered table would open the wrong
  // event.
  ShowRecord(model_.Event(filter_.mapToSource(index).row()).record);
}

void LimitEventsWindow::RecordsChanged() {
  stale_ = true;
  // While hidden, the window only marks itself stale and showEvent does the work.
  if (isVisible()) Refresh();
}

void LimitEventsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) Refresh();
}

void LimitEventsWindow::ApplyFilter() {
  // Index 0 (All satellites) or -1 (an empty combo) means no satellite filter; std::max turns a -1
  // level into Every.
  const QString satellite = satellite_->currentIndex() <= 0 ? QString() : satellite_->currentText();
  filter_.SetFilter(satellite, static_cast<LimitEventFilter::Level>(std::max(0, level_->currentIndex())));
  // Counts are read after filtering: 12 events with 3 passing read "12 events, 3 shown", and a
  // single event reads "1 event".
  const int shown = filter_.rowCount();
  const int all = model_.rowCount();
  QString text = all == 1 ? QStringLiteral("1 event") : QStringLiteral("%1 events").arg(all);
  if (shown != all) text += QStringLiteral(", %1 shown").arg(shown);
  if (limits_.Empty()) text += QStringLiteral("; no limits set: only modes are judged");
  summary_->setText(text);
}

void LimitEventsWindow::Refresh() {
  const RecordStore* store = records_ ? records_() : nullptr;
  if (store == nullptr) return;  // a load holds them; its end refreshes again
  stale_ = false;
  std::vector<LimitEvent> events = FindLimitEvents(store->Records(), limits_);
  // The satellites seen, for the filter; the one chosen stays chosen.
  std::set<std::string> satellites;
  for (const LimitEvent& event : events) satellites.insert(event.satellite);
  // The choice is read before the entries are removed, so it can be restored.
  const QString chosen = satellite_->currentIndex() <= 0 ? QString() : satellite_->currentText();
  {
    // With signals blocked, the rebuild triggers no filtering; ApplyFilter below runs once at the
    // end.
    const QSignalBlocker quiet(satellite_);
    while (satellite_->count() > 1) satellite_->removeItem(1);
    for (const std::string& satellite : satellites) satellite_->addItem(Latin1Text(satellite));
    // A chosen satellite that no longer has events is appended again and stays current. For
    // example, with "X" absent, findText gives -1, "X" is added last and the index becomes
    // count-1, so the filter still applies and shows zero rows.
    const int again = chosen.isEmpty() ? 0 : satellite_->findText(chosen);
    if (again < 0) satellite_->addItem(chosen);
    satellite_->setCurrentIndex(again < 0 ? satellite_->count() - 1 : again);
  }
  // Columns are sized to their contents only when the model was empty before this refresh, so
  // widths the user set later are kept.
  const bool first = model_.rowCount() == 0;
  // Following live beacons: a list scrolled to its end stays at the newest event.
  const QScrollBar* scroll = table_->verticalScrollBar();
  // This must be read before the reset moves the scroll bar; an empty table has value 0 equal to
  // maximum 0, so it counts as at the end.
  const bool atEnd = scroll->value() == scroll->maximum();
  model_.SetEvents(std::move(events));
  ApplyFilter();
  if (first) table_->resizeColumnsToContents();
  if (atEnd) table_->scrollToBottom();
}

}  // namespace bt
