// The passes as a CSV table (RFC 4180): a header line, one line a pass, CR LF line ends,
// '.' as the decimal separator whatever the locale, numbers in full precision.
#pragma once

#include <span>
#include <string>

#include "core/passes.h"

namespace bt {

// The header's names: satellite,first_utc,last_utc,duration_s,beacons,missed_estimate,
// worst_limit,modes, then <channel>_min,<channel>_max,<channel>_mean for each channel, its
// name in ChannelTable lower case with '_' for blanks. Times are ISO 8601 UTC with "Z"; a
// missed count that cannot be told is an empty field. Texts keep their bytes as received.
std::string PassCsv(std::span<const PassSummary> passes);

}  // namespace bt
