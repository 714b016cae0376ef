/*
 * Writes one CSV row per limit event after a fixed header, appending the fields in header order; a
 * missing time or limit leaves an empty field between its commas.
 */
#include "export/events_csv.h"

#include "core/date_time.h"
#include "core/passes.h"
#include "export/writers.h"

namespace bt {

std::string EventsCsv(std::span<const LimitEvent> events) {
  std::string out = "record,time_utc,satellite,channel,value,limit,state\r\n";
  for (const LimitEvent& event : events) {
    out += std::to_string(event.record);
    out += ',';
    if (event.utcSeconds) out += IsoUtcText(*event.utcSeconds);
    out += ',';
    AppendCsvField(out, event.satellite);
    out += ',';
    out += LimitEventChannelName(event);
    out += ',';
    out += LimitEventValueText(event);
    out += ',';
    if (event.limit) out += ShortestNumberText(*event.limit);
    out += ',';
    out += LimitLevelName(event.state);
    out += "\r\n";
  }
  return out;
}

}  // namespace bt
