// The loading command: Open KISS File, Open Text File and Open SatNOGS Frames.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <optional>

#include "input/satnogs_reader.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// The busy pointer for as long as it lives, so that it goes away on every way out of a read.
class BusyPointer {
 public:
  BusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyPointer() { QApplication::restoreOverrideCursor(); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
};

// Shows what one read added to the frame log, in one piece: a widget update per frame
// would make large logs crawl, and setting the whole capped log anew after every file
// makes a load of many small files slow. Only when the log dropped its oldest lines does
// the widget take it anew.
void ShowFrameLog(QPlainTextEdit* widget, const FrameLogBuffer& log, std::size_t before, std::size_t added) {
  if (added == 0) return;
  widget->document()->setUndoRedoEnabled(false);  // an undo copy of the log helps nobody
  if (log.text.size() == before + added) {
    QTextCursor end(widget->document());
    end.movePosition(QTextCursor::End);
    end.insertText(Latin1Text(std::string_view(log.text).substr(before)));
  } else {
    widget->setPlainText(Latin1Text(log.text));
  }
}

}  // namespace

void MainWindow::MnuOpenKISSFile_Click() { OpenLogFiles(LogKind::Kiss); }

void MainWindow::MenuFileOpen_Click() { OpenLogFiles(LogKind::Text); }

void MainWindow::MnuOpenSatnogs_Click() { OpenLogFiles(LogKind::Satnogs); }

void MainWindow::OpenLogFiles(LogKind kind) {
  DisconnectLive();
  ApplyChannelLabels();
  for (QLineEdit* box : controls_.ValueBox) box->clear();
  ResetRecords(state_);

  const FileChoice choice = ChooseLogFiles ? ChooseLogFiles(kind) : FileChoice{};
  switch (choice.outcome) {
    case FileChoice::Outcome::TooLong:
      if (ShowMessage) {
        ShowMessage({QCoreApplication::applicationName(), QString::fromUtf8(kTooManyFilesMessage.data(),
                                                                            static_cast<qsizetype>(kTooManyFilesMessage.size())),
                     QMessageBox::NoIcon});
      }
      return;
    case FileChoice::Outcome::Chosen:
      controls_.FileList->clear();
      controls_.FileList->addItems(choice.paths);
      break;
    case FileChoice::Outcome::Cancelled:
      // The previous selection, whichever command made it, is read again with this
      // command's reader.
      break;
  }

  std::size_t logged = 0;
  const ReadSink sink{[this, &logged](std::string_view line) {
                        frameLog_.Append(line);
                        logged += line.size();
                      },
                      [this](std::string_view text) { controls_.LoadInfoLabel->setText(Latin1Text(text)); }};
  QStringList paths;
  for (int i = 0; i < controls_.FileList->count(); ++i) paths.append(controls_.FileList->item(i)->text());
  // Frame downloads are merged and ordered across all files of the command, so their
  // records come only after the last file (or one that cannot be read).
  std::optional<SatnogsCollection> downloads;
  if (kind == LogKind::Satnogs) downloads.emplace();
  const std::size_t commandLogBefore = frameLog_.text.size();
  const auto finishDownloads = [this, &downloads, &logged, commandLogBefore] {
    downloads->Finish(state_);
    ShowFrameLog(controls_.FrameLog, frameLog_, commandLogBefore, logged);
    RefreshAfterLoad();
  };
  for (const QString& path : paths) {
    state_.CurrentLogPath = PathBytes(path);
    controls_.StatusLine->setText(path);
    // Paints the status line before a read that may take a while. The user's input waits
    // until the load is over, so no other command can start in the middle of it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const std::size_t logBefore = frameLog_.text.size();
    if (!downloads) logged = 0;
    ReadResult result;
    if (downloads) {
      const BusyPointer busy;
      result = downloads->ReadSatnogsFile(state_.CurrentLogPath, sink);
    } else if (kind == LogKind::Kiss) {
      const BusyPointer busy;
      result = ReadLog(state_, kind, state_.CurrentLogPath, sink);
    } else {
      result = ReadLog(state_, kind, state_.CurrentLogPath, sink);
    }
    // A file that cannot be read ends the command; the files before it stay shown.
    if (!result) {
      if (downloads) finishDownloads();
      return;
    }
    if (downloads) continue;

    ShowFrameLog(controls_.FrameLog, frameLog_, logBefore, logged);
    RefreshAfterLoad();
    if (state_.DroppedBeacons > 0) {
      controls_.StatusLine->setText(QStringLiteral("%1 (%2 beacons beyond %3 dropped)")
                                        .arg(path)
                                        .arg(state_.DroppedBeacons)
                                        .arg(kRecordCapacity));
    }
  }
  if (!downloads || paths.isEmpty()) return;
  finishDownloads();
  std::string notes = SatnogsSummary(*downloads);
  if (state_.DroppedBeacons > 0) {
    notes += (notes.empty() ? "" : ", ") + std::to_string(state_.DroppedBeacons) + " beacons beyond " +
             std::to_string(kRecordCapacity) + " dropped";
  }
  if (!notes.empty()) {
    controls_.StatusLine->setText(QStringLiteral("%1 (%2)").arg(paths.last(), PathText(notes)));
  }
}

void MainWindow::RefreshAfterLoad() {
  ShowRecordCounter(controls_.RecordSelector->value());
  SetRecordSelectorMaximum(state_.RecordCount);
  Option1_Click(1);
  controls_.ChannelSelector[1]->setChecked(true);
  HScroll1_Change();
}

}  // namespace bt
