/*
 * Builds the connect dialog (a server field, a recording-path field, a hidden problem label and
 * Connect and Cancel buttons) and turns what is typed into a ConnectChoice. ParseServerAddress and
 * ServerAddress::Text convert between Qt strings and HostPort. accept() checks the server first,
 * then the recording path, and keeps the dialog open showing the first problem found. Choice()
 * reads the fields again after exec returns, so RunConnectDialog gets the parsed server and the
 * resolved path even when the dialog was cancelled.
 */
#include "ui/connect_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "input/host_port.h"

namespace bt {
namespace {

constexpr int kFieldWidth = 360;

}  // namespace

QString ServerAddress::Text() const {
  HostPort address;
  address.host = host.toStdString();
  address.port = port;
  return QString::fromStdString(address.Text());
}

ServerAddress ParseServerAddress(const QString& input) {
  const HostPort parsed = ParseHostPort(input.toStdString());
  ServerAddress address;
  address.host = QString::fromStdString(parsed.host);
  address.port = parsed.port;
  address.error = QString::fromStdString(parsed.error);
  return address;
}

QString DefaultRecordingPath(const QString& folder, const QDateTime& now) {
  // Named in UTC, as the reception times inside it are.
  return QDir(folder).filePath(now.toUTC().toString(QStringLiteral("'live-'yyyyMMdd'T'HHmmss'Z.kss'")));
}

ConnectDialog::ConnectDialog(const ConnectRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ConnectDialog"));
  setWindowTitle(QStringLiteral("Connect to KISS Server"));
  // Relative recording paths resolve against the folder of the starting path, or against home when
  // there is none; for example "/data/a.kss" gives "/data".
  defaultFolder_ = request.recordPath.isEmpty() ? QDir::homePath() : QFileInfo(request.recordPath).absolutePath();

  auto* form = new QFormLayout;
  // Each field gets an object name and an accessible name, and its label is set as its buddy.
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

// The label's text can outlive a fixed problem, because accept only hides it; so the hidden state,
// not the text, decides.
QString ConnectDialog::Problem() const { return problem_->isHidden() ? QString() : problem_->text(); }

QString ConnectDialog::RecordPath() const {
  QString path = record_->text().trimmed();
  if (path.isEmpty()) return path;
  // Only "~" and "~/…" expand to home. The rest resolves against defaultFolder_ and is cleaned, so
  // with "/data" the input "logs/../a.kss" becomes "/data/a.kss".
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path.replace(0, 1, QDir::homePath());
  return QDir::cleanPath(QDir(defaultFolder_).absoluteFilePath(path));
}

QString ConnectDialog::RecordProblem(const QString& path) const {
  if (path.isEmpty()) return {};
  const QFileInfo file(path);
  if (file.isDir()) return QStringLiteral("Record to: %1 is a folder").arg(path);
  // Only the folder must exist; the file itself may be missing.
  if (!file.dir().exists()) return QStringLiteral("Record to: the folder %1 does not exist").arg(file.absolutePath());
  return {};
}

ConnectChoice ConnectDialog::Choice() const {
  ConnectChoice choice;
  // The server and the path are filled in whether or not the dialog was accepted.
  choice.accepted = result() == QDialog::Accepted;
  choice.server = ParseServerAddress(server_->text());
  choice.recordPath = RecordPath();
  return choice;
}

void ConnectDialog::accept() {
  const ServerAddress server = ParseServerAddress(server_->text());
  QString problem = server.error;
  QLineEdit* wrong = server_;
  // A server error wins. The recording path is checked only once the server parses, and focus goes
  // to the field at fault.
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
