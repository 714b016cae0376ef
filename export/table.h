// The table with times: every record as RFC 4180 CSV with its reception time in ISO 8601,
// its full-precision values and what is beyond the operator's limits; and the red findings
// a check of the records reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/limits.h"
#include "core/orbit/context.h"
#include "core/record_store.h"
#include "core/telemetry.h"

namespace bt {

// "2019-05-12T10:20:30Z" from the record's reception time; empty when that cannot be read
// as a calendar time.
std::string ReceptionIso(const TelemetryRecord& record);

// A head line, then one line per record, comma-separated, each line ended by CR LF:
// record number, reception time (ReceptionIso), satellite, callsign, on-board time, mode,
// R1..R6 as 1 or 0, the nine values in engineering units (the shortest text that reads
// back as the same number, '.' as decimal separator), the channels beyond a yellow or red
// limit (names joined by ';', in ChannelTable's order) and the record's level, the worst
// of its channels and its mode: "red", "yellow" or "within". A field holding a comma, a
// quote or a line end is quoted, its quotes doubled. Texts keep the log's bytes. Then the
// record's orbit context from sky (OrbitColumns): elevation, azimuth, range (km),
// illumination, sub-satellite latitude, longitude and altitude (km); empty cells without
// sky, elements for the satellite or a readable reception time.
std::string TimeTable(const RecordStore& store, const Limits& limits, const orbit::OrbitSky* sky = nullptr);
// The orbit cells of a record, each preceded by its comma.
void AppendOrbitCells(std::string& out, const std::optional<orbit::OrbitContext>& context);

// The same table in pieces, as CsvPieces gives the CSV table.
class TimeTablePieces {
 public:
  TimeTablePieces(const RecordStore& store, const Limits& limits, const orbit::OrbitSky* sky = nullptr)
      : store_(store), limits_(limits), sky_(sky) {}
  bool operator()(std::string& out);

 private:
  const RecordStore& store_;
  const Limits& limits_;
  const orbit::OrbitSky* sky_;
  int next_ = 0;  // 0: the head line; then the first record not yet written
};

// What puts a record beyond its red limits, in ChannelTable's order: "Battery Voltage 6.21
// below the red limit 6.5" for each channel, then "mode CRITICAL" when its mode is red.
// Empty when nothing does.
std::vector<std::string> RedFindings(const TelemetryRecord& record, const Limits& limits);

}  // namespace bt
