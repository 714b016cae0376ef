/*
 * Fills a table with the passes predicted for the next 48 hours and keeps a bold countdown line to
 * the next AOS, both timed by the injected millisecond clock. SetSky stores the orbit context and
 * calls Refresh, which predicts from now, refills the table and then runs Tick. A one-second timer
 * calls Tick, which predicts again once the last prediction is over an hour old. The countdown
 * uses the first pass in passes_ whose AOS is still ahead, in the order UpcomingPasses returned
 * them.
 */
#include "ui/upcoming_passes_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "core/date_time.h"

namespace bt {
namespace {

constexpr double kHourMillis = 3600000.0;

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "02:13:05", or "1 d 02:13:05" beyond a day.
QString Span(qint64 seconds) {
  // Hours wrap at 24 once whole days are split off: 93785 s gives "1 d 02:03:05".
  const qint64 days = seconds / 86400;
  const QString clock = QStringLiteral("%1:%2:%3")
                            .arg((seconds / 3600) % 24, 2, 10, QLatin1Char('0'))
                            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return days > 0 ? QStringLiteral("%1 d %2").arg(days).arg(clock) : clock;
}

}  // namespace

// nowMillis is the only clock the window reads. Qt::Window keeps it a separate top-level window
// even when it has a parent.
UpcomingPassesWindow::UpcomingPassesWindow(std::function<qint64()> nowMillis, QWidget* parent)
    : QWidget(parent, Qt::Window), now_(std::move(nowMillis)) {
  setObjectName(QStringLiteral("UpcomingPassesWindow"));
  setWindowTitle(QStringLiteral("Upcoming Passes"));
  auto* layout = new QVBoxLayout(this);
  countdown_ = new QLabel(this);
  countdown_->setObjectName(QStringLiteral("NextAosCountdown"));
  QFont bold = countdown_->font();
  bold.setBold(true);
  countdown_->setFont(bold);
  layout->addWidget(countdown_);
  table_ = new QTableWidget(this);
  table_->setObjectName(QStringLiteral("UpcomingPassTable"));
  QStringList heads;
  // The column count must be set before the header labels, which are taken from
  // kUpcomingPassColumns.
  for (const std::string_view column : orbit::kUpcomingPassColumns) heads << QString::fromLatin1(column.data(), static_cast<qsizetype>(column.size()));
  table_->setColumnCount(static_cast<int>(heads.size()));
  table_->setHorizontalHeaderLabels(heads);
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(table_);
  resize(900, 420);
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &UpcomingPassesWindow::Tick);
  timer_->start();
}

void UpcomingPassesWindow::SetSky(std::shared_ptr<const orbit::OrbitSky> sky) {
  sky_ = std::move(sky);
  Refresh();
}

void UpcomingPassesWindow::Refresh() {
  const double now = static_cast<double>(now_());
  passes_.clear();
  // With no sky, passes_ stays empty and the table ends with no rows.
  if (sky_ != nullptr) passes_ = orbit::UpcomingPasses(*sky_, now, now + kUpcomingHours * kHourMillis);
  // Tick compares the clock against this time to decide when to predict again.
  predictedUntil_ = now;
  table_->setRowCount(static_cast<int>(passes_.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    const std::vector<std::string> texts = orbit::UpcomingPassTexts(passes_[static_cast<std::size_t>(row)]);
    for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
      auto* item = new QTableWidgetItem(Utf8(texts[static_cast<std::size_t>(column)]));
      if (column == 4 || column == 6) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(row, column, item);
    }
  }
  // Updates the countdown at once rather than after the next timer tick. predictedUntil_ was just
  // set to now, so this Tick does not call Refresh again.
  Tick();
}

void UpcomingPassesWindow::Tick() {
  const double now = static_cast<double>(now_());
  // Once an hour the 48 hours move on.
  if (now - predictedUntil_ > kHourMillis) {
    Refresh();
    return;
  }
  if (sky_ == nullptr || sky_->empty()) {
    countdown_->setText(QStringLiteral("No passes: load orbital elements (File > Load Orbital Elements…) and set the station in conf.ini"));
    return;
  }
  QString inView;
  for (const orbit::UpcomingPass& pass : passes_) {
    if (pass.pass.aosMillis <= now && pass.pass.losMillis > now && inView.isEmpty()) {
      // Rounding up means a partial second still counts as one: 1500 ms left shows 00:00:02.
      const auto seconds = static_cast<qint64>(std::ceil((pass.pass.losMillis - now) / 1000.0));
      inView = QStringLiteral(" \u00B7 %1 in view, LOS in %2").arg(Utf8(pass.satellite->name), Span(seconds));
    }
    if (pass.pass.aosMillis > now) {
      const auto seconds = static_cast<qint64>(std::ceil((pass.pass.aosMillis - now) / 1000.0));
      countdown_->setText(QStringLiteral("Next AOS: %1 in %2").arg(Utf8(pass.satellite->name), Span(seconds)) + inView);
      return;
    }
  }
  // Reached when no pass starts after now. The text's 48 hours matches kUpcomingHours.
  countdown_->setText(QStringLiteral("No pass in the next 48 hours") + inView);
}

}  // namespace bt
