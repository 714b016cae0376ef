// The dialog of Live > Connect to KISS Server: which server to follow and where to record
// what it sends. The window calls it through a replaceable function, so tests never block.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace bt {

// Proposed when conf.ini names no KISS server: the port software modems listen on.
inline constexpr char kDefaultKissServer[] = "127.0.0.1:8001";

// A KISS server as the user wrote it, taken apart.
struct ServerAddress {
  QString host;  // an IPv6 address without its brackets
  quint16 port = 0;
  QString error;  // why the text names no server; empty when it does

  bool Valid() const { return error.isEmpty(); }
  // "HOST:PORT" as the status line shows it, an IPv6 address in brackets.
  QString Text() const;
};

// "host:port", "a.b.c.d:port" or "[ipv6]:port"; the port 1..65535. Blanks around the text
// are ignored.
ServerAddress ParseServerAddress(const QString& text);

// live-YYYYMMDDTHHMMSSZ.kss in folder, named after `now` in UTC whatever its time zone.
QString DefaultRecordingPath(const QString& folder, const QDateTime& now);

// What the dialog starts with.
struct ConnectRequest {
  QString server;
  QString recordPath;
};

// What it ended with. recordPath is absolute, or empty for no recording.
struct ConnectChoice {
  bool accepted = false;
  ServerAddress server;
  QString recordPath;
};

class ConnectDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ConnectDialog(const ConnectRequest& request, QWidget* parent = nullptr);

  QLineEdit* ServerField() const { return server_; }
  QLineEdit* RecordField() const { return record_; }
  QPushButton* ConnectButton() const { return connect_; }
  QPushButton* CancelButton() const { return cancel_; }
  // Why Connect was refused, shown under the fields; empty while nothing is wrong.
  QString Problem() const;
  // The fields as a choice; accepted once the dialog has been.
  ConnectChoice Choice() const;

 public slots:
  // Closes the dialog only when both fields are usable; otherwise says why and stays.
  void accept() override;

 private:
  QString RecordPath() const;
  QString RecordProblem(const QString& path) const;

  QLineEdit* server_ = nullptr;
  QLineEdit* record_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* problem_ = nullptr;
  QString defaultFolder_;  // where a relative recording path lies
};

// Shows the dialog and waits for the user.
ConnectChoice RunConnectDialog(QWidget* parent, const ConnectRequest& request);

}  // namespace bt
