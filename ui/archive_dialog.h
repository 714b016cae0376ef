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
class QDateTimeEdit;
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
  QDateTimeEdit* FromField() const { return from_; }
  QDateTimeEdit* ToField() const { return to_; }
  QPushButton* OpenButton() const { return open_; }
  // Why Open was refused, shown under the fields; empty while nothing is wrong.
  QString Problem() const;
  ArchiveRangeChoice Choice() const;

 public slots:
  void accept() override;

 private:
  QLineEdit* server_ = nullptr;
  QCheckBox* satellites_[2] = {};
  QDateTimeEdit* from_ = nullptr;
  QDateTimeEdit* to_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* open_ = nullptr;
};

ArchiveRangeChoice RunArchiveDialog(QWidget* parent, const ArchiveRangeRequest& request);

}  // namespace bt
