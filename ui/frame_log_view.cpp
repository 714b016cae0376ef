/*
 * Mirrors the bounded frame log and paints only the rows in view. Sync compares the buffer's
 * dropped-byte count and length with the bytes the model holds from base_ on: it removes rows or a
 * row's head from the front, appends what is new, and resets only when the buffer no longer
 * continues what is shown. The view recomputes its scroll bars on every model signal, and Show
 * uses the count of dropped rows to keep its place.
 */
#include "ui/frame_log_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "input/read_sink.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// Room left of the text, as the text widget kept.
constexpr int kMargin = 4;

// Drops one LF, then one CR, so LF and CR LF endings both go.
std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

int FrameLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(starts_.size());
}

QVariant FrameLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  return Line(index.row());
}

// starts_ holds absolute offsets, so base_ comes off; the last row ends at the end of text_.
std::string_view FrameLogModel::LineBytes(std::size_t row) const {
  const std::uint64_t start = starts_[row] - base_;
  const std::uint64_t end = row + 1 < starts_.size() ? starts_[row + 1] - base_ : text_.size();
  return WithoutLineEnd(std::string_view(text_).substr(start, end - start));
}

QString FrameLogModel::Line(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return Latin1Text(LineBytes(static_cast<std::size_t>(row)));
}

QString FrameLogModel::Text() const { return Latin1Text(text_).remove(QLatin1Char('\r')); }

void FrameLogModel::Sync(const FrameLogBuffer& log) {
  // Example: held bytes 100 to 150, buffer dropped 120 and holds 60; DropTo(120) keeps bytes 120
  // to 150 and the buffer's last 30 bytes are appended.
  const std::uint64_t start = log.dropped;
  const std::uint64_t end = start + log.text.size();
  const std::uint64_t shownEnd = base_ + text_.size();
  if (start < base_ || end < shownEnd) {
    // Not the log shown so far (or one that went back): nothing of it can be reused.
    TakeAnew(log);
    return;
  }
  if (start >= shownEnd) {
    // Everything shown was dropped meanwhile.
    if (!starts_.empty()) {
      beginRemoveRows({}, 0, rowCount() - 1);
      rowsDropped_ += starts_.size();
      starts_.clear();
      text_.clear();
      widest_ = 0;
      endRemoveRows();
    }
    base_ = start;
  } else if (start > base_) {
    DropTo(start);
  }
  Append(std::string_view(log.text).substr(static_cast<std::size_t>(base_ + text_.size() - start)));
}

void FrameLogModel::DropTo(std::uint64_t start) {
  // The row holding the new first byte; whole rows before it go.
  const auto at = std::upper_bound(starts_.begin(), starts_.end(), start) - 1;
  const auto gone = static_cast<int>(at - starts_.begin());
  if (gone > 0) {
    beginRemoveRows({}, 0, gone - 1);
    starts_.erase(starts_.begin(), at);
    rowsDropped_ += static_cast<std::uint64_t>(gone);
    text_.erase(0, static_cast<std::size_t>(starts_.front() - base_));
    base_ = starts_.front();
    endRemoveRows();
  }
  if (start > base_) {
    // The log kept only the end of an overlong line: the first row loses its head.
    text_.erase(0, static_cast<std::size_t>(start - base_));
    base_ = start;
    // The first row now begins at the new base; in the example it loses 10 bytes and starts at
    // 140.
    starts_.front() = start;
    emit dataChanged(index(0), index(0));
  }
  MeasureAll();
}

void FrameLogModel::Append(std::string_view news) {
  if (news.empty()) return;
  // Without a closing newline the last row is unfinished, and the new bytes continue it.
  const bool extendsLast = !text_.empty() && text_.back() != '\n';
  const std::size_t from = text_.size();
  text_.append(news);

  std::vector<std::uint64_t> fresh;
  if (!extendsLast) fresh.push_back(base_ + from);  // a line of its own starts here
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  // Measuring from the last row's start measures an extended row whole.
  std::size_t lineStart = extendsLast ? static_cast<std::size_t>(starts_.back() - base_) : from;
  for (std::size_t at = from; at < size;) {
    const void* found = std::memchr(data + at, '\n', size - at);
    if (found == nullptr) break;
    const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
    widest_ = std::max(widest_, WithoutLineEnd(std::string_view(data + lineStart, next - lineStart)).size());
    // A final newline opens no row until bytes follow it. Example: held ab LF, then cd LF ef
    // arrive: rows start at 3 and 6.
    if (next < size) fresh.push_back(base_ + next);
    lineStart = next;
    at = next;
  }
  if (lineStart < size) widest_ = std::max(widest_, size - lineStart);

  // Emitted before the insert, while rowCount() - 1 still names the extended row.
  if (extendsLast) emit dataChanged(index(rowCount() - 1), index(rowCount() - 1));
  if (fresh.empty()) return;
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
  starts_.insert(starts_.end(), fresh.begin(), fresh.end());
  endInsertRows();
}

void FrameLogModel::TakeAnew(const FrameLogBuffer& log) {
  beginResetModel();
  // The rows thrown away count as dropped, so a view not following moves up by all of them.
  rowsDropped_ += starts_.size();
  text_.clear();
  starts_.clear();
  widest_ = 0;
  base_ = log.dropped;
  endResetModel();
  Append(log.text);
}

void FrameLogModel::MeasureAll() {
  widest_ = 0;
  for (std::size_t row = 0; row < starts_.size(); ++row) widest_ = std::max(widest_, LineBytes(row).size());
}

FrameLogView::FrameLogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  const auto changed = [this] {
    UpdateScrollBars();
    viewport()->update();
  };
  // Any change can alter the row count or widest line, so ranges are recomputed before the
  // repaint.
  connect(&model_, &QAbstractItemModel::rowsInserted, this, changed);
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, changed);
  connect(&model_, &QAbstractItemModel::modelReset, this, changed);
  connect(&model_, &QAbstractItemModel::dataChanged, this, changed);
  UpdateScrollBars();
}

void FrameLogView::Show(const FrameLogBuffer& log) {
  QScrollBar* bar = verticalScrollBar();
  const bool follow = bar->value() >= bar->maximum();
  const std::uint64_t droppedBefore = model_.RowsDropped();
  const int before = bar->value();
  model_.Sync(log);
  if (follow) {
    bar->setValue(bar->maximum());
  } else {
    // The lines in view stay in view while older ones go.
    const auto gone = static_cast<std::int64_t>(model_.RowsDropped() - droppedBefore);
    // Example: position 50 with 10 rows dropped becomes 40; it stops at 0.
    bar->setValue(static_cast<int>(std::max<std::int64_t>(0, before - gone)));
  }
}

// At least 1, so RowsInView and paintEvent never divide by zero.
int FrameLogView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int FrameLogView::RowsInView() const { return std::max(1, viewport()->height() / LineHeight()); }

void FrameLogView::UpdateScrollBars() {
  QScrollBar* rows = verticalScrollBar();
  const int inView = RowsInView();
  // The range ends one page short, so the last position shows the last rows filling the view.
  rows->setRange(0, std::max(0, model_.rowCount() - inView));
  rows->setPageStep(inView);
  rows->setSingleStep(1);

  QScrollBar* columns = horizontalScrollBar();
  const QFontMetrics metrics = fontMetrics();
  // Character count times the advance of '0' fits a fixed-width font. Example: 200 characters at 7
  // pixels plus 8 of margin in a 600-pixel viewport give 0 to 808.
  const auto widest = static_cast<qint64>(model_.Widest()) * metrics.horizontalAdvance(QLatin1Char('0'));
  const qint64 width = widest + 2 * kMargin;
  columns->setRange(0, static_cast<int>(std::clamp<qint64>(width - viewport()->width(), 0, INT_MAX)));
  columns->setPageStep(viewport()->width());
  columns->setSingleStep(metrics.horizontalAdvance(QLatin1Char('0')));
}

void FrameLogView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  const QFontMetrics metrics = fontMetrics();
  const int height = LineHeight();
  const int first = verticalScrollBar()->value();
  const int last = std::min(model_.rowCount(), first + viewport()->height() / height + 1);
  const int x = kMargin - horizontalScrollBar()->value();
  for (int row = first; row < last; ++row) {
    painter.drawText(x, (row - first) * height + metrics.ascent(), model_.Line(row));
  }
}

void FrameLogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void FrameLogView::scrollContentsBy(int, int) { viewport()->update(); }

void FrameLogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) UpdateScrollBars();
}

}  // namespace bt
