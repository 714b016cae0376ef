// Write CSV File, Write TLM File and Write Table with Times: the records, or the texts the
// window shows, beside the log loaded last.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include "export/table.h"
#include "export/writers.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

template <class Widget>
ChannelTexts TextsOf(const std::array<Widget*, kChannelCount>& widgets) {
  ChannelTexts texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = Latin1Bytes(widgets[i]->text());
  return texts;
}

}  // namespace

void MainWindow::WriteCSVFile_Click() {
  if (currentLogPath_.empty()) {
    controls_.StatusLine->setText(QStringLiteral("no input file"));
    return;
  }
  WriteExport(".csv", CsvTable(*store_, TextsOf(controls_.ChannelSelector), DecimalSeparator()));
}

void MainWindow::WriteTLMFile_Click() {
  if (currentLogPath_.empty()) {
    controls_.StatusLine->setText(QStringLiteral("no input file"));
    return;
  }
  WriteExport(".tlm", TlmReport(Latin1Bytes(controls_.SatelliteLabel->text()), TextsOf(controls_.ChannelSelector),
                                TextsOf(controls_.ValueBox), TextsOf(controls_.UnitLabel)));
}

void MainWindow::WriteTableWithTimes_Click() {
  if (currentLogPath_.empty()) {
    controls_.StatusLine->setText(QStringLiteral("no input file"));
    return;
  }
  WriteExport(".table.csv", TimeTable(*store_, limits_));
}

void MainWindow::WriteExport(std::string_view extension, const std::string& content) {
  const std::string name = ExportFileName(currentLogPath_, extension);
  const QString shown = PathText(name);
  // A log named like the export (pass.csv) would be lost for good: any log of the load,
  // by any spelling of its name or through a link.
  for (int i = 0; i < controls_.FileList->count(); ++i) {
    if (IsSameFile(name, PathBytes(controls_.FileList->item(i)->text()))) {
      controls_.StatusLine->setText(shown + QStringLiteral(" not written: it would replace the log it is made from"));
      return;
    }
  }
  if (name == currentLogPath_) {
    controls_.StatusLine->setText(shown + QStringLiteral(" not written: it would replace the log it is made from"));
    return;
  }
  // The file is complete before it replaces an earlier one, so a failure leaves that intact.
  const std::string error = WriteFileAtomically(name, content);
  controls_.StatusLine->setText(error.empty() ? shown + QStringLiteral(" has been written")
                                              : shown + QStringLiteral(" could not be written: ") +
                                                    QString::fromLocal8Bit(error.data(), static_cast<qsizetype>(error.size())));
}

}  // namespace bt
