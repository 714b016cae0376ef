// The records of a log as time series for the trends window: each satellite's records
// with a readable reception time, in time order, cut into passes where reception paused.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/telemetry.h"

namespace bt {

// One satellite's records. A segment is a run of records without a gap; a gap is a step
// longer than twice the usual step, so the line of a pass never reaches into the next.
struct SatelliteTrack {
  std::string callsign;
  std::vector<int> records;                // record numbers (from 1), in time order
  std::vector<double> seconds;             // their reception times, UTC seconds since 1970
  std::vector<std::size_t> segmentStarts;  // index of each segment's first record; 0 first
};

// The usual step of a series sorted by time: the median of its steps longer than zero.
// Zero when it has none (fewer than two distinct times).
double UsualStep(std::span<const double> sortedSeconds);

// Where the segments of a series sorted by time begin: at 0, and after each step longer
// than twice UsualStep. A series of one point is one segment; an empty one has none.
std::vector<std::size_t> SegmentStarts(std::span<const double> sortedSeconds);

// The tracks of records (record i of the span is record number i + 1), one per callsign in
// the order the callsigns first occur. Records without a readable reception time are left
// out; records of one time keep their order.
std::vector<SatelliteTrack> BuildTracks(std::span<const TelemetryRecord> records);

}  // namespace bt
