// One satellite's element sets as a function of time: each time is propagated from the set
// whose epoch is nearest to it. The propagator itself stays behind one adapter
// (TrackFromSets), so the geometry and the searches see only TEME states.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/orbit/geometry.h"

namespace bt::orbit {

struct TemeState {
  Vec3 r{};        // km
  Vec3 v{};        // km/s
  int error = 0;   // 0, or the propagator's reason the model failed
};

struct TrackSet {
  double epochMillis = 0.0;  // UTC, with the fraction of the epoch
  std::function<TemeState(double minutesFromEpoch)> propagate;
};

class SatelliteTrack {
 public:
  SatelliteTrack() = default;
  explicit SatelliteTrack(std::vector<TrackSet> sets);

  bool empty() const { return sets_.empty(); }
  // The set whose epoch is nearest to the time (the later one on a tie).
  const TrackSet& NearestSet(double utcMillis) const;
  TemeState At(double utcMillis) const;

 private:
  std::vector<TrackSet> sets_;            // by epoch
  std::vector<double> switchMillis_;      // midpoints between consecutive epochs
};

}  // namespace bt::orbit
