// Forwarding to the telemetry servers from the window: every live beacon, and on request
// the records on show, go through the durable queue to conf.ini's SIDS_URL servers, and
// the status row tells how many frames wait.
//
// Reception only hands frames over: a thread of the relay's own writes them to the queue
// (a small file a frame and server), so a flooding server never holds the window up, and
// the sender's thread posts them.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/telemetry.h"
#include "export/sids_form.h"
#include "export/sids_sender.h"
#include "input/kiss_framer.h"

class QLabel;
class QLineEdit;

namespace bt {

class SidsRelay : public QObject {
  Q_OBJECT

 public:
  // How often the wait count is looked at.
  static constexpr int kCountRefreshMs = 250;

  SidsRelay(QLineEdit* statusLine, QLabel* waitLabel, QObject* parent = nullptr);
  ~SidsRelay() override;
  SidsRelay(const SidsRelay&) = delete;
  SidsRelay& operator=(const SidsRelay&) = delete;

  // conf.ini's servers and station (settingsPath names the file in messages); frames wait
  // in queueFolder. With a server and a station, sending starts at once, with what an
  // earlier run left in the queue. Any earlier configuration is ended first.
  void Configure(const Settings& settings, const std::string& settingsPath, const std::string& queueFolder,
                 SidsSenderOptions options = {});

  // Whether frames go anywhere: a server, a station and a queue.
  bool Forwarding() const { return forwarder_ != nullptr; }
  // What keeps frames back, for the status line: no station, a satellite without its
  // number, no queue. Empty when nothing does, or when no server is set.
  const QString& Problem() const { return problem_; }
  // Frames handed over but not yet taken by every server.
  std::size_t Waiting() const;

  // A live session starts: what keeps its frames back is told, once.
  void SessionStarted();
  // A connection of the session starts: no reception time carried over.
  void ConnectionStarted() { liveFrames_.ConnectionStarted(); }
  // Bytes of the connection as the session takes them.
  void Feed(std::span<const std::uint8_t> bytes);

  // Hands over the records on show, each with its bytes from the frame log since they
  // were read (frameLog) and its reception time. Returns what the status line says.
  QString SendRecords(std::span<const TelemetryRecord> records);

 private:
  void Shutdown();
  void Hand(std::vector<SidsFrame> frames);
  void QueueFrames();
  void TellOnce(const QString& text);
  void ShowWaiting();

  QLineEdit* statusLine_;
  QLabel* waitLabel_;
  QString problem_;
  QString noServerText_;  // why Send Loaded Logs has nowhere to send
  std::unique_ptr<SidsForwarder> forwarder_;
  std::size_t servers_ = 0;
  QTimer countTimer_;
  std::size_t shownWaiting_ = 0;

  // Live reception, on the window's thread.
  KissFramer framer_;
  SidsLiveFrames liveFrames_;
  std::vector<SidsFrame> batch_;
  std::vector<QString> told_;  // this session's messages, each told once

  // Frames handed to the queueing thread.
  mutable std::mutex mutex_;
  std::condition_variable handed_;
  std::vector<SidsFrame> pending_;
  std::size_t pendingCount_ = 0;  // handed over, not yet queued
  bool stop_ = false;
  std::thread queueing_;
};

}  // namespace bt
