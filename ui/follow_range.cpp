/*
 * Filters followed records in place to the chosen satellites, then counts how many of those left
 * were received outside the half-open range [from, to).
 */
#include "ui/follow_range.h"

#include <algorithm>

#include "core/date_time.h"

namespace bt {

int KeepToRange(std::vector<TelemetryRecord>& records, const FollowRange& range) {
  // erase_if keeps the order of the records it leaves.
  std::erase_if(records, [&range](const TelemetryRecord& record) {
    const std::string_view name = SatelliteName(record.Callsign);
    return std::find(range.satellites.begin(), range.satellites.end(), name) == range.satellites.end();
  });
  int outside = 0;
  for (const TelemetryRecord& record : records) {
    const std::optional<std::int64_t> time = ReceptionSeconds(record.RxTime.view());
    if (!time || *time < range.from || *time >= range.to) ++outside;
  }
  return outside;
}

}  // namespace bt
