#include "ui/connect_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace bt {
namespace {

constexpr int kFieldWidth = 360;

ServerAddress Refused(QString error) {
  ServerAddress address;
  address.error = std::move(error);
  return address;
}

// Letters, digits, '-', '.' and '_': names and IPv4 addresses; anything else (blanks,
// slashes, a scheme such as "tcp://") is a typing mistake better caught here than by the
// resolver's vaguer message.
bool IsHostName(const QString& host) {
  for (const QChar c : host) {
    if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.') && c != QLatin1Char('_')) return false;
  }
  return true;
}

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace

QString ServerAddress::Text() const {
  const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  return shownHost + QLatin1Char(':') + QString::number(port);
}

ServerAddress ParseServerAddress(const QString& input) {
  const QString example = QStringLiteral(", for example 127.0.0.1:8001");
  const QString text = input.trimmed();
  if (text.isEmpty()) return Refused(QStringLiteral("Enter the server as HOST:PORT") + example);

  QString host;
  QString port;
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0) return Refused(QStringLiteral("The IPv6 address has no closing bracket"));
    host = text.mid(1, close - 1);
    const QString rest = text.mid(close + 1);
    if (!rest.startsWith(QLatin1Char(':'))) return Refused(QStringLiteral("The port is missing: enter [ADDRESS]:PORT, for example [::1]:8001"));
    port = rest.mid(1);
    const QHostAddress address(host);
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return Refused(Quoted(host) + QStringLiteral(" is no IPv6 address"));
  } else {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return Refused(QStringLiteral("The port is missing: enter HOST:PORT") + example);
    host = text.left(colon);
    port = text.mid(colon + 1);
    if (QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol) {
      return Refused(QStringLiteral("Put an IPv6 address in brackets, for example [::1]:8001"));
    }
    if (host.isEmpty()) return Refused(QStringLiteral("The host is missing: enter HOST:PORT") + example);
    if (!IsHostName(host)) return Refused(Quoted(host) + QStringLiteral(" is no host name or address"));
  }

  bool digits = !port.isEmpty();
  for (const QChar c : port) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  bool number = false;
  const uint value = digits ? port.toUInt(&number) : 0;
  if (!number || value < 1 || value > 65535) return Refused(QStringLiteral("The port must be a number from 1 to 65535"));

  ServerAddress address;
  address.host = host;
  address.port = static_cast<quint16>(value);
  return address;
}

QString DefaultRecordingPath(const QString& folder, const QDateTime& now) {
  return QDir(folder).filePath(now.toString(QStringLiteral("'live-'yyyyMMdd-HHmmss'.kss'")));
}

ConnectDialog::ConnectDialog(const ConnectRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ConnectDialog"));
  setWindowTitle(QStringLiteral("Connect to KISS Server"));
  defaultFolder_ = request.recordPath.isEmpty() ? QDir::homePath() : QFileInfo(request.recordPath).absolutePath();

  auto* form = new QFormLayout;
  const auto addField = [this, form](const QString& caption, const char* name, const QString& text) {
    auto* field = new QLineEdit(text, this);
    field->setObjectName(QLatin1String(name));
    field->setAccessibleName(caption);
    field->setMinimumWidth(kFieldWidth);
    auto* label = new QLabel(caption, this);
    label->setBuddy(field);
    form->addRow(label, field);
    return field;
  };
  server_ = addField(QStringLiteral("Server:"), "ServerField", request.server);
  record_ = addField(QStringLiteral("Record to:"), "RecordField", request.recordPath);
  record_->setToolTip(QStringLiteral("A KISS log the received frames are appended to; empty: no recording"));

  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("ProblemLabel"));
  problem_->setWordWrap(true);
  problem_->hide();

  auto* buttons = new QDialogButtonBox(this);
  connect_ = buttons->addButton(QStringLiteral("Connect"), QDialogButtonBox::AcceptRole);
  connect_->setObjectName(QStringLiteral("ConnectButton"));
  connect_->setDefault(true);
  cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &ConnectDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &ConnectDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  server_->setFocus();
}

QString ConnectDialog::Problem() const { return problem_->isHidden() ? QString() : problem_->text(); }

QString ConnectDialog::RecordPath() const {
  QString path = record_->text().trimmed();
  if (path.isEmpty()) return path;
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path.replace(0, 1, QDir::homePath());
  return QDir::cleanPath(QDir(defaultFolder_).absoluteFilePath(path));
}

QString ConnectDialog::RecordProblem(const QString& path) const {
  if (path.isEmpty()) return {};
  const QFileInfo file(path);
  if (file.isDir()) return QStringLiteral("Record to: %1 is a folder").arg(path);
  if (!file.dir().exists()) return QStringLiteral("Record to: the folder %1 does not exist").arg(file.absolutePath());
  return {};
}

ConnectChoice ConnectDialog::Choice() const {
  ConnectChoice choice;
  choice.accepted = result() == QDialog::Accepted;
  choice.server = ParseServerAddress(server_->text());
  choice.recordPath = RecordPath();
  return choice;
}

void ConnectDialog::accept() {
  const ServerAddress server = ParseServerAddress(server_->text());
  QString problem = server.error;
  QLineEdit* wrong = server_;
  if (problem.isEmpty()) {
    problem = RecordProblem(RecordPath());
    wrong = record_;
  }
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    wrong->setFocus();
    return;
  }
  problem_->hide();
  QDialog::accept();
}

ConnectChoice RunConnectDialog(QWidget* parent, const ConnectRequest& request) {
  ConnectDialog dialog(request, parent);
  dialog.exec();
  return dialog.Choice();
}

}  // namespace bt
