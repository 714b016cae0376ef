// The Limit Events window: every change of a channel or the mode into or out of yellow or
// red in the records on show, one row an event, kept up to date as loads and live beacons
// change the records. Filtered by satellite and level; Enter or a double click on a row
// asks for its record to be shown in the main window.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/limit_events.h"
#include "core/limits.h"
#include "core/record_store.h"

class QComboBox;
class QLabel;
class QTableView;

namespace bt {

class LimitEventModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  void SetEvents(std::vector<LimitEvent> events);
  const LimitEvent& Event(int row) const { return events_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<LimitEvent> events_;
};

// Which rows the filters let through.
class LimitEventFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  enum class Level { Every, IntoYellowOrRed, IntoRed };

  // An empty satellite lets every satellite through.
  void SetFilter(QString satellite, Level level);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QString satellite_;
  Level level_ = Level::Every;
};

class LimitEventsWindow : public QWidget {
  Q_OBJECT

 public:
  // records gives the records on show, or null while a load's worker holds them.
  explicit LimitEventsWindow(std::function<const RecordStore*()> records, QWidget* parent = nullptr);

  void SetLimits(Limits limits) { limits_ = std::move(limits); }
  // The records changed: the list follows at once while the window shows, otherwise when
  // it is next shown.
  void RecordsChanged();

  // Asked for on Enter or a double click: the store's number of the event's record.
  std::function<void(int record)> ShowRecord;

  QTableView* Table() const { return table_; }
  const LimitEventModel& Model() const { return model_; }
  QComboBox* SatelliteFilter() const { return satellite_; }
  QComboBox* LevelFilter() const { return level_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refresh();
  void ApplyFilter();
  void OpenRow(const QModelIndex& index);

  std::function<const RecordStore*()> records_;
  Limits limits_;
  bool stale_ = true;
  LimitEventModel model_;
  LimitEventFilter filter_;
  QTableView* table_ = nullptr;
  QComboBox* satellite_ = nullptr;
  QComboBox* level_ = nullptr;
  QLabel* summary_ = nullptr;
};

}  // namespace bt
