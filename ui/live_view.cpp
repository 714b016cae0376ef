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
}

void LiveView::Restart(std::size_t) {
  shownCount_ = 0;
  logAdded_ = 0;
  statusShown_.clear();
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

  const int count = records->Count();
  if (count != shownCount_) {
    QScrollBar* selector = controls_.RecordSelector;
    // The view follows the newest record while the selector stands at the last one; a
    // user who moved it back (or holds it) keeps the record chosen.
    const bool follow =
        shownCount_ == 0 || (selector->value() >= recordView_.SelectorMaximum() && !selector->isSliderDown());
    shownCount_ = count;
    recordView_.SetSelectorMaximum(count);
    if (follow && selector->value() != count) {
      selector->setValue(count);  // shows it, through the change event
    } else if (follow) {
      recordView_.ShowSelected(records);
    } else {
      recordView_.ShowCounter(selector->value(), records);
    }
    chartView_.Plot(chartView_.SelectedChannel(), records);
  }

  // Set only when it changes, so that what a command said (an export written) stays
  // until the connection has news.
  if (status != statusShown_) {
    statusShown_ = status;
    controls_.StatusLine->setText(status);
  }
}

}  // namespace bt
