// Following the archive after a range was opened from it: only the satellites chosen
// are followed, and the beacons received outside the range are counted, so the window
// can say how many such it added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/telemetry.h"

namespace bt {

struct FollowRange {
  std::vector<std::string> satellites;  // by SatelliteName
  std::int64_t from = 0;                // seconds since 1970 UTC, from included
  std::int64_t to = 0;                  // to excluded
};

// Drops the records of other satellites from records; returns how many of those kept
// were received outside the range (an unreadable reception time counts as outside).
int KeepToRange(std::vector<TelemetryRecord>& records, const FollowRange& range);

}  // namespace bt
