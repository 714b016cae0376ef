// Forwarding to the telemetry servers from the window: every live beacon, and on request
// the records on show, go through the durable queue to conf.ini's SIDS_URL servers.
//
// A plain object: it owns no widget and talks to the window only through its signals
// (what to tell on the status line, the count of frames waiting). Reception only hands
// frames to the forwarder, whose own threads write the queue and post.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/telemetry.h"
#include "export/sids_form.h"
#include "export/sids_sender.h"
#include "input/kiss_framer.h"

namespace bt {

class SidsRelay : public QObject {
  Q_OBJECT

 public:
  // How often the wait count is looked at.
  static constexpr int kCountRefreshMs = 250;

  explicit SidsRelay(QObject* parent = nullptr);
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
  // The forwarder, for a sink of the fan-out; none while not forwarding.
  SidsForwarder* Forwarder() { return forwarder_.get(); }
  // What keeps frames back, for the status line: no station, a satellite without its
  // number, no queue. Empty when nothing does, or when no server is set.
  const QString& Problem() const { return problem_; }
  // Frames handed over but not yet taken by every server.
  std::size_t Waiting() const { return forwarder_ ? forwarder_->Waiting() : 0; }

  // A live session starts: what keeps its frames back is told, once.
  void SessionStarted();
  // A connection of the session starts: no reception time carried over.
  void ConnectionStarted() { liveFrames_.ConnectionStarted(); }
  // Bytes of the connection as the session takes them.
  void Feed(std::span<const std::uint8_t> bytes);

  // Hands over the records on show, each with its bytes and its reception time. Returns
  // what the status line says.
  QString SendRecords(std::span<const TelemetryRecord> records);

 signals:
  // A message for the status line. Emitted on the window's thread, or on a sender's
  // thread for a dropped frame (a queued connection brings it over).
  void Told(const QString& text);
  // "N frames to send", or empty when none waits.
  void WaitingChanged(const QString& text);

 private:
  void Shutdown();
  void Hand(const SidsFrame& frame);
  void TellOnce(const QString& text);
  void ShowWaiting();

  QString problem_;
  QString noServerText_;  // why Send Loaded Logs has nowhere to send
  std::unique_ptr<SidsForwarder> forwarder_;
  QTimer countTimer_;
  std::size_t shownWaiting_ = 0;

  // Live reception, on the window's thread.
  KissFramer framer_;
  SidsLiveFrames liveFrames_;
  std::vector<QString> told_;  // this session's messages, each told once
};

}  // namespace bt
