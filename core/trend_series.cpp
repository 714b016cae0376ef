/*
 * Turns telemetry records into per-satellite time series. BuildTracks groups the records that have
 * a readable reception time by callsign, puts each group in time order, then asks SegmentStarts
 * where its series breaks. SegmentStarts asks UsualStep for the median spacing and cuts wherever a
 * step exceeds twice that. Record numbers and times stay paired by index throughout.
 */
#include "core/trend_series.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "core/date_time.h"

namespace bt {

// Zero steps from repeated times are dropped before the median is taken. Example: times 0, 10, 20,
// 30, 100 give steps 10, 10, 10, 70; after nth_element, index 2 of the four holds 10.
double UsualStep(std::span<const double> sortedSeconds) {
  std::vector<double> steps;
  steps.reserve(sortedSeconds.size());
  for (std::size_t i = 1; i < sortedSeconds.size(); ++i) {
    const double step = sortedSeconds[i] - sortedSeconds[i - 1];
    if (step > 0.0) steps.push_back(step);
  }
  if (steps.empty()) return 0.0;
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  // An even count takes the upper middle: a gap needs to pass twice a step that occurs.
  return *middle;
}

std::vector<std::size_t> SegmentStarts(std::span<const double> sortedSeconds) {
  std::vector<std::size_t> starts;
  if (sortedSeconds.empty()) return starts;
  starts.push_back(0);
  const double usual = UsualStep(sortedSeconds);
  if (usual <= 0.0) return starts;
  for (std::size_t i = 1; i < sortedSeconds.size(); ++i) {
    // With the example's usual step of 10, only the step of 70 exceeds 20, so the starts are {0,
    // 4}.
    if (sortedSeconds[i] - sortedSeconds[i - 1] > 2.0 * usual) starts.push_back(i);
  }
  return starts;
}

std::vector<SatelliteTrack> BuildTracks(std::span<const TelemetryRecord> records) {
  std::vector<SatelliteTrack> tracks;
  std::unordered_map<std::string, std::size_t> byCallsign;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TelemetryRecord& record = records[i];
    const std::optional<std::int64_t> seconds = ReceptionSeconds(record.RxTime.view());
    if (!seconds) continue;
    // The map holds each callsign's index in tracks, so the first record of a callsign fixes where
    // its track sits.
    auto [found, added] = byCallsign.try_emplace(record.Callsign, tracks.size());
    if (added) tracks.push_back(SatelliteTrack{record.Callsign, {}, {}, {}});
    SatelliteTrack& track = tracks[found->second];
    // The number counts every record of the span, skipped ones included, so it is always the
    // record's position plus one.
    track.records.push_back(static_cast<int>(i + 1));
    track.seconds.push_back(static_cast<double>(*seconds));
  }
  for (SatelliteTrack& track : tracks) {
    // Logs are nearly always in time order already; only then is the sort skipped.
    if (!std::is_sorted(track.seconds.begin(), track.seconds.end())) {
      std::vector<std::size_t> order(track.seconds.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      // The index permutation is sorted and then applied to both vectors, so numbers and times
      // move together.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return track.seconds[a] < track.seconds[b]; });
      std::vector<int> records2;
      std::vector<double> seconds2;
      records2.reserve(order.size());
      seconds2.reserve(order.size());
      for (std::size_t k : order) {
        records2.push_back(track.records[k]);
        seconds2.push_back(track.seconds[k]);
      }
      track.records = std::move(records2);
      track.seconds = std::move(seconds2);
    }
    track.segmentStarts = SegmentStarts(track.seconds);
  }
  return tracks;
}

}  // namespace bt
