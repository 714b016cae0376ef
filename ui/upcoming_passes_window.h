// View > Upcoming Passes: the station's passes of both satellites for the next 48 hours,
// and the time to the next AOS, counted down each second.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "core/orbit/context.h"

class QLabel;
class QTableWidget;
class QTimer;

namespace bt {

inline constexpr double kUpcomingHours = 48.0;

class UpcomingPassesWindow : public QWidget {
  Q_OBJECT

 public:
  UpcomingPassesWindow(std::function<qint64()> nowMillis, QWidget* parent = nullptr);

  void SetSky(std::shared_ptr<const orbit::OrbitSky> sky);
  // Predicts again from now and refreshes the countdown.
  void Refresh();
  QTableWidget* Table() const { return table_; }
  QLabel* Countdown() const { return countdown_; }

 private:
  void Tick();

  std::function<qint64()> now_;
  std::shared_ptr<const orbit::OrbitSky> sky_;
  std::vector<orbit::UpcomingPass> passes_;
  double predictedUntil_ = 0.0;
  QLabel* countdown_;
  QTableWidget* table_;
  QTimer* timer_;
};

}  // namespace bt
