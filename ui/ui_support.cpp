#include "ui/ui_support.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QWidget>
#include <QLocale>
#include <QStringList>

#include "ui/app_icon.h"

namespace bt {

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
