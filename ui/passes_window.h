// The Passes window: a table of the passes in the records on show, one row a pass, kept
// up to date as loads and live beacons change the records. A double click on a row asks
// for the pass's first record to be shown in the main window.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/limits.h"
#include "core/orbit/context.h"
#include "core/passes.h"
#include "core/record_store.h"

class QLabel;
class QTableView;

namespace bt {

// The columns of the predicted pass: AOS, LOS, maximum elevation, beacons expected, share received.
inline constexpr int kPassOrbitColumns = 5;
// Each pass's predicted pass from sky (passes_orbit.cpp); empty without sky.
std::vector<orbit::ReceivedPassOrbit> PassOrbits(const orbit::OrbitSky* sky, const std::vector<PassSummary>& passes);

class PassTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // orbit: the predicted pass of each (passes_orbit.cpp), or empty without elements.
  void SetPasses(std::vector<PassSummary> passes, std::vector<orbit::ReceivedPassOrbit> orbit = {});
  const PassSummary& Pass(int row) const { return passes_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  QVariant OrbitData(int row, int column, int role) const;
  static QVariant OrbitHeader(int column, int role);

  std::vector<PassSummary> passes_;
  std::vector<orbit::ReceivedPassOrbit> orbit_;
};

class PassesWindow : public QWidget {
  Q_OBJECT

 public:
  // records gives the records on show, or null while a load's worker holds them.
  explicit PassesWindow(std::function<const RecordStore*()> records, QWidget* parent = nullptr);

  // Passes are cut at silences over gapMinutes; the worst states are judged against
  // limits. Each takes effect with the next refresh.
  void SetGapMinutes(int gapMinutes) { gapMinutes_ = gapMinutes; }
  void SetLimits(Limits limits) { limits_ = std::move(limits); }
  // The station and elements the predicted passes come from; null: none.
  void SetOrbit(std::shared_ptr<const orbit::OrbitSky> sky) { sky_ = std::move(sky); }

  // The records changed: the table follows at once while the window shows, otherwise
  // when it is next shown.
  void RecordsChanged();

  // Asked for on a double click: the store's number of the pass's first record.
  std::function<void(int record)> ShowRecord;

  // The table shows the passes through a sorting model: rows of Table() are not rows of
  // Model() once a header was clicked.
  QTableView* Table() const { return table_; }
  const PassTableModel& Model() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refresh();
  void OpenRow(const QModelIndex& index);

  std::function<const RecordStore*()> records_;
  int gapMinutes_ = kDefaultPassGapMinutes;
  Limits limits_;
  std::shared_ptr<const orbit::OrbitSky> sky_;
  bool stale_ = true;
  PassTableModel model_;
  QSortFilterProxyModel sorted_;
  QTableView* table_ = nullptr;
  QLabel* summary_ = nullptr;
};

}  // namespace bt
