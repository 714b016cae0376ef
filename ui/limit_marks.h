// What the record view adds when an operator set limits: a value beyond a limit gets a
// coloured frame around its box and a symbol beside its unit (▲ above, ▼ below), so it
// reads without colour vision and leaves the box's own colours as they are; its box's
// accessible description says which limit. A red or yellow mode is written in colour (the
// record view makes it bold as it fits the text).
#pragma once

#include <QColor>
#include <QPalette>
#include <array>

#include "core/limits.h"
#include "core/telemetry.h"
#include "ui/main_controls.h"

class QFrame;
class QLabel;

namespace bt {

// Colours that read on the window's grey: the frames may be bright, the texts are darker.
inline const QColor kRedFrame(208, 0, 0);
inline const QColor kYellowFrame(232, 184, 0);
inline const QColor kRedText(144, 0, 0);
inline const QColor kYellowText(92, 67, 0);

class LimitMarks {
 public:
  explicit LimitMarks(const MainControls& controls);

  // Marks the values and mode of record against limits.
  void Show(const Limits& limits, const TelemetryRecord& record);
  // Takes every mark away.
  void Clear();

  // For tests and screen readers: the symbol beside channel's unit ("" when within).
  QString Symbol(int channel) const;
  bool Framed(int channel) const;

 private:
  void MarkChannel(int channel, const LimitVerdict& verdict);
  void MarkMode(LimitLevel level);

  const MainControls& controls_;
  std::array<QFrame*, kChannelCount> frames_{};
  std::array<QLabel*, kChannelCount> symbols_{};
  QPalette modePalette_;  // the mode label's own, for the modes within
  bool modeMarked_ = false;
};

}  // namespace bt
