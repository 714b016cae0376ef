/*
 * Picks, for each time, the set with the nearest epoch by binary search over the midpoints between
 * sorted epochs, and propagates from that set.
 */
#include "core/orbit/track.h"

#include <algorithm>

namespace bt::orbit {

SatelliteTrack::SatelliteTrack(std::vector<TrackSet> sets) : sets_(std::move(sets)) {
  std::stable_sort(sets_.begin(), sets_.end(), [](const TrackSet& a, const TrackSet& b) { return a.epochMillis < b.epochMillis; });
  for (std::size_t i = 1; i < sets_.size(); ++i) {
    switchMillis_.push_back(0.5 * (sets_[i - 1].epochMillis + sets_[i].epochMillis));
  }
}

const TrackSet& SatelliteTrack::NearestSet(double utcMillis) const {
  // A time exactly midway takes the later set.
  const auto after = std::upper_bound(switchMillis_.begin(), switchMillis_.end(), utcMillis);
  return sets_[static_cast<std::size_t>(after - switchMillis_.begin())];
}

TemeState SatelliteTrack::At(double utcMillis) const {
  const TrackSet& set = NearestSet(utcMillis);
  return set.propagate((utcMillis - set.epochMillis) / 60000.0);
}

}  // namespace bt::orbit
