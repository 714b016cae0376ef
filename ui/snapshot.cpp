// The snapshot button: a BMP picture of the client area, handed to the converter for a PNG,
// or made into one here when the converter is not installed.
#include <QCheckBox>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QList>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>

#include "export/writers.h"
#include "ui/main_window.h"

namespace bt {
namespace {

const QString kConverter = QStringLiteral("nconvert");

// The converter's arguments: a PNG of at most 256 colours, the window's grey transparent.
QStringList ConverterArguments(const QString& bmpName) {
  return {QStringLiteral("-out"), QStringLiteral("png"), QStringLiteral("-transpcolor"), QStringLiteral("240"),
          QStringLiteral("240"),  QStringLiteral("240"), QStringLiteral("-colors"),      QStringLiteral("256"),
          QStringLiteral("-quiet"), QStringLiteral("-D"), bmpName};
}

const QRgb kWindowGrey = qRgb(240, 240, 240);

// What the converter makes of the picture: the window's grey transparent, and at most 256
// colours when the picture has no more; a picture with more keeps all of its colours
// rather than lose some to a coarse palette.
QImage ConvertedPicture(const QImage& bmp) {
  QImage picture = bmp.convertToFormat(QImage::Format_ARGB32);
  QHash<QRgb, int> colours;
  for (int y = 0; y < picture.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) {
      if (line[x] == kWindowGrey) line[x] = qRgba(240, 240, 240, 0);
      if (colours.size() <= 256 && !colours.contains(line[x])) colours.insert(line[x], static_cast<int>(colours.size()));
    }
  }
  if (colours.size() > 256) return picture;
  QList<QRgb> table(colours.size());
  for (auto it = colours.cbegin(); it != colours.cend(); ++it) table[it.value()] = it.key();
  QImage indexed(picture.size(), QImage::Format_Indexed8);
  indexed.setColorTable(table);
  for (int y = 0; y < picture.height(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    uchar* to = indexed.scanLine(y);
    for (int x = 0; x < picture.width(); ++x) to[x] = static_cast<uchar>(colours.value(from[x]));
  }
  return indexed;
}

// The BMP just written, as a PNG beside it; false when either cannot be done.
bool WriteBuiltInPng(const QString& bmp, const QString& png) {
  const QImage picture(bmp, "BMP");
  return !picture.isNull() && ConvertedPicture(picture).save(png, "PNG");
}

}  // namespace

void MainWindow::TakeSnapshot() {
  QCheckBox* toggle = controls_.BarChartToggle;
  QPushButton* button = controls_.SnapshotButton;
  toggle->hide();
  button->hide();
  QCoreApplication::processEvents();

  // Rendered from the widgets rather than read off the screen, so a window lying over
  // this one never ends up in the picture.
  QWidget* client = ClientArea();
  const QPixmap picture = client->grab();
  controls_.SnapshotSurface->setPixmap(picture);

  const std::string bmpName = SnapshotFileName(imageFolder_, currentLogPath_, ".bmp");
  const QString bmp = PathText(bmpName);
  // 24-bit colour: the grab may carry an alpha channel that a BMP reader would not expect.
  const bool saved = picture.toImage().convertToFormat(QImage::Format_RGB888).save(bmp, "BMP");
  controls_.StatusLine->setText(bmp + (saved ? QStringLiteral(" saved") : QStringLiteral(" could not be written")));
  toggle->show();
  button->show();
  if (saved) StartConverter(bmpName);
}

void MainWindow::StartConverter(const std::string& bmpName) {
  const QString bmp = PathText(bmpName);
  const QString png = PathText(SnapshotFileName(imageFolder_, currentLogPath_, ".png"));
  // No parent: the converter goes on when the window closes before it is done.
  auto* process = new QProcess();
  connect(process, &QProcess::finished, process, &QObject::deleteLater);
  // The result is told only while the status line still shows the snapshot: a command
  // given in the meantime keeps its own text.
  const QString snapshotStatus = controls_.StatusLine->text();
  connect(process, &QProcess::finished, this, [this, png, snapshotStatus](int exitCode, QProcess::ExitStatus status) {
    if (controls_.StatusLine->text() != snapshotStatus) return;
    if (status == QProcess::NormalExit && exitCode == 0) {
      controls_.StatusLine->setText(png + QStringLiteral(" converted and saved"));
    } else if (status == QProcess::NormalExit) {
      controls_.StatusLine->setText(png + QStringLiteral(" could not be converted (exit code %1)").arg(exitCode));
    } else {
      controls_.StatusLine->setText(png + QStringLiteral(" could not be converted (the converter crashed)"));
    }
  });
  connect(process, &QProcess::errorOccurred, this, [this, process, bmp, png](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // an end of any other kind reports in finished
    process->deleteLater();
    // Few desktops have the converter: the same PNG is made here, and the message that
    // it is missing is kept for when that fails too.
    if (WriteBuiltInPng(bmp, png)) {
      controls_.StatusLine->setText(bmp + QStringLiteral(" saved PNG saved (built-in converter)"));
    } else if (ShowMessage) {
      ShowMessage({QStringLiteral("Error"), QStringLiteral("nconvert.exe not found"), QMessageBox::Information});
    }
  });
  // The name is one argument, blanks and all: no shell ever sees it.
  process->start(kConverter, ConverterArguments(bmp));
}

}  // namespace bt
