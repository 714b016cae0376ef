// The window's controls, by the names the layout gives them. The parts of the window work
// on them without knowing the window.
#pragma once

#include <array>

#include "core/telemetry.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace bt {

class FrameLogView;

inline constexpr int kRailCount = 6;

// The controls of the layout table, by their names.
struct MainControls {
  std::array<QRadioButton*, kChannelCount> ChannelSelector{};
  std::array<QLineEdit*, kChannelCount> ValueBox{};
  std::array<QLabel*, kChannelCount> UnitLabel{};
  std::array<QFrame*, kRailCount> RailIndicator{};
  QButtonGroup* ChannelGroup = nullptr;
  QLabel* SatelliteLabel = nullptr;
  QLabel* ObcTimeLabel = nullptr;
  QLabel* RxTimeLabel = nullptr;
  QLabel* ModeLabel = nullptr;
  QGroupBox* ChartFrame = nullptr;
  QCheckBox* BarChartToggle = nullptr;
  QPushButton* SnapshotButton = nullptr;
  QLineEdit* StatusLine = nullptr;
  QLineEdit* RecordCounter = nullptr;
  QScrollBar* RecordSelector = nullptr;
  FrameLogView* FrameLog = nullptr;
  QListWidget* FileList = nullptr;
  QLabel* LoadInfoLabel = nullptr;
  QLabel* SnapshotSurface = nullptr;
  QProgressBar* LoadProgress = nullptr;
};

}  // namespace bt
