/*
 * Builds the Passes window: a table model over pass summaries from the current records, shown
 * through a sorting proxy. Refresh gets the store from the records callback, runs FindPasses with
 * the limits and gap, pairs each pass with its orbit match from the sky, and resets the model in
 * one step. RecordsChanged refreshes at once only while the window is visible; otherwise showEvent
 * catches up through stale_. Columns split into fixed pass columns, the orbit block from
 * passes_orbit.cpp, and three statistic columns per channel. Sorting reads raw values through its
 * own role.
 */
#include "ui/passes_window.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QShortcut>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>
#include <string>

#include "core/date_time.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// Eight fixed columns come first, then kPassOrbitColumns columns from kFirstOrbitColumn (8), then
// min, max and mean per channel. With 5 orbit columns the channels start at 13, so channel c's
// mean sits at 13 + 3c + 2.
enum Column { kSatellite, kFirst, kLast, kDuration, kBeacons, kMissed, kWorst, kModes, kFirstOrbitColumn };
constexpr int kFirstChannelColumn = kFirstOrbitColumn + kPassOrbitColumns;
constexpr int kStatsPerChannel = 3;  // min, max, mean
constexpr int kColumnCount = kFirstChannelColumn + kChannelCount * kStatsPerChannel;
// A role of its own so the proxy compares numbers and seconds instead of display text; it lies
// above Qt::UserRole, clear of Qt's own roles.
constexpr int kSortRole = Qt::UserRole + 1;

// Gives an empty string when WriteDateTime rejects the seconds.
QString TimeText(std::int64_t seconds) {
  char text[kDateTimeChars];
  if (!WriteDateTime(seconds, text)) return {};
  return QString::fromLatin1(text, static_cast<qsizetype>(kDateTimeChars));
}

// "h:mm:ss"
QString DurationText(std::int64_t seconds) {
  // 3725 s gives "1:02:05"; hours are not padded or wrapped, so 90000 s gives "25:00:00".
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ChannelValueText(int channel, int stat, double value) {
  // A mean is no reading of the channel: two decimals, whatever the channel's own form.
  if (stat == 2) return Latin1Text(FormatFixed2(value, DecimalSeparator()));
  // Min and max are readings, so they use the channel's own display format.
  return Latin1Text(FormatDisplay(channel, value, DecimalSeparator()));
}

// Indexes ChannelTable directly: channel must lie in 0 to kChannelCount - 1.
bool IsBitField(int channel) { return ChannelTable[static_cast<std::size_t>(channel)].format == DisplayFormat::Hex; }

// What a column sorts by: numbers as numbers, times as seconds.
QVariant SortValue(const PassSummary& pass, int column) {
  switch (column) {
    case kSatellite:
      return Latin1Text(pass.satellite);
    case kFirst:
      return static_cast<qlonglong>(pass.firstUtc);
    case kLast:
      return static_cast<qlonglong>(pass.lastUtc);
    case kDuration:
      return static_cast<qlonglong>(pass.lastUtc - pass.firstUtc);
    case kBeacons:
      return pass.beacons;
    case kMissed:
      // An unknown estimate sorts as -1, before every real count, including 0, in ascending order.
      return pass.missed ? static_cast<qlonglong>(*pass.missed) : qlonglong(-1);
    case kWorst:
      // Sorts by the enum's integer value, not by the level's name.
      return static_cast<int>(pass.worst);
    case kModes:
      return Latin1Text(ModesSeenText(pass));
    default:
      break;
  }
  // e.g. column 20: (20 - 13) / 3 = channel 2, and stat 1 is its max.
  const int channel = (column - kFirstChannelColumn) / kStatsPerChannel;
  const int stat = (column - kFirstChannelColumn) % kStatsPerChannel;
  const ChannelSpread& spread = pass.channels[static_cast<std::size_t>(channel)];
  return stat == 0 ? spread.min : stat == 1 ? spread.max : spread.mean;
}

}  // namespace

void PassTableModel::SetPasses(std::vector<PassSummary> passes, std::vector<orbit::ReceivedPassOrbit> orbit) {
  // Both vectors change inside one reset, so attached views never see passes and orbit data of
  // different lengths.
  beginResetModel();
  passes_ = std::move(passes);
  orbit_ = std::move(orbit);
  endResetModel();
}

int PassTableModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(passes_.size());
}

int PassTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant PassTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const PassSummary& pass = Pass(index.row());
  const int column = index.column();
  // Orbit columns are handed off before any other role is handled, so OrbitData alone decides
  // their alignment and text.
  if (column >= kFirstOrbitColumn && column < kFirstChannelColumn) return OrbitData(index.row(), column - kFirstOrbitColumn, role);
  if (role == Qt::BackgroundRole && column == kWorst) {
    if (pass.worst == LimitLevel::Red) return QBrush(QColor(255, 120, 120));
    if (pass.worst == LimitLevel::Yellow) return QBrush(QColor(255, 230, 110));
    // A row within limits gets no brush, so the alternating row colours show through.
    return {};
  }
  if (role == Qt::TextAlignmentRole) {
    const bool text = column == kSatellite || column == kWorst || column == kModes;
    return QVariant::fromValue(Qt::AlignVCenter | (text ? Qt::AlignLeft : Qt::AlignRight));
  }
  // The sort role is answered before the display-role check and covers every non-orbit column.
  if (role == kSortRole) return SortValue(pass, column);
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case kSatellite:
      return Latin1Text(pass.satellite);
    case kFirst:
      return TimeText(pass.firstUtc);
    case kLast:
      return TimeText(pass.lastUtc);
    case kDuration:
      return DurationText(pass.lastUtc - pass.firstUtc);
    case kBeacons:
      // Returned as a number rather than text.
      return pass.beacons;
    case kMissed:
      // An unknown estimate shows as a blank cell.
      return pass.missed ? QVariant(static_cast<qlonglong>(*pass.missed)) : QVariant(QString());
    case kWorst: {
      // The level and what reached it: "red: Battery Voltage, mode".
      const std::string reached = WorstReachedText(pass);
      return Latin1Text(LimitLevelName(pass.worst)) + (reached.empty() ? QString() : QStringLiteral(": ") + Latin1Text(reached));
    }
    case kModes:
      return Latin1Text(ModesSeenText(pass));
    default:
      break;
  }
  const int channel = (column - kFirstChannelColumn) / kStatsPerChannel;
  const int stat = (column - kFirstChannelColumn) % kStatsPerChannel;
  // A bit field has no mean.
  if (stat == 2 && IsBitField(channel)) return QString();
  const ChannelSpread& spread = pass.channels[static_cast<std::size_t>(channel)];
  return ChannelValueText(channel, stat, stat == 0 ? spread.min : stat == 1 ? spread.max : spread.mean);
}

QVariant PassTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Rows are numbered from 1, though the constructor hides this header.
  if (orientation != Qt::Horizontal) return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
  if (section >= kFirstOrbitColumn && section < kFirstChannelColumn) return OrbitHeader(section - kFirstOrbitColumn, role);
  // Among the fixed columns only Missed has a tooltip; orbit tooltips come from OrbitHeader.
  if (role == Qt::ToolTipRole && section == kMissed) {
    return QStringLiteral("An estimate: the beacons the on-board time says were sent at the satellite's usual interval, "
                          "less those received");
  }
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case kSatellite:
      return QStringLiteral("Satellite");
    case kFirst:
      return QStringLiteral("First reception (UTC)");
    case kLast:
      return QStringLiteral("Last reception (UTC)");
    case kDuration:
      return QStringLiteral("Duration");
    case kBeacons:
      return QStringLiteral("Beacons");
    case kMissed:
      return QStringLiteral("Missed (estimate)");
    case kWorst:
      return QStringLiteral("Worst limit");
    case kModes:
      return QStringLiteral("Modes");
    default:
      break;
  }
  // Guards the ChannelTable index below against sections outside the table.
  if (section < 0 || section >= kColumnCount) return {};
  const ChannelInfo& channel = ChannelTable[static_cast<std::size_t>((section - kFirstChannelColumn) / kStatsPerChannel)];
  static constexpr const char* kStats[] = {"min", "max", "mean"};
  QString caption = Latin1Text(channel.name) + QLatin1Char(' ') +
                    QLatin1String(kStats[(section - kFirstChannelColumn) % kStatsPerChannel]);
  // The caption reads "<name> <stat>", followed by " (<unit>)" only when the channel has a unit.
  if (!channel.unit.empty()) caption += QStringLiteral(" (") + Latin1Text(channel.unit) + QLatin1Char(')');
  return caption;
}

PassesWindow::PassesWindow(std::function<const RecordStore*()> records, QWidget* parent)
    : QWidget(parent, Qt::Window), records_(std::move(records)), model_(this) {
  setObjectName(QStringLiteral("PassesWindow"));
  setWindowTitle(QStringLiteral("Passes"));
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("PassTable"));
  // The proxy sorts on kSortRole, so a header click orders by SortValue, not by the shown text.
  sorted_.setSourceModel(&model_);
  sorted_.setSortRole(kSortRole);
  table_->setModel(&sorted_);
  table_->setSortingEnabled(true);
  // Starts ordered by first reception, oldest first.
  table_->sortByColumn(kFirst, Qt::AscendingOrder);
  // Lets this window take Return and Enter on the table before the view handles them (see
  // eventFilter).
  table_->installEventFilter(this);
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->setAccessibleName(QStringLiteral("Passes"));
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("PassSummary"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addWidget(summary_);
  resize(960, 320);
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { OpenRow(index); });
}

void PassesWindow::OpenRow(const QModelIndex& index) {
  // The index belongs to the proxy, so it is mapped back to a model row before Pass is read; an
  // invalid index or an unset ShowRecord does nothing.
  if (index.isValid() && ShowRecord) ShowRecord(model_.Pass(sorted_.mapToSource(index).row()).firstRecord);
}

bool PassesWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return and Enter open the current row and are consumed; every other key goes on to the
    // default handling.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OpenRow(table_->currentIndex());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PassesWindow::RecordsChanged() {
  // Marked first, so a hidden window still refreshes on its next showEvent.
  stale_ = true;
  if (isVisible()) Refresh();
}

void PassesWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) Refresh();
}

void PassesWindow::Refresh() {
  const RecordStore* store = records_ ? records_() : nullptr;
  // stale_ stays set here, so a later show also tries again.
  if (store == nullptr) return;  // a load holds them; its end refreshes again
  stale_ = false;
  // The gap is turned into seconds: 30 min → 1800 s.
  PassTable found = FindPasses(store->Records(), limits_, gapMinutes_ * 60);
  QString text = found.passes.size() == 1 ? QStringLiteral("1 pass") : QStringLiteral("%1 passes").arg(found.passes.size());
  text += QStringLiteral(" (a pass ends after %1 min without a beacon)").arg(gapMinutes_);
  if (found.untimedRecords > 0) {
    text += QStringLiteral("; %1 without a readable reception time left out")
                .arg(found.untimedRecords == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(found.untimedRecords));
  }
  summary_->setText(text);
  // Columns are fitted to their contents only when the table was empty before this refresh, e.g.
  // on its first fill, so widths set later stay as they are.
  const bool first = model_.rowCount() == 0;
  // Matched while found.passes still holds the passes, before they are moved into the model.
  std::vector<orbit::ReceivedPassOrbit> orbit = PassOrbits(sky_.get(), found.passes);
  model_.SetPasses(std::move(found.passes), std::move(orbit));
  if (first) table_->resizeColumnsToContents();
}

}  // namespace bt
