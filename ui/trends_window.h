// The trends window: chosen channels as stacked panels over one UTC time axis, a line per
// satellite broken where reception paused, the limits as coloured bands and the record on
// show as a cursor. Zoom and pan act on the time axis of every panel at once.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "core/limits.h"
#include "core/orbit/context.h"
#include "core/record_store.h"
#include "core/trend_series.h"

class QCheckBox;
class QCPAxisRect;
class QCPRange;
class QCustomPlot;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace bt {

// The channels charted when the user has chosen none yet.
inline const std::vector<int> kDefaultTrendChannels{1, 2, 3, 8};

// The panel of the satellite's elevation, after the channels' panels.
inline constexpr int kElevationPanel = -1;

class TrendsWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TrendsWindow(QWidget* parent = nullptr);
  ~TrendsWindow() override;

  // Plots records anew (null: none, as while a load's worker holds them). The time axis
  // shows the whole span unless the user zoomed or panned since the last reset.
  void SetRecords(const RecordStore* records);
  // The same, only when the count changed since: for records arriving live.
  void FollowRecords(const RecordStore* records);
  void SetLimits(const Limits& limits);
  // The station and elements: shadow bands on every panel and the "Elevation" panel
  // (trends_orbit.cpp). Null: none.
  void SetOrbit(std::shared_ptr<const orbit::OrbitSky> sky);
  QCheckBox* ElevationBox() const { return elevationBox_; }
  // The shadow intervals shaded, UTC seconds: from penumbra entry to exit.
  const std::vector<std::pair<double, double>>& ShadowSpans() const { return shadowSpans_; }
  // The record on show in the main window, as a cursor in every panel; 0 for none.
  void ShowCursor(int record);

  // Called with the record nearest in time to a click in a panel.
  std::function<void(int record)> RecordClicked;
  // Asks where to save the image, offering suggested; empty means cancelled. Tests
  // replace it, as the dialog waits for the user.
  std::function<QString(const QString& suggested)> ChooseImagePath;

  // The channels charted, one panel each, in the table's order. Setting them checks the
  // boxes, and is remembered for the next run as the user's choice is.
  std::vector<int> Channels() const;
  void SetChannels(const std::vector<int>& channels);
  QCheckBox* ChannelBox(int channel) const { return boxes_[static_cast<std::size_t>(channel)]; }
  QCustomPlot* Plot() const { return plot_; }
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  QCPAxisRect* Panel(int index) const { return panels_[static_cast<std::size_t>(index)]; }

  // The visible span of the time axis, UTC seconds; the whole span of the records again.
  double VisibleFrom() const;
  double VisibleTo() const;
  void ShowWholeSpan();
  bool Zoomed() const { return zoomed_; }
  // The record nearest in time to seconds, and the one under a point of the plot widget
  // (in a panel); 0 for none.
  int RecordNear(double seconds) const;
  int RecordAt(const QPoint& position) const;
  // Writes the plot at its size on screen, under a title naming the satellites and the
  // UTC range shown: SVG for a ".svg" name, PNG otherwise.
  bool SaveImage(const QString& path) const;
  // "VZ4QLP (VALMORA-5), VZ8HRW (TESK-RN4): 2016-06-19 08:00:00 to 2016-06-19 09:00:00 UTC".
  QString ImageTitle() const;

  // The keys of the focused plot: + (or =) and - zoom around the middle, the left and
  // right arrows pan by a tenth, Home shows the whole span again.
  void ZoomBy(double factor);
  void PanBy(double fraction);
  // Shown while zoomed: "zoomed:" and its Reset button.
  QWidget* ZoomedBar() const { return zoomedBar_; }
  QPushButton* ResetButton() const { return resetButton_; }
  // The time and the values of the record nearest the pointer.
  QLabel* Readout() const { return readout_; }
  // Tells the read-out of the record nearest seconds (what a pointer over the plot does).
  void ShowReadout(double seconds);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void ChannelsToggled();
  void Rebuild();
  void SetVisibleRange(double from, double to);
  void TimeRangeChanged(const QCPRange& range);
  void PlaceCursor();
  void SaveImageClicked();
  void ZoomedChanged();
  // trends_orbit.cpp: the box, the series of the records, the panel's values and bands.
  void AddOrbitControls(QWidget* group, QVBoxLayout* list);
  void ComputeOrbitSeries();
  void AddShadowBands(QCPAxisRect* panel);

  QCustomPlot* plot_ = nullptr;
  std::array<QCheckBox*, kChannelCount> boxes_{};
  QPushButton* saveButton_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QWidget* zoomedBar_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QLabel* readout_ = nullptr;
  std::vector<QCPAxisRect*> panels_;

  // What the panels show: the tracks and a copy of the values of the records they hold.
  std::vector<SatelliteTrack> tracks_;
  std::vector<std::array<double, kChannelCount>> values_;  // by record number - 1
  std::vector<double> secondsByRecord_;                    // by record number - 1; NaN: none
  int recordCount_ = 0;
  Limits limits_;
  int cursorRecord_ = 0;
  bool zoomed_ = false;
  bool settingRange_ = false;
  QPoint pressPosition_;
  // The view as the press found it: a click that selects a record leaves it so.
  double rangeAtPressFrom_ = 0.0;
  double rangeAtPressTo_ = 0.0;
  bool zoomedAtPress_ = false;
  QTimer smoothAgain_;

  std::shared_ptr<const orbit::OrbitSky> sky_;
  QCheckBox* elevationBox_ = nullptr;
  std::vector<double> elevationByRecord_;  // by record number - 1; NaN: no context
  std::vector<std::pair<double, double>> shadowSpans_;
  std::vector<std::pair<double, double>> umbraSpans_;
};

}  // namespace bt
