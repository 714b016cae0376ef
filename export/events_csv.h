// The limit events as a CSV table (RFC 4180): a header line, one line an event, CR LF line
// ends, '.' as the decimal separator whatever the locale.
#pragma once

#include <span>
#include <string>

#include "core/limit_events.h"

namespace bt {

// record,time_utc,satellite,channel,value,limit,state: the record's number, its reception
// time in ISO 8601 UTC with "Z" (empty when unreadable), the satellite, the channel's name
// or "mode", the value (the mode's name for the mode), the limit crossed (empty for the
// mode) and the new state: "yellow", "red" or "within". Texts keep their bytes as received.
std::string EventsCsv(std::span<const LimitEvent> events);

}  // namespace bt
