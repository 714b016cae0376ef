// The Passes window's orbit columns: the predicted pass each received pass falls in, the
// beacons expected over it and the share received.
#include <QString>
#include <QVariant>
#include <cmath>

#include "core/date_time.h"
#include "ui/passes_window.h"

namespace bt {
namespace {

// Rounds to the nearest whole second, with halves going up: 1500.0 ms → 2 s and 1499.9 ms → 1 s.
// The result is empty when WriteDateTime rejects the value.
QString PredictedTime(double millis) {
  char text[kDateTimeChars];
  if (!WriteDateTime(static_cast<std::int64_t>(std::floor(millis / 1000.0 + 0.5)), text)) return {};
  return QString::fromLatin1(text, static_cast<qsizetype>(kDateTimeChars));
}

}  // namespace

// Returns one entry per pass in the same order, so model row i pairs passes[i] with out[i]. A null
// or empty sky gives an empty vector, which leaves the orbit columns blank.
std::vector<orbit::ReceivedPassOrbit> PassOrbits(const orbit::OrbitSky* sky, const std::vector<PassSummary>& passes) {
  std::vector<orbit::ReceivedPassOrbit> out;
  if (sky == nullptr || sky->empty()) return out;
  out.reserve(passes.size());
  for (const PassSummary& pass : passes) {
    // Pass bounds are whole UTC seconds; multiplying by 1000 gives the milliseconds the matcher
    // takes.
    out.push_back(orbit::MatchReceivedPass(*sky, pass.callsign, static_cast<double>(pass.firstUtc) * 1000.0,
                                           static_cast<double>(pass.lastUtc) * 1000.0, pass.beacons, pass.beaconIntervalSeconds));
  }
  return out;
}

// column counts from the first orbit column, 0 to 4, and every cell in the block is right aligned.
QVariant PassTableModel::OrbitData(int row, int column, int role) const {
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignRight);
  // Rows past orbit_ (all rows when there was no sky) show an empty string for display; other
  // roles give an invalid variant.
  if (role != Qt::DisplayRole || static_cast<std::size_t>(row) >= orbit_.size()) return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
  const orbit::ReceivedPassOrbit& o = orbit_[static_cast<std::size_t>(row)];
  // A received pass that falls in no predicted pass leaves all five cells blank.
  if (!o.predicted) return QString();
  switch (column) {
    case 0:
      return PredictedTime(o.predicted->aosMillis);
    case 1:
      return PredictedTime(o.predicted->losMillis);
    case 2:
      return QString::number(o.predicted->maxElevationDeg, 'f', 1);
    case 3:
      // llround rounds halves away from zero: 12.5 expected beacons shows as 13.
      return o.expectedBeacons ? QVariant(static_cast<qlonglong>(std::llround(*o.expectedBeacons))) : QVariant(QString());
    case 4:
      // A share of 0.834 shows as "83 %".
      return o.shareReceived ? QVariant(QStringLiteral("%1 %").arg(std::round(*o.shareReceived * 100.0))) : QVariant(QString());
    default:
      return {};
  }
}

// Static because headers do not depend on the rows; columns 0 to 2 share one tooltip.
QVariant PassTableModel::OrbitHeader(int column, int role) {
  if (role == Qt::ToolTipRole) {
    if (column == 3) return QStringLiteral("Time above MIN_ELEVATION over the satellite's beacon interval (the median on-board step)");
    if (column == 4) return QStringLiteral("Beacons received as a share of those expected");
    return QStringLiteral("The predicted pass the received one falls in (orbital elements and conf.ini's station)");
  }
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case 0:
      return QStringLiteral("Predicted AOS (UTC)");
    case 1:
      return QStringLiteral("Predicted LOS (UTC)");
    case 2:
      return QStringLiteral("Predicted max elevation (\u00B0)");
    case 3:
      return QStringLiteral("Beacons expected");
    case 4:
      return QStringLiteral("Received");
    default:
      return {};
  }
}

}  // namespace bt
