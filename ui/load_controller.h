// A loading command while it runs: the files are read on a worker thread, one step at a
// time, while the window repaints; between two steps the window shows what the last one
// read. The records, the reading state and the frame log are lent to the worker for each
// step and given back after it, so that only one thread ever holds them.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "input/loading.h"
#include "input/read_sink.h"
#include "ui/main_controls.h"

class QMainWindow;

namespace bt {

// What the worker holds during a step.
struct LoadHoldings {
  std::unique_ptr<RecordStore> store;
  ReadCarry carry;
  FrameLogBuffer frameLog;
};

// How the load reaches the window.
struct LoadHooks {
  std::function<LoadHoldings()> lend;         // the window lets go of them for a step
  std::function<void(LoadHoldings)> takeBack; // and holds them again after it
  std::function<void(const std::string& path)> fileStarted;  // the log now read
  std::function<void()> showRecords;          // show what the steps read so far
  std::function<void(bool enabled)> enableCommands;
  std::function<void()> ended;
};

class LoadController : public QObject {
  Q_OBJECT

 public:
  // window is the one whose client area takes no input during a load; the controls are
  // the status line, progress bar, load information and frame log the load writes to.
  LoadController(QMainWindow& window, const MainControls& controls, LoadHooks hooks);
  // Stops a load going on, waits for its worker and gives back what it held; no end is
  // told for it.
  ~LoadController() override;
  LoadController(const LoadController&) = delete;
  LoadController& operator=(const LoadController&) = delete;

  bool Loading() const { return run_ != nullptr; }
  // Reads paths with the reader of kind, one after the other; nothing without paths.
  void Start(LogKind kind, const QStringList& paths);
  // Reads one source that is no file (a range of the archive) with reader; name stands
  // for it in the status line, and the window's log path stays as it was.
  void Start(std::unique_ptr<LogReader> reader, const QString& name);
  // Stops the load after the piece being read; the records read before stay.
  void Cancel();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Run;
  void Begin();
  void ReadNextFile();
  void WakeWindow();
  Q_INVOKABLE void StepDone();
  void FileRead();
  void FileShown();
  void FinishRead();
  void EndLoad();
  void ShowProgress();

  QMainWindow& window_;
  const MainControls& controls_;
  LoadHooks hooks_;
  std::unique_ptr<Run> run_;
};

}  // namespace bt
