#include "ui/ui_support.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QWidget>
#include <QLocale>
#include <cmath>
#include <cstdio>
#include <QStringList>

#include "ui/app_icon.h"

namespace bt {

void TellOnStandardError(std::string_view text) {
  std::fprintf(stderr, "beacon-telemetry: %.*s\n", static_cast<int>(text.size()), text.data());
}

QFont SansFont(double pointSize, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPointSizeF(pointSize);
  font.setBold(bold);
  return font;
}

QFont MonoFont(double pointSize, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(pointSize);
  font.setBold(bold);
  return font;
}

QFont DialogFont() { return SansFont(8.25, false); }

char DecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  if (point.size() == 1 && point.at(0).unicode() < 256) return static_cast<char>(point.at(0).unicode());
  return '.';
}

void FitFont(QWidget* widget, const QString& text, const QFont& base, int width) {
  constexpr double kSmallest = 6.0;
  constexpr double kStep = 0.25;
  QFont font = base;
  while (font.pointSizeF() - kStep >= kSmallest && QFontMetrics(font).horizontalAdvance(text) > width) {
    font.setPointSizeF(font.pointSizeF() - kStep);
  }
  widget->setFont(font);
}

QColor TextColourOn(const QColor& background) {
  // Relative luminance as for contrast ratios: black reads better than white above 0.179.
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const double luminance = 0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) +
                           0.0722 * linear(background.blueF());
  return luminance > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

QPalette PaletteOn(const QColor& background) {
  // Qt works out the whole set from the one colour, and marks every role it sets as the
  // widget's own, so none comes from the theme.
  QPalette palette(background);
  const QColor text = TextColourOn(background);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      palette.setColor(group, role, text);
    }
  }
  return palette;
}

std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

void PrepareApplication(QApplication& app) {
  // Fusion honours the palettes the layout sets (grey boxes, coloured rails) everywhere.
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setFont(DialogFont());
  app.setWindowIcon(AppIcon());
  // Lets the desktop match the window with its installed entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(BT_APP_ID));
}

}  // namespace bt
