// The window's orbit: the elements (conf.ini's TLE_FILE, or the file File > Load Orbital
// Elements… chose last, remembered for the next start), the station, the record's orbit
// context on its own line in the chart frame's caption band, and View > Upcoming Passes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/orbit/elements.h"

#include "core/orbit/context.h"
#include "core/settings.h"
#include "core/telemetry.h"
#include "ui/upcoming_passes_window.h"

class QAction;
class QLabel;
class QMenu;
class QWidget;

namespace bt {



class OrbitCommands : public QObject {
  Q_OBJECT

 public:
  // orbitLine: the label the record's context goes to; window: the parent of dialogs and
  // of the Upcoming Passes window.
  OrbitCommands(QWidget* window, QLabel* orbitLine);
  ~OrbitCommands() override;

  // conf.ini's station and satellites, and its TLE_FILE unless a file chosen before is
  // remembered; settingsPath locates a relative TLE_FILE.
  void Configure(const Settings& settings, const std::string& settingsPath);
  // Reads an element file; the status tells what was read or what went wrong.
  void LoadElements(const QString& path);

  // "Load Orbital Elements…" into File, right after after; "Upcoming Passes" into View.
  void AddFileItem(QMenu* file, QAction* after);
  void AddViewItem(QMenu* view);

  // The station and the satellites with elements; null before any elements are read.
  std::shared_ptr<const orbit::OrbitSky> Sky() const { return sky_; }
  // The record's context on the line; empty without one.
  void ShowContext(const TelemetryRecord* record);

  // The file dialog and the clock, replaced by tests.
  std::function<QString()> ChooseElementFile;
  std::function<qint64()> NowMillis;
  // Tells what happened, on the status line.
  std::function<void(const QString&)> ShowStatus;

  UpcomingPassesWindow* UpcomingPasses() const { return upcoming_; }
  void ShowUpcomingPasses();

 signals:
  // New elements or a new station: the views that show orbit context refresh.
  void SkyChanged();

 private:
  void Rebuild();

  QWidget* window_;
  QLabel* line_;
  Settings settings_;
  std::vector<orbit::ElementSet> sets_;
  std::shared_ptr<const orbit::OrbitSky> sky_;
  QPointer<UpcomingPassesWindow> upcoming_;
};

}  // namespace bt
