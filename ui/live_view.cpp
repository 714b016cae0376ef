// The live view: refreshes gathered at most ten times a second however fast frames come.
#include "ui/live_view.h"

#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>

#include "ui/frame_log_view.h"

namespace bt {
namespace {

constexpr qint64 kRefreshMs = 100;

}  // namespace

LiveView::LiveView(const MainControls& controls, RecordView& records, ChartView& chart)
    : controls_(controls), recordView_(records), chartView_(chart) {
  refresh_.setSingleShot(true);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    if (RefreshDue) RefreshDue();
  });
  setObjectName(QStringLiteral("LiveView"));
  // The live status resumes once a command's message has been read.
  messageHold_.setSingleShot(true);
  connect(&messageHold_, &QTimer::timeout, this, [this] {
    if (RefreshDue) RefreshDue();
  });
  connect(controls_.StatusLine, &QLineEdit::textChanged, this, &LiveView::OnStatusLineChanged);
}

void LiveView::Restart(std::size_t) {
  ownRecords_ = false;
  shownCount_ = 0;
  shownTotal_ = 0;
  logAdded_ = 0;
  statusShown_.clear();
  messageHold_.stop();  // a new command: its status shows at once
}

void LiveView::NewRecords() {
  ownRecords_ = true;
  shownCount_ = 0;
  shownTotal_ = 0;
}

void LiveView::OnStatusLineChanged(const QString& text) {
  // Anything but the live status is a command's message.
  if (text != statusShown_) messageHold_.start(messageHoldMs_);
}

void LiveView::Fed() {
  if (refresh_.isActive()) return;
  // The first news after a quiet spell is shown at once (after the reads already queued);
  // news within kRefreshMs of a refresh waits for the next.
  const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : kRefreshMs;
  refresh_.start(static_cast<int>(std::clamp<qint64>(kRefreshMs - since, 0, kRefreshMs)));
}

void LiveView::Refresh(const RecordStore* records, const FrameLogBuffer& log, const QString& status) {
  if (records == nullptr) return;
  refresh_.stop();
  sinceRefresh_.restart();
  // The view takes only what the log gained and lost since it last looked.
  if (logAdded_ > 0) controls_.FrameLog->Show(log);
  logAdded_ = 0;

  if (ownRecords_) ShowRecords(*records);

  // Set only when it changes, and not while a command's message (an export written) is
  // being read.
  if (status != statusShown_ && !messageHold_.isActive()) {
    statusShown_ = status;
    controls_.StatusLine->setText(status);
  }
}

void LiveView::ShowRecords(const RecordStore& records) {
  const int count = records.Count();
  const std::int64_t total = count + records.RolledOff();
  if (total == shownTotal_) return;
  QScrollBar* selector = controls_.RecordSelector;
  // The view follows the newest record while the selector stands at the last one; a
  // user who moved it back (or holds it) keeps the record chosen, which moves down as
  // older ones leave, until it leaves too.
  const bool follow =
      shownCount_ == 0 || (selector->value() >= recordView_.SelectorMaximum() && !selector->isSliderDown());
  const std::int64_t left = std::max<std::int64_t>(0, records.RolledOff() - (shownTotal_ - shownCount_));
  shownCount_ = count;
  shownTotal_ = total;
  recordView_.SetSelectorMaximum(count);
  const int chosen = follow ? count : static_cast<int>(std::max<std::int64_t>(1, selector->value() - left));
  if (selector->value() != chosen) {
    selector->setValue(chosen);  // shows it, through the change event
  } else if (follow || left > 0) {
    recordView_.ShowSelected(&records);
  } else {
    recordView_.ShowCounter(chosen, &records);
  }
  chartView_.Plot(chartView_.SelectedChannel(), &records);
}

}  // namespace bt
