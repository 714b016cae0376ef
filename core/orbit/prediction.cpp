#include "core/orbit/prediction.h"

#include <algorithm>
#include <cmath>

namespace bt::orbit {
namespace {

// Samples a minute apart: a low-orbit pass has one elevation maximum in any three of them,
// and an eclipse edge one sign change of the shadow margins between two.
constexpr double kStepMillis = 60000.0;
// Margin searched beyond the asked interval for a pass's or a shadow's other end.
constexpr double kMarginMillis = 3600000.0;
constexpr double kToleranceMillis = 1.0;

double Elevation(const SatelliteTrack& track, const StationFrame& station, double t) {
  const TemeState s = track.At(t);
  // Where the model fails (a decayed orbit) the satellite is nowhere to be seen.
  if (s.error != 0) return -90.0;
  const double gmst = Gmst1982(DaysSinceJ2000(t));
  const double c = std::cos(gmst), sn = std::sin(gmst);
  const Vec3 r{c * s.r[0] + sn * s.r[1], -sn * s.r[0] + c * s.r[1], s.r[2]};
  return ElevationDeg(station, r);
}

// The time in [a, b] where f crosses zero, f(a) and f(b) of opposite signs (Illinois method).
template <typename F>
double Crossing(F&& f, double a, double fa, double b, double fb) {
  int side = 0;
  while (b - a > kToleranceMillis) {
    double t = (a * fb - b * fa) / (fb - fa);
    if (!(t > a && t < b)) t = 0.5 * (a + b);
    const double ft = f(t);
    if ((ft < 0.0) == (fa < 0.0)) {
      a = t;
      fa = ft;
      if (side == -1) fb *= 0.5;
      side = -1;
    } else {
      b = t;
      fb = ft;
      if (side == 1) fa *= 0.5;
      side = 1;
    }
  }
  return 0.5 * (a + b);
}

// The highest value of f in [a, b], holding one maximum (golden-section search).
template <typename F>
double Highest(F&& f, double a, double b) {
  constexpr double kInvPhi = 0.6180339887498949;
  double x1 = b - kInvPhi * (b - a), x2 = a + kInvPhi * (b - a);
  double f1 = f(x1), f2 = f(x2);
  while (b - a > kToleranceMillis) {
    if (f1 < f2) {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + kInvPhi * (b - a);
      f2 = f(x2);
    } else {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - kInvPhi * (b - a);
      f1 = f(x1);
    }
  }
  return 0.5 * (a + b);
}

struct Samples {
  std::vector<double> t, value;
};

template <typename F>
Samples Sample(F&& f, double from, double to) {
  Samples s;
  const auto count = static_cast<std::size_t>(std::ceil((to - from) / kStepMillis)) + 1;
  s.t.reserve(count);
  s.value.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = std::min(to, from + static_cast<double>(i) * kStepMillis);
    s.t.push_back(t);
    s.value.push_back(f(t));
  }
  return s;
}

// The intervals where f >= 0 inside the samples' span, each end refined to a crossing;
// an interval open at either end of the span ends there.
template <typename F>
std::vector<std::pair<double, double>> PositiveRuns(F&& f, const Samples& s) {
  std::vector<std::pair<double, double>> runs;
  double begin = 0.0;
  bool inside = false;
  for (std::size_t i = 0; i < s.t.size(); ++i) {
    const bool now = s.value[i] >= 0.0;
    if (i == 0) {
      inside = now;
      begin = s.t[0];
      continue;
    }
    if (now == inside) continue;
    const double edge = Crossing(f, s.t[i - 1], s.value[i - 1], s.t[i], s.value[i]);
    if (now) {
      begin = edge;
    } else {
      runs.emplace_back(begin, edge);
    }
    inside = now;
  }
  if (inside) runs.emplace_back(begin, s.t.back());
  return runs;
}

Illumination IlluminationFromState(const TemeState& s, double t) { return IlluminationOf(s.r, SunPosition(DaysSinceJ2000(t))); }

}  // namespace

Illumination IlluminationAt(const SatelliteTrack& track, double utcMillis) {
  return IlluminationFromState(track.At(utcMillis), utcMillis);
}

std::vector<PredictedPass> PredictPasses(const SatelliteTrack& track, const StationFrame& station, double fromMillis, double toMillis) {
  std::vector<PredictedPass> passes;
  if (track.empty() || !(toMillis > fromMillis)) return passes;
  const auto above = [&](double t) { return Elevation(track, station, t) - station.minElevationDeg; };
  const Samples s = Sample(above, fromMillis - kMarginMillis, toMillis + kMarginMillis);
  const std::size_t n = s.t.size();
  for (std::size_t k = 1; k + 1 < n; ++k) {
    // A maximum between the neighbours of a sample no lower than either.
    if (!(s.value[k] >= s.value[k - 1] && s.value[k] > s.value[k + 1])) continue;
    const double peak = Highest(above, s.t[k - 1], s.t[k + 1]);
    const double peakValue = above(peak);
    if (peakValue < 0.0) continue;
    PredictedPass pass;
    pass.maxMillis = peak;
    pass.maxElevationDeg = peakValue + station.minElevationDeg;
    // Rising: the last sample before the peak that lies below, then the crossing after it.
    std::size_t i = k;
    while (i > 0 && !(s.t[i] < peak && s.value[i] < 0.0)) --i;
    if (s.t[i] < peak && s.value[i] < 0.0) {
      const double nextT = std::min(s.t[i + 1], peak);
      const double nextV = s.t[i + 1] < peak ? s.value[i + 1] : peakValue;
      pass.aosMillis = Crossing(above, s.t[i], s.value[i], nextT, nextV);
    } else {
      pass.aosMillis = s.t.front();
    }
    std::size_t j = k;
    while (j + 1 < n && !(s.t[j] > peak && s.value[j] < 0.0)) ++j;
    if (s.t[j] > peak && s.value[j] < 0.0) {
      const double prevT = std::max(s.t[j - 1], peak);
      const double prevV = s.t[j - 1] > peak ? s.value[j - 1] : peakValue;
      pass.losMillis = Crossing(above, prevT, prevV, s.t[j], s.value[j]);
    } else {
      pass.losMillis = s.t.back();
    }
    if (pass.losMillis < fromMillis || pass.aosMillis > toMillis) continue;
    // Two maxima inside one time above (a rare double-humped pass) make one pass: the higher.
    if (!passes.empty() && passes.back().losMillis >= pass.aosMillis) {
      if (pass.maxElevationDeg > passes.back().maxElevationDeg) {
        passes.back().maxMillis = pass.maxMillis;
        passes.back().maxElevationDeg = pass.maxElevationDeg;
        passes.back().illuminationAtMax = IlluminationAt(track, pass.maxMillis);
      }
      passes.back().losMillis = std::max(passes.back().losMillis, pass.losMillis);
      continue;
    }
    pass.illuminationAtMax = IlluminationAt(track, peak);
    passes.push_back(pass);
  }
  return passes;
}

std::vector<ShadowInterval> ShadowIntervals(const SatelliteTrack& track, double fromMillis, double toMillis) {
  std::vector<ShadowInterval> out;
  if (track.empty() || !(toMillis > fromMillis)) return out;
  // Negative margins mean in shadow; the runs are taken of their negation.
  const auto penumbra = [&](double t) { return -SunlitMargin(track.At(t).r, SunPosition(DaysSinceJ2000(t))); };
  const auto umbra = [&](double t) { return -UmbraMargin(track.At(t).r, SunPosition(DaysSinceJ2000(t))); };
  const Samples sp = Sample(penumbra, fromMillis, toMillis);
  const Samples su = Sample(umbra, fromMillis, toMillis);
  const auto shadows = PositiveRuns(penumbra, sp);
  const auto umbras = PositiveRuns(umbra, su);
  std::size_t u = 0;
  for (const auto& [begin, end] : shadows) {
    ShadowInterval interval;
    interval.beginMillis = begin;
    interval.endMillis = end;
    while (u < umbras.size() && umbras[u].second < begin) ++u;
    if (u < umbras.size() && umbras[u].first <= end) {
      interval.hasUmbra = true;
      interval.umbraBeginMillis = umbras[u].first;
      interval.umbraEndMillis = umbras[u].second;
    }
    out.push_back(interval);
  }
  return out;
}

}  // namespace bt::orbit
