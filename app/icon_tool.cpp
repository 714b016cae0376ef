// Writes the program's icon, as the window draws it, into a hicolor icon theme folder:
//   bt-icons FOLDER NAME  ->  FOLDER/hicolor/{48x48,128x128,256x256}/apps/NAME.png
//                             FOLDER/hicolor/scalable/apps/NAME.svg
// The build runs it, so the installed icons never drift from the one in the title bar.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgGenerator>
#include <cstdio>

#include "ui/app_icon.h"

namespace {

bool WritePng(const QString& themeFolder, const QString& name, int size) {
  const QString folder = themeFolder + QStringLiteral("/%1x%1/apps").arg(size);
  const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
  return QDir().mkpath(folder) && bt::DrawAppIconImage(size).save(path, "PNG");
}

bool WriteSvg(const QString& themeFolder, const QString& name) {
  const QString folder = themeFolder + QStringLiteral("/scalable/apps");
  if (!QDir().mkpath(folder)) return false;
  QSvgGenerator svg;
  svg.setFileName(folder + QLatin1Char('/') + name + QStringLiteral(".svg"));
  svg.setSize(QSize(bt::kIconSize, bt::kIconSize));
  svg.setViewBox(QRect(0, 0, bt::kIconSize, bt::kIconSize));
  svg.setTitle(name);
  QPainter p;
  if (!p.begin(&svg)) return false;
  bt::PaintAppIcon(p);
  return p.end();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bt-icons FOLDER NAME\n");
    return 2;
  }
  const QString theme = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor");
  const QString name = QString::fromLocal8Bit(argv[2]);
  bool ok = WriteSvg(theme, name);
  for (const int size : {48, 128, 256}) ok = WritePng(theme, name, size) && ok;
  if (!ok) {
    std::fprintf(stderr, "bt-icons: cannot write the icons under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
