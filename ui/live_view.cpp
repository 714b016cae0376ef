// The live view: refreshes gathered at most ten times a second however fast frames come.
#include "ui/live_view.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "ui/ui_support.h"

namespace bt {
namespace {

constexpr qint64 kRefreshMs = 100;

// Shows what was added to the frame log since the widget last took it: appended when the
// log only grew, taken anew when it dropped its oldest lines meanwhile.
void ShowNewFrameLog(QPlainTextEdit* widget, const FrameLogBuffer& log, std::size_t shown, std::size_t added) {
  if (added == 0) return;
  const QString news = FrameLogNews(widget, log, shown, added);
  QTextCursor end(widget->document());
  end.movePosition(QTextCursor::End);
  end.insertText(news);
}

}  // namespace

LiveView::LiveView(const MainControls& controls, RecordView& records, ChartView& chart)
    : controls_(controls), recordView_(records), chartView_(chart) {
  refresh_.setSingleShot(true);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    if (RefreshDue) RefreshDue();
  });
}

void LiveView::Restart(std::size_t logSize) {
  shownCount_ = 0;
  logShown_ = logSize;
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
  ShowNewFrameLog(controls_.FrameLog, log, logShown_, logAdded_);
  logShown_ = log.text.size();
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
