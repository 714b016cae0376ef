// The view while records arrive live: it follows the newest record, takes the frame log's
// news and the connection's status, and gathers refreshes so that however fast frames
// come it refreshes at most ten times a second. A message a command put in the status line
// stays there kMessageHoldMs before the connection's status takes the line back.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/record_store.h"
#include "input/read_sink.h"
#include "ui/chart_view.h"
#include "ui/main_controls.h"
#include "ui/record_view.h"

namespace bt {

class LiveView : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMessageHoldMs = 4000;

  LiveView(const MainControls& controls, RecordView& records, ChartView& chart);

  // Called when a gathered refresh is due; the window answers with Refresh.
  std::function<void()> RefreshDue;

  // A new connection: nothing shown of it yet; the records on show stay until NewRecords.
  // The frame log's size is not needed: its view keeps track of the log by the log's own
  // offsets.
  void Restart(std::size_t logSize);
  // The connection's records replaced those on show: the view follows the newest.
  void NewRecords();
  // The connection is ending for good (a command ended it): its last status shows at once.
  void Ending() { messageHold_.stop(); }
  // It ended, after its last refresh: what the store holds next is no longer the view's
  // to follow.
  void Ended() { ownRecords_ = false; }
  // The session added bytes to the frame log.
  void LogAdded(std::size_t bytes) { logAdded_ += bytes; }
  // The connection read something: a refresh now, or once kRefreshMs have passed since
  // the last one.
  void Fed();
  // Shows what arrived since the last refresh: the frame log's news, the new record
  // count (following the newest record unless the user chose another) and the status.
  // Nothing while a load's worker holds the records (records null).
  void Refresh(const RecordStore* records, const FrameLogBuffer& log, const QString& status);

  // Tests shorten the hold of a command's message.
  void SetMessageHoldMs(int ms) { messageHoldMs_ = ms; }

 private:
  void ShowRecords(const RecordStore& records);
  void OnStatusLineChanged(const QString& text);

  const MainControls& controls_;
  RecordView& recordView_;
  ChartView& chartView_;
  QTimer refresh_;
  QElapsedTimer sinceRefresh_;
  bool ownRecords_ = false;      // the connection's records are on show
  int shownCount_ = 0;           // records the view showed at its last refresh
  std::int64_t shownTotal_ = 0;  // and the records that had arrived then, those rolled off included
  std::size_t logAdded_ = 0;     // frame log bytes added by the session since then
  QString statusShown_;          // the live status the status line was last given
  QTimer messageHold_;           // runs while a command's message holds the status line
  int messageHoldMs_ = kMessageHoldMs;
};

}  // namespace bt
