// The frame log as the window shows it: a model of its lines, kept in step with the
// bounded FrameLogBuffer by what was appended and what was dropped since, and a view that
// lays out only the lines on screen. However long the log, a refresh costs what it adds.
#pragma once

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace bt {

struct FrameLogBuffer;

// One row per line of the log, without its CR LF. The model keeps its own copy of the
// text (the buffer itself goes to the loading worker between refreshes), with the start
// of each line beside it.
class FrameLogModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Takes what the log gained and drops what it lost since the last call: rows are
  // inserted and removed, never reset, unless log is not the one shown before.
  void Sync(const FrameLogBuffer& log);

  QString Line(int row) const;
  // The longest line in characters, for the horizontal scroll range.
  std::size_t Widest() const { return widest_; }
  // Rows removed from the front since the model began, so a view can keep its place.
  std::uint64_t RowsDropped() const { return rowsDropped_; }
  // Every line, each closed by '\n'.
  QString Text() const;

 private:
  std::string_view LineBytes(std::size_t row) const;
  void DropTo(std::uint64_t start);
  void Append(std::string_view news);
  void TakeAnew(const FrameLogBuffer& log);
  void MeasureAll();

  std::string text_;                 // the log's bytes from base_ on
  std::uint64_t base_ = 0;           // offset of text_[0] in everything ever logged
  std::deque<std::uint64_t> starts_; // offset of each row's first byte, same count
  std::size_t widest_ = 0;
  std::uint64_t rowsDropped_ = 0;
};

// Paints the rows in view and nothing else; rows are all one line high. It takes no
// focus (it only shows, and sits outside the visible window) and follows the end while
// its scroll bar stands there.
class FrameLogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit FrameLogView(QWidget* parent = nullptr);

  // Shows what the log holds now.
  void Show(const FrameLogBuffer& log);
  const FrameLogModel& Model() const { return model_; }
  // The text shown, one '\n' after each line.
  QString Text() const { return model_.Text(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* event) override;

 private:
  int LineHeight() const;
  int RowsInView() const;
  void UpdateScrollBars();

  FrameLogModel model_;
};

}  // namespace bt
