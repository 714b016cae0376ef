// The Trends window's orbit: the "Elevation" panel's values and the shadow bands on every
// panel, from the station and elements the main window hands over.
#include <QCheckBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/orbit/prediction.h"
#include <qcustomplot.h>
#include "ui/trends_window.h"

namespace bt {
namespace {

// Shadow drawn under the data and the limit bands' colours: penumbra light, umbra darker.
const QColor kPenumbraBand(70, 80, 120, 28);
const QColor kUmbraBand(70, 80, 120, 40);
// Records further apart than this are searched for shadow apart, so that logs years apart
// cost no search of the years between.
constexpr double kShadowSearchGapSeconds = 6.0 * 3600.0;

void AddTimeBand(QCustomPlot* plot, QCPAxisRect* panel, double from, double to, const QColor& colour) {
  auto* band = new QCPItemRect(plot);
  band->setClipAxisRect(panel);
  band->setLayer(QStringLiteral("background"));
  for (QCPItemPosition* corner : {band->topLeft, band->bottomRight}) {
    corner->setAxisRect(panel);
    corner->setAxes(panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft));
    corner->setTypeX(QCPItemPosition::ptPlotCoords);
    corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
  }
  band->topLeft->setCoords(from, 0.0);
  band->bottomRight->setCoords(to, 1.0);
  band->setPen(Qt::NoPen);
  band->setBrush(colour);
}

}  // namespace

void TrendsWindow::AddOrbitControls(QWidget* group, QVBoxLayout* list) {
  elevationBox_ = new QCheckBox(QStringLiteral("Elevation"), group);
  elevationBox_->setObjectName(QStringLiteral("TrendElevation"));
  elevationBox_->setToolTip(QStringLiteral("The satellite's elevation from the station at each reception (needs orbital elements)"));
  list->addWidget(elevationBox_);
  connect(elevationBox_, &QCheckBox::toggled, this, [this] { Rebuild(); });
}

void TrendsWindow::SetOrbit(std::shared_ptr<const orbit::OrbitSky> sky) {
  sky_ = std::move(sky);
  ComputeOrbitSeries();
  Rebuild();
}

void TrendsWindow::ComputeOrbitSeries() {
  elevationByRecord_.assign(static_cast<std::size_t>(recordCount_), std::numeric_limits<double>::quiet_NaN());
  shadowSpans_.clear();
  umbraSpans_.clear();
  if (sky_ == nullptr || sky_->empty()) return;
  for (const SatelliteTrack& track : tracks_) {
    const orbit::SatelliteOrbit* satellite = sky_->ForCallsign(track.callsign);
    if (satellite == nullptr || track.seconds.empty()) continue;
    for (std::size_t i = 0; i < track.records.size(); ++i) {
      const auto context = orbit::ContextAt(*satellite, sky_->frame, track.seconds[i] * 1000.0);
      if (context) elevationByRecord_[static_cast<std::size_t>(track.records[i] - 1)] = context->look.elevationDeg;
    }
    // The shadow around each run of records, a little beyond its ends.
    const double margin = 1800.0;
    std::size_t first = 0;
    for (std::size_t i = 1; i <= track.seconds.size(); ++i) {
      if (i < track.seconds.size() && track.seconds[i] - track.seconds[i - 1] <= kShadowSearchGapSeconds) continue;
      const double from = (track.seconds[first] - margin) * 1000.0;
      const double to = (track.seconds[i - 1] + margin) * 1000.0;
      for (const orbit::ShadowInterval& s : orbit::ShadowIntervals(satellite->track, from, to)) {
        shadowSpans_.emplace_back(s.beginMillis / 1000.0, s.endMillis / 1000.0);
        if (s.hasUmbra) umbraSpans_.emplace_back(s.umbraBeginMillis / 1000.0, s.umbraEndMillis / 1000.0);
      }
      first = i;
    }
  }
  std::sort(shadowSpans_.begin(), shadowSpans_.end());
}

void TrendsWindow::AddShadowBands(QCPAxisRect* panel) {
  for (const auto& [from, to] : shadowSpans_) AddTimeBand(plot_, panel, from, to, kPenumbraBand);
  for (const auto& [from, to] : umbraSpans_) AddTimeBand(plot_, panel, from, to, kUmbraBand);
}

}  // namespace bt
