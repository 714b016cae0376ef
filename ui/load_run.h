// The state of one loading command while it runs: the reader and the worker thread that
// drives it, and what the worker hands back to the window after each file.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "input/loading.h"
#include "input/read_sink.h"
#include "ui/main_window.h"

namespace bt {

struct MainWindow::LoadRun {
  LoadRun(MainWindow* w, LogKind k, QStringList p) : window(w), kind(k), paths(std::move(p)), reader(MakeLogReader(k)) {}
  // Stops the worker and waits for it, then gives the window back what it held.
  ~LoadRun() {
    cancel.store(true);
    if (worker.joinable()) {
      worker.join();
      GiveBack(*window);
    }
  }
  LoadRun(const LoadRun&) = delete;
  LoadRun& operator=(const LoadRun&) = delete;

  // The window's records, reading state and frame log pass to the worker for a step and
  // come back when it has ended: only one thread ever holds them.
  void TakeFrom(MainWindow& w) {
    store = std::move(w.store_);
    carry = std::move(w.carry_);
    frameLog = std::move(w.frameLog_);
  }
  void GiveBack(MainWindow& w) {
    if (!store) return;
    w.store_ = std::move(store);
    w.carry_ = std::move(carry);
    w.frameLog_ = std::move(frameLog);
  }

  MainWindow* window;
  LogKind kind;
  QStringList paths;
  std::unique_ptr<RecordStore> store;
  ReadCarry carry;
  FrameLogBuffer frameLog;
  int next = 0;  // index of the file to read next
  std::unique_ptr<LogReader> reader;
  // One step at a time: a file, or the reader's finishing step. While it runs, the window
  // leaves the shared state and the frame log alone.
  std::thread worker;
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> size{0};
  // Written by the worker during a step, read by the window after it.
  std::string loadInfo;
  bool hasLoadInfo = false;
  std::size_t logBefore = 0;
  std::size_t logged = 0;
  QTimer progressTimer;
  // The result of the last step, and the frame log text still to go into the widget.
  ReadResult result;
  QString pendingLog;
  qsizetype pendingAt = 0;
};

}  // namespace bt
