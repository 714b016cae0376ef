// The dialog of File > Open from Archive: the archive's server, the satellites and the
// time range in UTC. The window calls it through a replaceable function, so tests never
// block.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bt {

// What the dialog starts with: the server from conf.ini, both satellites, the range.
struct ArchiveRangeRequest {
  QString server;
  QDateTime from;
  QDateTime to;
};

// What it ended with: the satellites by SatelliteName, the range as seconds since 1970 UTC.
struct ArchiveRangeChoice {
  bool accepted = false;
  std::string server;
  std::vector<std::string> satellites;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The last day up to the next full minute after now, in UTC.
ArchiveRangeRequest DefaultArchiveRange(const QString& server, const QDateTime& now);

class ArchiveDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ArchiveDialog(const ArchiveRangeRequest& request, QWidget* parent = nullptr);

  QLineEdit* ServerField() const { return server_; }
  QCheckBox* SatelliteBox(int index) const { return satellites_[index]; }
  // The times as typed, "YYYY-MM-DD HH:MM:SS" in UTC: plain text, so that what is typed
  // is what is read, however fast.
  QLineEdit* FromField() const { return from_; }
  QLineEdit* ToField() const { return to_; }
  // The presets: the last 24 hours, 7 days or 30 days up to the proposed end.
  QPushButton* PresetButton(int index) const { return presets_[index]; }
  QPushButton* OpenButton() const { return open_; }
  // Why Open was refused, shown under the fields; empty while nothing is wrong.
  QString Problem() const;
  ArchiveRangeChoice Choice() const;

 public slots:
  void accept() override;

 private:
  QLineEdit* server_ = nullptr;
  QCheckBox* satellites_[2] = {};
  QLineEdit* from_ = nullptr;
  QLineEdit* to_ = nullptr;
  QPushButton* presets_[3] = {};
  QDateTime end_;  // the proposed end, which the presets count back from
  QLabel* problem_ = nullptr;
  QPushButton* open_ = nullptr;
};

ArchiveRangeChoice RunArchiveDialog(QWidget* parent, const ArchiveRangeRequest& request);

}  // namespace bt
