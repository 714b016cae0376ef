// The window's connection to a KISS server: a QTcpSocket in the event loop that feeds the
// live session in small pieces, so a flooding server never holds the window up, and that
// tries again after 1, 2, 4 ... 30 seconds when the server is lost or refuses, until stopped.
// The waits start again at 1 s only after a connection that worked: one that delivered a
// frame or lasted kSteadySeconds, so that a server closing every connection at once is not
// hammered once a second.
// A session's records replace the window's only once its first beacon has come: until
// then a connection that fails leaves what was loaded on show. They keep the newest
// kRecordCapacity.
// A connection ends as beacon-decode ends one (CloseTcp): a worker shuts down the sending
// side and drains what still comes for at most a second before closing, so the server
// sees a normal end of stream and never a reset.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "input/live_session.h"
#include "ui/connect_dialog.h"

class QTcpSocket;

namespace bt {

class LiveConnection : public QObject {
  Q_OBJECT

 public:
  enum class Phase { Idle, Connecting, Connected, Waiting };

  // At most this much is fed per turn of the event loop; the rest waits for the next turn.
  static constexpr qint64 kReadPiece = 64 * 1024;
  // What the socket takes from the system ahead of the session. Beyond it the server is
  // held back by TCP's own flow control, so memory stays bounded.
  static constexpr qint64 kReadBuffer = 256 * 1024;
  static constexpr int kFirstRetrySeconds = 1;
  static constexpr int kMaxRetrySeconds = 30;
  // A server that neither accepts nor refuses counts as refusing after this long.
  static constexpr int kConnectTimeoutSeconds = 10;
  // A connection that lasted this long worked, even without a frame.
  static constexpr int kSteadySeconds = 30;

  // The wait after one of `seconds`: twice as long, at most kMaxRetrySeconds.
  static int NextWait(int seconds) { return seconds >= kMaxRetrySeconds / 2 ? kMaxRetrySeconds : seconds * 2; }

  // sink takes the frame log lines; it outlives this object.
  // The window's store, which the session's records replace at its first beacon.
  using RecordsAccess = std::function<RecordStore&()>;
  LiveConnection(RecordsAccess records, ReadSink sink, QObject* parent = nullptr);
  ~LiveConnection() override;
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;

  // Ends any earlier connection, then starts a session that records to recordPath (empty:
  // none) and connects to server.
  void Start(const ServerAddress& server, const std::string& recordPath, UtcClock clock = UtcNowMs);
  // Feeds what has been received, ends the connection with a normal close and syncs and
  // closes the recording. Nothing is tried again. Without a beacon received, the window's
  // records are left as they were.
  void Stop();

  Phase CurrentPhase() const { return phase_; }
  bool Active() const { return phase_ != Phase::Idle; }
  const ServerAddress& Server() const { return server_; }
  // The status line's text for the current phase; empty before the first Start.
  QString StatusText() const;
  // Beacons of this session, over all its connections.
  std::int64_t Beacons() const { return session_ ? session_->Beacons() : 0; }
  // Bytes the session has been fed, over all connections.
  std::int64_t BytesFed() const { return bytesFed_; }
  // The wait announced in the status line while Waiting; the next attempt's after that.
  int RetrySeconds() const { return waitSeconds_; }

  // For a part that follows the stream itself (forwarding to telemetry servers): the
  // start of each connection, and its bytes as the session is fed them.
  struct StreamTap {
    std::function<void()> connectionStarted;
    std::function<void(std::span<const std::uint8_t> bytes)> bytes;
  };
  void SetStreamTap(StreamTap tap) { tap_ = std::move(tap); }

 signals:
  // The phase changed, or the recording failed.
  void StatusChanged();
  // The session took bytes: records and frame log lines may have been added.
  void Fed();
  // The session's first beacon came: its records are now the window's (before that Fed).
  void RecordsReplaced();

 private:
  void Connect();
  void OnConnected();
  void OnError();
  void OnUnconnected();
  void ReadPiece();
  void PostReadPiece();
  void Feed(qint64 maxBytes);
  void Lost();
  void Wait(QString failure);
  void DropSocket();
  void NoteRecordingError();
  // The store the beacons go to: the session's own until its first beacon, then the window's.
  RecordStore& Store() { return fresh_ ? *fresh_ : records_(); }
  void AdoptRecords();

  RecordsAccess records_;
  ReadSink sink_;
  std::unique_ptr<LiveKissSession> session_;
  std::unique_ptr<RecordStore> fresh_;  // the session's records until the first beacon
  std::vector<std::future<void>> closing_;  // connections being ended off the window's thread
  QTcpSocket* socket_ = nullptr;
  QTimer retryTimer_;
  QTimer connectTimeout_;
  ServerAddress server_;
  Phase phase_ = Phase::Idle;
  bool started_ = false;       // Start has been called; StatusText has something to say
  QString failure_;            // why the last attempt failed; empty when a connection was lost
  int waitSeconds_ = 0;        // the wait under way
  int nextWait_ = kFirstRetrySeconds;
  QElapsedTimer connectedFor_;  // since the connection under way was made
  std::int64_t framesThisConnection_ = 0;  // whole frames logged (when there is a frame log)
  std::int64_t beaconsAtConnect_ = 0;
  bool readPosted_ = false;    // a ReadPiece is queued
  int recordingError_ = 0;     // the one reported, so the status says it once it happens
  std::int64_t bytesFed_ = 0;
  StreamTap tap_;
};

}  // namespace bt
