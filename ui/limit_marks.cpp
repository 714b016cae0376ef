/*
 * Shows limit marks on the main window's value boxes. For each channel the constructor creates a
 * hidden frame behind the value box and a hidden symbol label beside the unit label, both children
 * of the box's parent, and it saves the mode label's palette. Show judges each channel with
 * Limits::Check and the mode with RecordModeLevel, then passes the results to MarkChannel and
 * MarkMode; Clear passes unmarked verdicts. Geometries are copied once, so the controls must
 * already be placed, and controls_ is a reference that must outlive this object.
 */
#include "ui/limit_marks.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include "ui/ui_support.h"

namespace bt {
namespace {

constexpr int kFrameWidth = 2;  // pixels around the box
constexpr int kSymbolWidth = 12;

}  // namespace

LimitMarks::LimitMarks(const MainControls& controls) : controls_(controls) {
  for (int i = 0; i < kChannelCount; ++i) {
    const auto channel = static_cast<std::size_t>(i);
    QLineEdit* box = controls_.ValueBox[channel];
    QWidget* area = box->parentWidget();
    auto* frame = new QFrame(area);
    frame->setObjectName(QStringLiteral("LimitFrame%1").arg(i));
    // The frame is the box's rectangle grown by kFrameWidth on each side: a box at (100,40) sized
    // 80x20 gives a frame at (98,38) sized 84x24.
    frame->setGeometry(box->geometry().adjusted(-kFrameWidth, -kFrameWidth, kFrameWidth, kFrameWidth));
    frame->setAutoFillBackground(true);
    frame->setFocusPolicy(Qt::NoFocus);
    frame->hide();
    frame->stackUnder(box);  // only its edge shows around the box
    frames_[channel] = frame;

    QLabel* unit = controls_.UnitLabel[channel];
    auto* symbol = new QLabel(area);
    symbol->setObjectName(QStringLiteral("LimitMark%1").arg(i));
    // Starts one pixel right of the unit label's right edge, kSymbolWidth wide, and matches the
    // box's top and height.
    symbol->setGeometry(unit->geometry().right() + 1, box->y(), kSymbolWidth, box->height());
    symbol->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    symbol->setFont(unit->font());
    symbol->hide();
    symbols_[channel] = symbol;
  }
  // Saved once, so restoring the mode label and recolouring it always start from its original
  // palette.
  modePalette_ = controls_.ModeLabel->palette();
}

void LimitMarks::Show(const Limits& limits, const TelemetryRecord& record) {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    MarkChannel(channel, limits.Check(channel, record.Values[static_cast<std::size_t>(channel)]));
  }
  MarkMode(RecordModeLevel(record));
}

void LimitMarks::Clear() {
  for (int channel = 0; channel < kChannelCount; ++channel) MarkChannel(channel, {});
  MarkMode(LimitLevel::Within);
}

void LimitMarks::MarkChannel(int channel, const LimitVerdict& verdict) {
  const auto i = static_cast<std::size_t>(channel);
  QFrame* frame = frames_[i];
  QLabel* symbol = symbols_[i];
  QLineEdit* box = controls_.ValueBox[i];
  if (!verdict.Beyond()) {
    if (frame->isHidden() && box->accessibleDescription().isEmpty()) return;  // nothing to take away
    frame->hide();
    symbol->hide();
    symbol->clear();
    box->setAccessibleDescription(QString());
    return;
  }
  const bool red = verdict.level == LimitLevel::Red;
  QPalette framePalette = frame->palette();
  // autoFillBackground makes the frame paint itself in this Window colour, and only its edge shows
  // around the box.
  framePalette.setColor(QPalette::Window, red ? kRedFrame : kYellowFrame);
  frame->setPalette(framePalette);
  frame->show();
  QPalette symbolPalette = symbol->palette();
  symbolPalette.setColor(QPalette::WindowText, red ? kRedText : kYellowText);
  symbol->setPalette(symbolPalette);
  symbol->setText(verdict.side == LimitSide::Above ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"));
  symbol->show();
  // The description tells screen readers which limit was passed, since the frame and symbol are
  // visual only.
  box->setAccessibleDescription(Latin1Text(DescribeVerdict(verdict)));
}

void LimitMarks::MarkMode(LimitLevel level) {
  QLabel* mode = controls_.ModeLabel;
  if (level == LimitLevel::Within) {
    // Nothing is marked, so there is no palette to reset.
    if (!modeMarked_) return;
    modeMarked_ = false;
    mode->setPalette(modePalette_);
    return;
  }
  modeMarked_ = true;
  // Starting from the saved palette means a change from red to yellow replaces the colour instead
  // of building on the previous one.
  QPalette palette = modePalette_;
  palette.setColor(QPalette::WindowText, level == LimitLevel::Red ? kRedText : kYellowText);
  mode->setPalette(palette);
}

QString LimitMarks::Symbol(int channel) const {
  const QLabel* symbol = symbols_[static_cast<std::size_t>(channel)];
  // A hidden symbol reads as empty, whatever text the label holds.
  return symbol->isHidden() ? QString() : symbol->text();
}

bool LimitMarks::Framed(int channel) const { return !frames_[static_cast<std::size_t>(channel)]->isHidden(); }

}  // namespace bt
