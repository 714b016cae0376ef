#include "ui/live_connection.h"

#include <QByteArray>
#include <QTcpSocket>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

#include "input/tcp_client.h"
#include "ui/dialogs.h"

namespace bt {

LiveConnection::LiveConnection(RecordsAccess records, ReadSink sink, QObject* parent)
    : QObject(parent), records_(std::move(records)), sink_(std::move(sink)) {
  // Each whole frame the session takes is logged: counted, they tell a connection that worked.
  if (sink_.frameLog) {
    sink_.frameLog = [this, log = std::move(sink_.frameLog)](std::string_view line) {
      if (phase_ == Phase::Connected) ++framesThisConnection_;
      log(line);
    };
  }
  retryTimer_.setSingleShot(true);
  connectTimeout_.setSingleShot(true);
  connect(&retryTimer_, &QTimer::timeout, this, &LiveConnection::Connect);
  connect(&connectTimeout_, &QTimer::timeout, this, [this] {
    if (phase_ == Phase::Connecting) Wait(QStringLiteral("no answer within %1 s").arg(kConnectTimeoutSeconds));
  });
}

// The connections still being ended are waited for (a second at most): closed by the
// program's exit instead, with bytes unread, they would be reset.
LiveConnection::~LiveConnection() { Stop(); }

void LiveConnection::Start(const ServerAddress& server, const std::string& recordPath, UtcClock clock) {
  Stop();
  server_ = server;
  started_ = true;
  nextWait_ = kFirstRetrySeconds;
  waitSeconds_ = 0;
  failure_.clear();
  bytesFed_ = 0;
  fresh_ = std::make_unique<RecordStore>();
  fresh_->Clear(RecordStore::Keep::Newest);
  session_ = std::make_unique<LiveKissSession>(sink_, recordPath, std::move(clock));
  // A recording that cannot be opened is said in the status line; reception goes on.
  session_->OpenRecording();
  recordingError_ = session_->RecordingError();
  Connect();
}

void LiveConnection::Stop() {
  if (phase_ == Phase::Idle) return;
  retryTimer_.stop();
  connectTimeout_.stop();
  const bool connected = phase_ == Phase::Connected;
  if (connected) Feed(std::numeric_limits<qint64>::max());  // what came before the user stopped counts
  DropSocket();
  if (connected) session_->ConnectionEnded();
  session_->Close();
  fresh_.reset();  // no beacon came: the window keeps its records
  phase_ = Phase::Idle;
  NoteRecordingError();
  emit Fed();
  emit StatusChanged();
}

QString LiveConnection::StatusText() const {
  if (!started_) return {};
  const QString server = server_.Text();
  QString text;
  switch (phase_) {
    case Phase::Idle:
      text = QStringLiteral("Disconnected from %1").arg(server);
      break;
    case Phase::Connecting:
      text = QStringLiteral("Connecting to %1").arg(server);
      break;
    case Phase::Connected:
      text = QStringLiteral("Connected to %1: %2 %3")
                 .arg(server)
                 .arg(Beacons())
                 .arg(Beacons() == 1 ? QStringLiteral("beacon") : QStringLiteral("beacons"));
      if (const std::int64_t left = fresh_ ? 0 : records_().RolledOff(); left > 0) {
        text += QStringLiteral(" (%1 oldest records left to keep the newest %2)").arg(left).arg(kRecordCapacity);
      }
      break;
    case Phase::Waiting:
      text = failure_.isEmpty()
                 ? QStringLiteral("Connection to %1 lost; trying again in %2 s").arg(server).arg(waitSeconds_)
                 : QStringLiteral("Cannot connect to %1: %2; trying again in %3 s").arg(server, failure_).arg(waitSeconds_);
      break;
  }
  if (recordingError_ != 0 && session_) {
    text += QStringLiteral("; cannot record to %1: %2")
                .arg(PathText(session_->RecordPath()), QString::fromLocal8Bit(RecordingErrorText(recordingError_)));
  }
  return text;
}

void LiveConnection::Connect() {
  DropSocket();
  socket_ = new QTcpSocket(this);
  socket_->setReadBufferSize(kReadBuffer);
  connect(socket_, &QTcpSocket::connected, this, &LiveConnection::OnConnected);
  connect(socket_, &QTcpSocket::readyRead, this, &LiveConnection::ReadPiece);
  connect(socket_, &QTcpSocket::errorOccurred, this, &LiveConnection::OnError);
  connect(socket_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState socketState) {
    if (socketState == QAbstractSocket::UnconnectedState) OnUnconnected();
  });
  phase_ = Phase::Connecting;
  emit StatusChanged();
  connectTimeout_.start(kConnectTimeoutSeconds * 1000);
  socket_->connectToHost(server_.host, server_.port);
}

void LiveConnection::OnConnected() {
  connectTimeout_.stop();
  phase_ = Phase::Connected;
  connectedFor_.start();
  framesThisConnection_ = 0;
  beaconsAtConnect_ = Beacons();
  session_->ConnectionStarted();
  if (tap_.connectionStarted) tap_.connectionStarted();
  emit StatusChanged();
}

void LiveConnection::OnError() {
  if (socket_ == nullptr) return;
  if (phase_ == Phase::Connecting) {
    Wait(socket_->errorString());
  } else if (phase_ == Phase::Connected && socket_->state() == QAbstractSocket::UnconnectedState) {
    Lost();
  }
  // Otherwise the socket's change to unconnected, which follows, says the connection is lost.
}

void LiveConnection::OnUnconnected() {
  // While connecting, the error that comes with it says why.
  if (phase_ == Phase::Connected) Lost();
}

void LiveConnection::ReadPiece() {
  readPosted_ = false;
  if (phase_ != Phase::Connected || socket_ == nullptr) return;
  Feed(kReadPiece);
  // The rest waits for the next turn of the event loop, after the timers and input.
  if (socket_ != nullptr && socket_->bytesAvailable() > 0) PostReadPiece();
}

void LiveConnection::PostReadPiece() {
  if (readPosted_) return;
  readPosted_ = true;
  QMetaObject::invokeMethod(this, &LiveConnection::ReadPiece, Qt::QueuedConnection);
}

void LiveConnection::Feed(qint64 maxBytes) {
  if (socket_ == nullptr || !session_) return;
  qint64 fed = 0;
  while (fed < maxBytes && socket_->bytesAvailable() > 0) {
    const QByteArray bytes = socket_->read(std::min(maxBytes - fed, kReadPiece));
    if (bytes.isEmpty()) break;
    const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                              static_cast<std::size_t>(bytes.size()));
    session_->Feed(Store(), piece);
    if (tap_.bytes) tap_.bytes(piece);
    fed += bytes.size();
  }
  if (fed == 0) return;
  bytesFed_ += fed;
  AdoptRecords();
  NoteRecordingError();
  emit Fed();
}

void LiveConnection::AdoptRecords() {
  if (!fresh_ || fresh_->Empty()) return;
  std::swap(records_(), *fresh_);
  fresh_.reset();  // what the window held before
  emit RecordsReplaced();
}

void LiveConnection::Lost() {
  Feed(std::numeric_limits<qint64>::max());  // received before the close
  // Counted before the end of the connection logs a frame it cut off.
  const bool worked = framesThisConnection_ > 0 || connectedFor_.elapsed() >= kSteadySeconds * 1000LL ||
                      Beacons() > beaconsAtConnect_;
  if (worked) nextWait_ = kFirstRetrySeconds;
  session_->ConnectionEnded();
  NoteRecordingError();
  emit Fed();
  Wait(QString());
}

void LiveConnection::Wait(QString failure) {
  DropSocket();
  connectTimeout_.stop();
  failure_ = std::move(failure);
  waitSeconds_ = nextWait_;
  nextWait_ = NextWait(nextWait_);
  phase_ = Phase::Waiting;
  retryTimer_.start(waitSeconds_ * 1000);
  emit StatusChanged();
}

void LiveConnection::DropSocket() {
  if (socket_ == nullptr) return;
  QTcpSocket* socket = socket_;
  socket_ = nullptr;
  socket->disconnect(this);
  // A connection is closed normally, never reset: some servers drop every client when one
  // resets, and closing with bytes unread resets. A duplicate of the descriptor keeps the
  // connection open after the socket lets go of its own, for a worker to end it. A socket
  // still looking up or connecting has no connection to reset.
  const bool connected = socket->state() == QAbstractSocket::ConnectedState;
  const int fd = connected ? ::fcntl(static_cast<int>(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0) : -1;
  if (connected && fd < 0) {
    socket->disconnectFromHost();
  } else if (socket->state() != QAbstractSocket::UnconnectedState) {
    socket->abort();
  }
  if (fd >= 0) {
    std::erase_if(closing_, [](const std::future<void>& closing) {
      return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    try {
      closing_.push_back(std::async(std::launch::async, [fd] { CloseTcp(fd); }));
    } catch (const std::system_error&) {
      CloseTcp(fd);  // no thread to spare: the window waits instead
    }
  }
  // Possibly inside one of its own signals.
  socket->deleteLater();
}

void LiveConnection::NoteRecordingError() {
  if (!session_ || session_->RecordingError() == recordingError_) return;
  recordingError_ = session_->RecordingError();
  emit StatusChanged();
}

}  // namespace bt
