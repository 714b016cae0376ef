// The snapshot button: a BMP picture of the client area, handed to the converter for a PNG.
#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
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

}  // namespace

void MainWindow::TakeSnapshot() {
  QCheckBox* toggle = controls_.BarChartToggle;
  QPushButton* button = controls_.SnapshotButton;
  toggle->hide();
  button->hide();
  QCoreApplication::processEvents();

  // Rendered from the widgets rather than read off the screen, so a window lying over
  // this one never ends up in the picture.
  QWidget* client = centralWidget();
  const QPixmap picture = client->grab();
  controls_.SnapshotSurface->setPixmap(picture);

  const std::string bmpName = SnapshotFileName(state_.ImageFolder, state_.CurrentLogPath, ".bmp");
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
  const QString png = PathText(SnapshotFileName(state_.ImageFolder, state_.CurrentLogPath, ".png"));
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
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // an end of any other kind reports in finished
    process->deleteLater();
    if (ShowMessage) ShowMessage({QStringLiteral("Error"), QStringLiteral("nconvert.exe not found"), QMessageBox::Information});
  });
  // The name is one argument, blanks and all: no shell ever sees it.
  process->start(kConverter, ConverterArguments(bmp));
}

}  // namespace bt
