/*
 * Builds the modal dialog that asks for the archive's server, the satellites and a UTC time range,
 * and turns its fields into an ArchiveRangeChoice. DefaultArchiveRange gives the starting request,
 * a day that ends at the next whole minute, and the preset buttons rewrite both time fields
 * counting back from that end. accept refuses to close while a field is wrong and says why under
 * the form. RunArchiveDialog runs the dialog and then reads Choice, whose accepted flag tells
 * whether Open closed it.
 */
#include "ui/archive_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "core/date_time.h"

namespace bt {
namespace {

constexpr int kFieldWidth = 360;
// The satellites as the archive names them, in the order of their boxes.
constexpr const char* kSatellites[] = {"VALMORA-5", "TESK-RN4"};

// Always shown in UTC, whatever the time's own zone, in the form FieldSeconds reads back.
QString TimeText(const QDateTime& time) { return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QLineEdit* MakeTimeField(QWidget* parent, const char* name, const QString& caption, const QDateTime& time) {
  auto* field = new QLineEdit(TimeText(time), parent);
  field->setObjectName(QLatin1String(name));
  field->setAccessibleName(caption);
  field->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
  // The eight extra characters allow blanks around the time, which FieldSeconds trims.
  field->setMaxLength(static_cast<int>(kDateTimeChars) + 8);  // room for stray blanks around it
  return field;
}

// Seconds since 1970 of a field's text; none unless it is a real time in the form.
std::optional<std::int64_t> FieldSeconds(const QLineEdit* field) {
  const std::string text = field->text().trimmed().toStdString();
  CivilTime time;
  // The length is checked after trimming, so a partial or overlong time is refused before it is
  // parsed.
  if (text.size() != kDateTimeChars || !ReadDateTime(text, time)) return std::nullopt;
  return SecondsSinceEpoch(time);
}

struct Preset {
  const char* caption;
  int days;
};
// The & marks each caption's mnemonic; days is how far before the range's end a preset starts.
constexpr Preset kPresets[] = {{"Last &24 hours", 1}, {"Last &7 days", 7}, {"Last 3&0 days", 30}};

}  // namespace

ArchiveRangeRequest DefaultArchiveRange(const QString& server, const QDateTime& now) {
  const QDateTime utc = now.toUTC();
  // Seconds are dropped: 12:34:56 gives minute 12:34, so To becomes 12:35 and From 12:35 a day
  // earlier.
  const QDateTime minute = QDateTime(utc.date(), QTime(utc.time().hour(), utc.time().minute()), Qt::UTC);
  const QDateTime to = minute.addSecs(60);
  return {server, to.addDays(-1), to};
}

ArchiveDialog::ArchiveDialog(const ArchiveRangeRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ArchiveDialog"));
  setWindowTitle(QStringLiteral("Open from Archive"));

  auto* form = new QFormLayout;
  server_ = new QLineEdit(request.server, this);
  server_->setObjectName(QStringLiteral("ArchiveServerField"));
  server_->setAccessibleName(QStringLiteral("Server:"));
  server_->setMinimumWidth(kFieldWidth);
  server_->setToolTip(QStringLiteral("postgresql://user@host:port/database, or host=... dbname=... text"));
  auto* serverLabel = new QLabel(QStringLiteral("&Server:"), this);
  serverLabel->setBuddy(server_);
  form->addRow(serverLabel, server_);

  auto* boxes = new QHBoxLayout;
  // The boxes follow the order of kSatellites, so index i ties a box to its name in Choice and
  // accept.
  for (int i = 0; i < 2; ++i) {
    satellites_[i] = new QCheckBox(QLatin1String(kSatellites[i]), this);
    satellites_[i]->setObjectName(QLatin1String(i == 0 ? "ArchiveValmoraBox" : "ArchiveTeskBox"));
    satellites_[i]->setChecked(true);
    boxes->addWidget(satellites_[i]);
  }
  boxes->addStretch();
  form->addRow(new QLabel(QStringLiteral("Satellites:"), this), boxes);

  from_ = MakeTimeField(this, "ArchiveFromField", QStringLiteral("From (UTC):"), request.from);
  to_ = MakeTimeField(this, "ArchiveToField", QStringLiteral("To (UTC):"), request.to);
  // end_ keeps the request's end, so the presets always count back from it, even after To was
  // edited.
  end_ = request.to;
  auto* presets = new QHBoxLayout;
  for (int i = 0; i < 3; ++i) {
    presets_[i] = new QPushButton(QLatin1String(kPresets[i].caption), this);
    presets_[i]->setObjectName(QStringLiteral("ArchivePreset%1").arg(kPresets[i].days));
    // Not auto-default, so a preset never becomes the default button when it gets focus, and Enter
    // keeps pressing Open.
    presets_[i]->setAutoDefault(false);
    const int days = kPresets[i].days;
    connect(presets_[i], &QPushButton::clicked, this, [this, days] {
      from_->setText(TimeText(end_.addDays(-days)));
      to_->setText(TimeText(end_));
    });
    presets->addWidget(presets_[i]);
  }
  presets->addStretch();
  auto* fromLabel = new QLabel(QStringLiteral("&From (UTC):"), this);
  fromLabel->setBuddy(from_);
  form->addRow(fromLabel, from_);
  auto* toLabel = new QLabel(QStringLiteral("&To (UTC):"), this);
  toLabel->setBuddy(to_);
  form->addRow(toLabel, to_);
  form->addRow(new QLabel(QStringLiteral("Range:"), this), presets);

  auto* note = new QLabel(QStringLiteral("The earliest 10,000 beacons first received in the range are opened."), this);
  note->setWordWrap(true);

  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("ProblemLabel"));
  problem_->setWordWrap(true);
  problem_->hide();

  auto* buttons = new QDialogButtonBox(this);
  open_ = buttons->addButton(QStringLiteral("Open"), QDialogButtonBox::AcceptRole);
  open_->setObjectName(QStringLiteral("OpenButton"));
  open_->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &ArchiveDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ArchiveDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(note);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  server_->setFocus();
}

// Gives an empty string whenever the label is hidden, as it is after a successful accept.
QString ArchiveDialog::Problem() const { return problem_->isHidden() ? QString() : problem_->text(); }

ArchiveRangeChoice ArchiveDialog::Choice() const {
  ArchiveRangeChoice choice;
  // Read from the dialog's result, so it is false after Cancel or before exec ends.
  choice.accepted = result() == QDialog::Accepted;
  choice.server = server_->text().trimmed().toStdString();
  for (int i = 0; i < 2; ++i) {
    if (satellites_[i]->isChecked()) choice.satellites.emplace_back(kSatellites[i]);
  }
  // An unreadable time gives 0; accept refuses those, so an accepted choice always holds two real
  // times.
  choice.from = FieldSeconds(from_).value_or(0);
  choice.to = FieldSeconds(to_).value_or(0);
  return choice;
}

void ArchiveDialog::accept() {
  QString problem;
  QWidget* wrong = nullptr;
  // The checks run in order, and only the first failure is shown and focused.
  if (server_->text().trimmed().isEmpty()) {
    problem = QStringLiteral("Server: name the archive's database");
    wrong = server_;
  } else if (!satellites_[0]->isChecked() && !satellites_[1]->isChecked()) {
    problem = QStringLiteral("Choose at least one satellite");
    wrong = satellites_[0];
  } else if (!FieldSeconds(from_)) {
    problem = QStringLiteral("From: write the time as YYYY-MM-DD HH:MM:SS (UTC)");
    wrong = from_;
  } else if (!FieldSeconds(to_)) {
    problem = QStringLiteral("To: write the time as YYYY-MM-DD HH:MM:SS (UTC)");
    wrong = to_;
  } else if (*FieldSeconds(from_) >= *FieldSeconds(to_)) {
    problem = QStringLiteral("From must be before To");
    wrong = from_;
  }
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    wrong->setFocus();
    return;
  }
  // Hidden again so that Problem reports nothing after a success.
  problem_->hide();
  QDialog::accept();
}

ArchiveRangeChoice RunArchiveDialog(QWidget* parent, const ArchiveRangeRequest& request) {
  ArchiveDialog dialog(request, parent);
  // Blocks until Open passes accept's checks or the dialog is rejected. Choice is read while the
  // dialog still exists.
  dialog.exec();
  return dialog.Choice();
}

}  // namespace bt
