/*
 * Builds the Trends window: channel check boxes, a save button, a zoom bar, and a QCustomPlot
 * holding one stacked panel per checked channel plus an optional elevation panel. Each panel has
 * one graph per satellite track, limit bands, shadow bands and a dashed cursor line. SetRecords
 * fills tracks_, values_ and secondsByRecord_. Rebuild then discards and recreates every panel,
 * and channel toggles, limits and orbit changes go through it as well. All time axes share one
 * range. zoomed_ records whether the user moved that range, so a rebuild keeps it; otherwise
 * ShowWholeSpan fits all records. Mouse, wheel and key input zooms, pans, updates the readout and
 * reports a clicked record through RecordClicked.
 */
#include "ui/trends_window.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShortcut>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSvgGenerator>
#include <QTimeZone>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/ui_support.h"

namespace bt {
namespace {

// Marks a record without a time in secondsByRecord_, and breaks graph lines between passes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Stored as comma-separated channel numbers, for example "0,3,7".
const QString kChannelsKey = QStringLiteral("Trends/Channels");
const QColor kYellowBand(255, 215, 0, 70);
const QColor kRedBand(220, 30, 30, 55);
const QColor kCursorColour(90, 90, 90);
// A pointer that moves no further than this between press and release has clicked.
constexpr int kClickSlop = 3;
// How long after the last wheel step antialiasing is turned back on.
constexpr int kSmoothAfterWheelMs = 250;

// One colour a satellite: the two known ones always alike, others in order.
QColor SatelliteColour(const std::string& callsign, std::size_t order) {
  if (callsign == "VZ4QLP") return {31, 100, 180};
  if (callsign == "VZ8HRW") return {225, 95, 10};
  static const QColor others[] = {{40, 150, 60}, {140, 70, 170}, {120, 90, 60}, {200, 60, 130}};
  // order is the track's index in tracks_, so a track with a fixed colour still uses up an index;
  // for example, order 5 picks others[1].
  return others[order % std::size(others)];
}

QString ChannelCaption(int channel) {
  // channel must index ChannelTable; callers pass 0 to kChannelCount - 1.
  const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
  const QString name = Latin1Text(info.name);
  return info.unit.empty() ? name : name + QStringLiteral(" (") + Latin1Text(info.unit) + QLatin1Char(')');
}

// The tick labels' form for a visible span: the date always, under it the time as fine
// as the span needs.
QString TickFormat(double from, double to) {
  // For example, a 5-day span shows dates only, 2 hours adds hh:mm, and 5 minutes adds hh:mm:ss.
  const double span = to - from;
  if (span > 4.0 * 86400.0) return QStringLiteral("yyyy-MM-dd");
  return span < 600.0 ? QStringLiteral("yyyy-MM-dd\nhh:mm:ss") : QStringLiteral("yyyy-MM-dd\nhh:mm");
}

QString UtcText(double seconds) {
  // Rounded to the nearest whole second, so 12.6 s prints as 13.
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::llround(seconds)), Qt::UTC)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::vector<int> ReadRememberedChannels() {
  const QVariant stored = QSettings().value(kChannelsKey);
  // Only a missing key gives the defaults; a stored empty string yields no channels, so a choice
  // of none is remembered.
  if (!stored.isValid()) return kDefaultTrendChannels;
  std::vector<int> channels;
  for (const QString& part : stored.toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int channel = part.trimmed().toInt(&ok);
    // Entries that are not numbers or lie out of range are dropped without a message.
    if (ok && channel >= 0 && channel < kChannelCount) channels.push_back(channel);
  }
  return channels;
}

void RememberChannels(const std::vector<int>& channels) {
  QStringList parts;
  for (int channel : channels) parts.append(QString::number(channel));
  // For example, [1, 4] is stored as "1,4" and no channels as an empty string.
  QSettings().setValue(kChannelsKey, parts.join(QLatin1Char(',')));
}

// A band across the whole time axis of panel between two values.
void AddBand(QCustomPlot* plot, QCPAxisRect* panel, double low, double high, const QColor& colour) {
  auto* band = new QCPItemRect(plot);
  band->setClipAxisRect(panel);
  band->setLayer(QStringLiteral("background"));
  for (QCPItemPosition* corner : {band->topLeft, band->bottomRight}) {
    corner->setAxisRect(panel);
    corner->setAxes(panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft));
    // X as a ratio of the axis rect spans the full width at any zoom, while Y follows the value
    // axis.
    corner->setTypeX(QCPItemPosition::ptAxisRectRatio);
    corner->setTypeY(QCPItemPosition::ptPlotCoords);
  }
  // The top-left corner takes the higher value because the value axis grows upward.
  band->topLeft->setCoords(0.0, high);
  band->bottomRight->setCoords(1.0, low);
  band->setPen(Qt::NoPen);
  band->setBrush(colour);
}

}  // namespace

TrendsWindow::TrendsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("TrendsWindow"));
  setWindowTitle(QStringLiteral("Trends"));
  resize(900, 640);
  BuildControls();
  // SaveImageClicked calls this only through the member, so the dialog can be replaced.
  ChooseImagePath = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save Image"), suggested,
                                        QStringLiteral("PNG image (*.png);;SVG image (*.svg)"));
  };
  // Boxes are checked before toggled is connected, so restoring does not rewrite the settings or
  // rebuild once per box; one Rebuild follows.
  const std::vector<int> remembered = ReadRememberedChannels();
  for (int channel : remembered) boxes_[static_cast<std::size_t>(channel)]->setChecked(true);
  for (QCheckBox* box : boxes_) connect(box, &QCheckBox::toggled, this, &TrendsWindow::ChannelsToggled);
  Rebuild();
}

TrendsWindow::~TrendsWindow() = default;

void TrendsWindow::BuildControls() {
  auto* layout = new QHBoxLayout(this);
  auto* side = new QVBoxLayout;
  auto* group = new QGroupBox(QStringLiteral("Channels"), this);
  group->setObjectName(QStringLiteral("TrendChannels"));
  auto* list = new QVBoxLayout(group);
  for (int k = 0; k < kChannelCount; ++k) {
    auto* box = new QCheckBox(ChannelCaption(k), group);
    box->setObjectName(QStringLiteral("TrendChannel") + QString::number(k));
    list->addWidget(box);
    boxes_[static_cast<std::size_t>(k)] = box;
  }
  // Puts the Elevation box in the same group; elevationBox_ exists from here on.
  AddOrbitControls(group, list);
  side->addWidget(group);
  side->addStretch(1);
  saveButton_ = new QPushButton(QStringLiteral("Save Image…"), this);
  saveButton_->setObjectName(QStringLiteral("SaveImageButton"));
  connect(saveButton_, &QPushButton::clicked, this, &TrendsWindow::SaveImageClicked);
  side->addWidget(saveButton_);
  zoomedBar_ = new QWidget(this);
  zoomedBar_->setObjectName(QStringLiteral("ZoomedBar"));
  auto* zoomedRow = new QHBoxLayout(zoomedBar_);
  zoomedRow->setContentsMargins(0, 0, 0, 0);
  zoomedRow->addWidget(new QLabel(QStringLiteral("zoomed:"), zoomedBar_));
  resetButton_ = new QPushButton(QStringLiteral("&Reset"), zoomedBar_);
  resetButton_->setObjectName(QStringLiteral("ResetZoomButton"));
  resetButton_->setToolTip(QStringLiteral("Show the whole span again and follow new beacons (Home)"));
  connect(resetButton_, &QPushButton::clicked, this, [this] {
    ShowWholeSpan();
    plot_->replot(QCustomPlot::rpQueuedReplot);
  });
  zoomedRow->addWidget(resetButton_);
  zoomedRow->addStretch(1);
  zoomedBar_->hide();
  side->insertWidget(0, zoomedBar_);
  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("TrendsStatus"));
  statusLabel_->setWordWrap(true);
  // Caps the label at the group's width so that long messages wrap instead of widening the side
  // column.
  statusLabel_->setMaximumWidth(group->sizeHint().width());
  side->addWidget(statusLabel_);
  layout->addLayout(side);

  plot_ = new QCustomPlot(this);
  plot_->setObjectName(QStringLiteral("TrendsPlot"));
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->setNoAntialiasingOnDrag(true);
  // Reached by Tab, and driven by keys once focused.
  plot_->setFocusPolicy(Qt::StrongFocus);
  plot_->setAccessibleName(QStringLiteral("Trends plot"));
  plot_->installEventFilter(this);
  // Without tracking, mouseMove would arrive only while a button is held, and the readout would
  // not follow the pointer.
  plot_->setMouseTracking(true);
  readout_ = new QLabel(this);
  readout_->setObjectName(QStringLiteral("TrendsReadout"));
  readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  readout_->setText(QStringLiteral(" "));
  auto* plotColumn = new QVBoxLayout;
  plotColumn->addWidget(plot_, 1);
  plotColumn->addWidget(readout_);
  layout->addLayout(plotColumn, 1);
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);

  // Remembers where the press started and the range at that moment, so the release can undo a
  // click's small drag.
  connect(plot_, &QCustomPlot::mousePress, this, [this](QMouseEvent* event) {
    pressPosition_ = event->pos();
    rangeAtPressFrom_ = VisibleFrom();
    rangeAtPressTo_ = VisibleTo();
    zoomedAtPress_ = zoomed_;
  });
  connect(plot_, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* event) {
    // Any other button, or a move of more than kClickSlop pixels (Manhattan distance), counts as a
    // drag and is kept.
    if (event->button() != Qt::LeftButton || (event->pos() - pressPosition_).manhattanLength() > kClickSlop) return;
    // A click is no drag: the view stays as it was, and so does following.
    if (VisibleFrom() != rangeAtPressFrom_ || VisibleTo() != rangeAtPressTo_) {
      // SetVisibleRange leaves zoomed_ alone; zoomed_ is then restored, since the drag events may
      // have set it.
      SetVisibleRange(rangeAtPressFrom_, rangeAtPressTo_);
      plot_->replot(QCustomPlot::rpQueuedReplot);
    }
    zoomed_ = zoomedAtPress_;
    ZoomedChanged();
    // RecordAt returns 0 outside a panel's plotting area or when there are no records.
    const int record = RecordAt(event->pos());
    if (record > 0 && RecordClicked) RecordClicked(record);
  });
  connect(plot_, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
    QCPAxisRect* panel = plot_->axisRectAt(event->pos());
    // axisRectAt is null away from any panel, for example over the legend; the readout then keeps
    // its text.
    if (panel != nullptr) ShowReadout(panel->axis(QCPAxis::atBottom)->pixelToCoord(event->pos().x()));
  });
  // Wheel steps paint without smoothing, as drags do, so that zooming keeps pace; a
  // smoothed paint follows once the wheel rests.
  smoothAgain_.setSingleShot(true);
  smoothAgain_.setInterval(kSmoothAfterWheelMs);
  connect(&smoothAgain_, &QTimer::timeout, this, [this] {
    plot_->setNotAntialiasedElements(QCP::aeNone);
    plot_->replot(QCustomPlot::rpQueuedReplot);
  });
  connect(plot_, &QCustomPlot::mouseWheel, this, [this](QWheelEvent*) {
    // Each wheel step restarts the single-shot timer, so smoothing returns 250 ms after the last
    // step.
    plot_->setNotAntialiasedElements(QCP::aeAll);
    smoothAgain_.start();
  });
  connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) {
    ShowWholeSpan();
    // The release that ends the double click keeps the whole span.
    rangeAtPressFrom_ = VisibleFrom();
    rangeAtPressTo_ = VisibleTo();
    zoomedAtPress_ = false;
    plot_->replot(QCustomPlot::rpQueuedReplot);
  });
}

// ---- Records, limits, cursor -------------------------------------------------------------

void TrendsWindow::SetRecords(const RecordStore* records) {
  // A null store gives an empty span, which clears the tracks, values and count.
  const std::span<const TelemetryRecord> shown =
      records != nullptr ? records->Records() : std::span<const TelemetryRecord>();
  tracks_ = BuildTracks(shown);
  values_.clear();
  values_.reserve(shown.size());
  for (const TelemetryRecord& record : shown) values_.push_back(record.Values);
  // Indexed by record number minus one, with records counted from 1; a record in no track keeps
  // NaN.
  secondsByRecord_.assign(shown.size(), kNaN);
  for (const SatelliteTrack& track : tracks_) {
    for (std::size_t i = 0; i < track.records.size(); ++i) {
      secondsByRecord_[static_cast<std::size_t>(track.records[i] - 1)] = track.seconds[i];
    }
  }
  recordCount_ = static_cast<int>(shown.size());
  // Runs after recordCount_ is set, because it sizes elevationByRecord_ from it.
  ComputeOrbitSeries();
  Rebuild();
}

void TrendsWindow::FollowRecords(const RecordStore* records) {
  // Only the count is compared, so a store of the same size is not reloaded; a null store leaves
  // the plot as it is.
  if (records != nullptr && records->Count() != recordCount_) SetRecords(records);
}

void TrendsWindow::SetLimits(const Limits& limits) {
  limits_ = limits;
  Rebuild();
}

void TrendsWindow::ShowCursor(int record) {
  cursorRecord_ = record;
  PlaceCursor();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendsWindow::PlaceCursor() {
  // The cursor shows only for a record from 1 to recordCount_ that has a known time.
  const bool known = cursorRecord_ >= 1 && cursorRecord_ <= recordCount_ &&
                     !std::isnan(secondsByRecord_[static_cast<std::size_t>(cursorRecord_ - 1)]);
  const double at = known ? secondsByRecord_[static_cast<std::size_t>(cursorRecord_ - 1)] : 0.0;
  // Rebuild adds one straight-line item per panel and no others, so every such item is a cursor.
  for (int i = 0; i < plot_->itemCount(); ++i) {
    auto* line = qobject_cast<QCPItemStraightLine*>(plot_->item(i));
    if (line == nullptr) continue;
    line->setVisible(known);
    // Both points share one x, which gives a vertical line; their y values only need to differ.
    line->point1->setCoords(at, 0.0);
    line->point2->setCoords(at, 1.0);
  }
}

// ---- Channels ----------------------------------------------------------------------------

std::vector<int> TrendsWindow::Channels() const {
  std::vector<int> channels;
  for (int k = 0; k < kChannelCount; ++k) {
    if (boxes_[static_cast<std::size_t>(k)]->isChecked()) channels.push_back(k);
  }
  return channels;
}

void TrendsWindow::SetChannels(const std::vector<int>& channels) {
  for (int k = 0; k < kChannelCount; ++k) {
    QCheckBox* box = boxes_[static_cast<std::size_t>(k)];
    // Blocked so that ChannelsToggled runs once, below, and not once per box.
    const QSignalBlocker quiet(box);
    box->setChecked(std::find(channels.begin(), channels.end(), k) != channels.end());
  }
  ChannelsToggled();
}

void TrendsWindow::ChannelsToggled() {
  RememberChannels(Channels());
  Rebuild();
}

// ---- The plot ----------------------------------------------------------------------------

void TrendsWindow::Rebuild() {
  // The visible span survives the rebuild when the user chose it.
  const bool keepRange = zoomed_ && !panels_.empty();
  const double keptFrom = keepRange ? VisibleFrom() : 0.0;
  const double keptTo = keepRange ? VisibleTo() : 0.0;

  plot_->clearItems();
  plot_->clearGraphs();
  plot_->plotLayout()->clear();
  // Clearing the layout deleted the old legend, so the pointer is dropped before a new legend is
  // made.
  plot_->legend = nullptr;
  panels_.clear();

  std::vector<int> channels = Channels();
  // The elevation panel comes last, as channel kElevationPanel.
  if (elevationBox_ != nullptr && elevationBox_->isChecked()) channels.push_back(kElevationPanel);
  auto* legend = new QCPLegend;
  plot_->plotLayout()->addElement(0, 0, legend);
  legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  legend->setBorderPen(Qt::NoPen);
  legend->setBrush(Qt::NoBrush);
  legend->setMargins(QMargins(4, 2, 4, 0));
  // The small stretch factor keeps the legend row at its own height and leaves the rest to the
  // panels.
  plot_->plotLayout()->setRowStretchFactor(0, 0.001);
  plot_->legend = legend;

  // Aligns the panels' left and right margins so that their time axes line up.
  auto* margins = new QCPMarginGroup(plot_);
  // One ticker is shared by every time axis, so TimeRangeChanged changes the tick format of all of
  // them at once.
  QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
  ticker->setTimeZone(QTimeZone::utc());
  QList<QCPAxis*> timeAxes;
  QFont small = font();
  // One point smaller than the window's font, but never below 6 points.
  small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.0));

  for (std::size_t p = 0; p < channels.size(); ++p) {
    const int channel = channels[p];
    auto* panel = new QCPAxisRect(plot_);
    plot_->plotLayout()->addElement(static_cast<int>(p) + 1, 0, panel);
    panel->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    panel->setRangeDrag(Qt::Horizontal);
    panel->setRangeZoom(Qt::Horizontal);
    QCPAxis* time = panel->axis(QCPAxis::atBottom);
    QCPAxis* value = panel->axis(QCPAxis::atLeft);
    time->setTicker(ticker);
    // Only the bottom panel shows time labels.
    time->setTickLabels(p + 1 == channels.size());
    time->setTickLabelFont(small);
    value->setTickLabelFont(small);
    value->setLabelFont(small);
    value->setLabel(channel == kElevationPanel ? QStringLiteral("Elevation (\u00B0)") : ChannelCaption(channel));
    timeAxes.append(time);
    panels_.push_back(panel);

    // column is used only for real channels; std::max keeps the cast from a negative value.
    const auto column = static_cast<std::size_t>(std::max(channel, 0));
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
      const SatelliteTrack& track = tracks_[t];
      QVector<QCPGraphData> points;
      points.reserve(static_cast<qsizetype>(track.records.size() + track.segmentStarts.size()));
      for (std::size_t i = 0; i < track.records.size(); ++i) {
        // A point without a value between two passes breaks the line there.
        if (i > 0 && std::binary_search(track.segmentStarts.begin(), track.segmentStarts.end(), i)) {
          // A NaN point is placed halfway between the two passes; for example, times 100 and 300
          // give a gap at 200. segmentStarts must be sorted for binary_search.
          points.append(QCPGraphData((track.seconds[i - 1] + track.seconds[i]) / 2.0, kNaN));
        }
        const auto index = static_cast<std::size_t>(track.records[i] - 1);
        const double v = channel == kElevationPanel ? elevationByRecord_[index] : values_[index][column];
        points.append(QCPGraphData(track.seconds[i], v));
        // Values that are not finite still break the line but take no part in the range.
        if (std::isfinite(v)) {
          low = std::min(low, v);
          high = std::max(high, v);
        }
      }
      QCPGraph* graph = plot_->addGraph(time, value);
      // true tells QCustomPlot the points are already sorted by time.
      graph->data()->set(points, true);
      graph->setPen(QPen(SatelliteColour(track.callsign, t), 1.5));
      graph->setName(Latin1Text(SatelliteCaptionOrCallsign(track.callsign)));
      // Few points, or passes of a single beacon, would draw no line: dots show them.
      if (track.records.size() <= 400) graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 4));
      graph->removeFromLegend();
      // Legend entries come only from the first panel, one per satellite.
      if (p == 0) graph->addToLegend(legend);
    }
    // With no finite value, the panel shows 0 to 1.
    if (low > high) {
      low = 0.0;
      high = 1.0;
    }
    // For example, values 10 to 20 give a pad of 0.8 and a range of 9.2 to 20.8; a single value of
    // 50 gives max(1, 2.5) = 2.5 and a range of 47.5 to 52.5.
    const double pad = high > low ? (high - low) * 0.08 : std::max(1.0, std::abs(high) * 0.05);
    value->setRange(low - pad, high + pad);

    AddShadowBands(panel);
    // Limit bands, reaching a few spans past the value range so their edges stay off screen.
    const ChannelLimits& limits = channel == kElevationPanel ? ChannelLimits{} : limits_.channels[column];
    // For 10 to 20 with a pad of 0.8, far is 116, so bands run from -106 to 136. The value axis
    // never drags or zooms, so these edges stay off screen.
    const double far = (high - low + 2.0 * pad) * 10.0;
    const double bottom = low - far;
    const double top = high + far;
    const double redLow = limits.redLow.value_or(-std::numeric_limits<double>::infinity());
    const double redHigh = limits.redHigh.value_or(std::numeric_limits<double>::infinity());
    if (limits.redLow && *limits.redLow > bottom) AddBand(plot_, panel, bottom, *limits.redLow, kRedBand);
    if (limits.redHigh && *limits.redHigh < top) AddBand(plot_, panel, *limits.redHigh, top, kRedBand);
    if (limits.yellowLow) {
      // A yellow band starts where the red band ends, so the two never overlap, and it is skipped
      // when it would be empty; for example, redLow 5 and yellowLow 8 give red from -106 to 5 and
      // yellow from 5 to 8.
      const double from = std::max(bottom, redLow);
      if (*limits.yellowLow > from) AddBand(plot_, panel, from, *limits.yellowLow, kYellowBand);
    }
    if (limits.yellowHigh) {
      const double to = std::min(top, redHigh);
      if (*limits.yellowHigh < to) AddBand(plot_, panel, *limits.yellowHigh, to, kYellowBand);
    }

    // Its position is set by PlaceCursor after all the panels exist.
    auto* cursor = new QCPItemStraightLine(plot_);
    cursor->setClipAxisRect(panel);
    cursor->point1->setAxes(time, value);
    cursor->point2->setAxes(time, value);
    cursor->setPen(QPen(kCursorColour, 1.0, Qt::DashLine));
  }
  if (!panels_.empty()) panels_.back()->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("UTC"));
  // A zoom or drag in any panel moves the time axes of all.
  for (QCPAxisRect* panel : panels_) {
    // Only time axes are listed, so dragging or zooming any panel moves every time axis and no
    // value axis.
    panel->setRangeDragAxes(timeAxes, {});
    panel->setRangeZoomAxes(timeAxes, {});
  }
  if (!panels_.empty()) {
    // Since all time axes move together, watching the front axis alone gives one call per change.
    connect(panels_.front()->axis(QCPAxis::atBottom), qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &TrendsWindow::TimeRangeChanged);
  }
  PlaceCursor();
  if (keepRange) {
    // Goes through SetVisibleRange, so zoomed_ stays true.
    SetVisibleRange(keptFrom, keptTo);
  } else {
    ShowWholeSpan();
  }
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

double TrendsWindow::VisibleFrom() const {
  // The front panel stands for all of them, since the time ranges are kept equal.
  return panels_.empty() ? 0.0 : panels_.front()->axis(QCPAxis::atBottom)->range().lower;
}

double TrendsWindow::VisibleTo() const {
  return panels_.empty() ? 0.0 : panels_.front()->axis(QCPAxis::atBottom)->range().upper;
}

void TrendsWindow::ShowWholeSpan() {
  // The earliest first time and the latest last time across all tracks; tracks must be sorted by
  // time.
  double from = std::numeric_limits<double>::infinity();
  double to = -from;
  for (const SatelliteTrack& track : tracks_) {
    if (track.seconds.empty()) continue;
    from = std::min(from, track.seconds.front());
    to = std::max(to, track.seconds.back());
  }
  if (from > to) {
    from = 0.0;
    to = 3600.0;
  }
  // For example, 1000 to 6000 s pads by 100, giving 900 to 6100; with no records the span is 0 to
  // 3600, and a single instant is padded by 60 s.
  const double pad = to > from ? (to - from) * 0.02 : 60.0;
  SetVisibleRange(from - pad, to + pad);
  // Cleared after the range is set, so the next Rebuild fits the span to new records again.
  zoomed_ = false;
  ZoomedChanged();
}

void TrendsWindow::ZoomedChanged() {
  if (zoomedBar_ != nullptr) zoomedBar_->setVisible(zoomed_);
}

void TrendsWindow::ZoomBy(double factor) {
  if (panels_.empty()) return;
  const double middle = (VisibleFrom() + VisibleTo()) / 2.0;
  // For example, factor 0.5 turns 0 to 100 into 25 to 75, and 2.0 turns it into -50 to 150.
  const double half = (VisibleTo() - VisibleFrom()) / 2.0 * factor;
  if (half < 1.0) return;  // a second is as near as the times go
  // The axes are set directly rather than through SetVisibleRange, so TimeRangeChanged marks the
  // view as zoomed.
  for (QCPAxisRect* panel : panels_) panel->axis(QCPAxis::atBottom)->setRange(middle - half, middle + half);
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendsWindow::PanBy(double fraction) {
  if (panels_.empty()) return;
  // For example, a fraction of 0.1 on a 1000 s span moves the view by 100 s.
  const double step = (VisibleTo() - VisibleFrom()) * fraction;
  for (QCPAxisRect* panel : panels_) panel->axis(QCPAxis::atBottom)->moveRange(step);
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

bool TrendsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == plot_ && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Plus:
      case Qt::Key_Equal:
        ZoomBy(0.5);
        return true;
      case Qt::Key_Minus:
        ZoomBy(2.0);
        return true;
      case Qt::Key_Left:
        PanBy(-0.1);
        return true;
      case Qt::Key_Right:
        PanBy(0.1);
        return true;
      case Qt::Key_Home:
        ShowWholeSpan();
        plot_->replot(QCustomPlot::rpQueuedReplot);
        return true;
      default:
        break;
    }
  }
  // Other events, and keys not handled above, take their usual path.
  return QWidget::eventFilter(watched, event);
}

void TrendsWindow::ShowReadout(double seconds) {
  const int record = RecordNear(seconds);
  // Without a nearby record only the time under the pointer is shown.
  if (record < 1 || record > recordCount_) {
    readout_->setText(QStringLiteral("%1 UTC").arg(UtcText(seconds)));
    return;
  }
  const auto index = static_cast<std::size_t>(record - 1);
  QString satellite;
  // The satellite comes from the track that holds the record; a linear search.
  for (const SatelliteTrack& track : tracks_) {
    if (std::find(track.records.begin(), track.records.end(), record) != track.records.end()) {
      satellite = Latin1Text(SatelliteCaptionOrCallsign(track.callsign));
    }
  }
  QStringList values;
  // Only the checked channels appear; elevation is not part of the readout.
  for (const int channel : Channels()) {
    const ChannelInfo& info = ChannelTable[static_cast<std::size_t>(channel)];
    QString value = Latin1Text(info.name) + QLatin1Char(' ') +
                    Latin1Text(FormatDisplay(channel, values_[index][static_cast<std::size_t>(channel)], DecimalSeparator()));
    if (!info.unit.empty()) value += QLatin1Char(' ') + Latin1Text(info.unit);
    values << value;
  }
  // For example, record 12 gives "#12", two spaces, its UTC time, the satellite, then the channel
  // values joined by commas.
  readout_->setText(QStringLiteral("#%1  %2 UTC  %3: %4")
                        .arg(record)
                        .arg(UtcText(secondsByRecord_[index]), satellite, values.join(QStringLiteral(", "))));
}

void TrendsWindow::SetVisibleRange(double from, double to) {
  // While set, the axes' rangeChanged signals do not count as a user zoom; the call below then
  // updates the tick format once.
  settingRange_ = true;
  for (QCPAxisRect* panel : panels_) panel->axis(QCPAxis::atBottom)->setRange(from, to);
  settingRange_ = false;
  TimeRangeChanged(QCPRange(from, to));
}

void TrendsWindow::TimeRangeChanged(const QCPRange& range) {
  // Any change that did not come through SetVisibleRange is a drag, zoom, pan or key from the
  // user.
  if (!settingRange_) {
    zoomed_ = true;
    ZoomedChanged();
  }
  if (panels_.empty()) return;
  // The ticker is shared by all panels, so this one format change applies to every panel.
  auto ticker = qSharedPointerDynamicCast<QCPAxisTickerDateTime>(panels_.front()->axis(QCPAxis::atBottom)->ticker());
  if (ticker) ticker->setDateTimeFormat(TickFormat(range.lower, range.upper));
}

int TrendsWindow::RecordNear(double seconds) const {
  int best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const SatelliteTrack& track : tracks_) {
    // lower_bound needs times sorted ascending. The first time not before seconds and the one just
    // before it are the only candidates in each track.
    const auto after = std::lower_bound(track.seconds.begin(), track.seconds.end(), seconds);
    // At the start of the list both candidates are the same iterator, and checking it twice
    // changes nothing.
    for (auto it : {after, after == track.seconds.begin() ? after : after - 1}) {
      if (it == track.seconds.end()) continue;
      const double distance = std::abs(*it - seconds);
      const int record = track.records[static_cast<std::size_t>(it - track.seconds.begin())];
      // Ties go to the lower record number; for example, times 100 and 200 with seconds at 150
      // pick whichever record number is smaller.
      if (distance < bestDistance || (distance == bestDistance && record < best)) {
        best = record;
        bestDistance = distance;
      }
    }
  }
  // 0 when no track has any times.
  return best;
}

int TrendsWindow::RecordAt(const QPoint& position) const {
  QCPAxisRect* panel = plot_->axisRectAt(position);
  // rect() is the inner plotting area, so a click on the tick labels or margins gives 0.
  if (panel == nullptr || !panel->rect().contains(position)) return 0;
  return RecordNear(panel->axis(QCPAxis::atBottom)->pixelToCoord(position.x()));
}

// ---- Image -------------------------------------------------------------------------------

QString TrendsWindow::ImageTitle() const {
  QStringList satellites;
  for (const SatelliteTrack& track : tracks_) satellites << Latin1Text(SatelliteCaptionOrCallsign(track.callsign));
  if (satellites.isEmpty()) satellites << QStringLiteral("no records");
  return QStringLiteral("%1: %2 to %3 UTC").arg(satellites.join(QStringLiteral(", ")), UtcText(VisibleFrom()), UtcText(VisibleTo()));
}

// Changes the plot's layout despite being const; the remover restores it on every return,
// including the early false.
bool TrendsWindow::SaveImage(const QString& path) const {
  // The title goes on top for the picture only.
  auto* title = new QCPTextElement(plot_, ImageTitle(), QFont(font().family(), font().pointSize() + 1, QFont::Bold));
  title->setObjectName(QStringLiteral("ImageTitle"));
  // The new row pushes the legend and panels down; on removal, simplify deletes the emptied row.
  plot_->plotLayout()->insertRow(0);
  plot_->plotLayout()->addElement(0, 0, title);
  plot_->plotLayout()->setRowStretchFactor(0, 0.001);
  const struct TitleRemover {
    QCustomPlot* plot;
    QCPTextElement* title;
    ~TitleRemover() {
      plot->plotLayout()->remove(title);
      plot->plotLayout()->simplify();
      // Repaints the on-screen plot without the title.
      plot->replot(QCustomPlot::rpQueuedReplot);
    }
  } remover{plot_, title};
  // The image has the plot widget's current size.
  const int width = plot_->width();
  const int height = plot_->height();
  if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(width, height));
    svg.setViewBox(QRect(0, 0, width, height));
    svg.setTitle(ImageTitle());
    QCPPainter painter;
    if (!painter.begin(&svg)) return false;
    plot_->toPainter(&painter, width, height);
    painter.end();
    // The painter reports no write error, so a non-empty file counts as success.
    return QFileInfo(path).size() > 0;
  }
  // Any path that does not end in .svg is saved as PNG, whatever its extension.
  return plot_->savePng(path, width, height);
}

void TrendsWindow::SaveImageClicked() {
  if (!ChooseImagePath) return;
  const QString path = ChooseImagePath(QStringLiteral("trends.png"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  statusLabel_->setText(SaveImage(path) ? QStringLiteral("Saved ") + QFileInfo(path).fileName()
                                        : QStringLiteral("Could not write ") + path);
}

}  // namespace bt
