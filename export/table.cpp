/*
 * Writes the time table as CSV. TimeTablePieces writes the head line on its first call, then up to
 * 500 records per call, numbered from 1 as the store indexes them. TimeTable drives those pieces
 * into one string. AppendRecordLine builds each line: fixed fields, every value, the channels
 * beyond limits, the worst level, then seven orbit cells. RedFindings reuses the same limit
 * checks, keeping red verdicts only.
 */
#include "export/table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/date_time.h"
#include "export/writers.h"

namespace bt {
namespace {

// Within, and any value the switch does not list, fall through to "within".
std::string_view LevelText(LimitLevel level) {
  switch (level) {
    case LimitLevel::Red:
      return "red";
    case LimitLevel::Yellow:
      return "yellow";
    case LimitLevel::Within:
      break;
  }
  return "within";
}

void AppendHeadLine(std::string& out) {
  // These twelve columns must stay in the order AppendRecordLine writes them.
  out += "Record,Reception Time,Satellite,Callsign,On-board Time,Mode,R1,R2,R3,R4,R5,R6";
  for (const ChannelInfo& channel : ChannelTable) {
    out += ',';
    out += channel.name;
    if (!channel.unit.empty()) {
      out += " (";
      out += channel.unit;
      out += ')';
    }
  }
  // The last seven names match the seven cells AppendOrbitCells writes, filled or empty.
  out += ",Beyond Limits,Level,Elevation (deg),Azimuth (deg),Range (km),Illumination,Latitude (deg),Longitude (deg),Altitude (km)\r\n";
}

void AppendFixed(std::string& out, double value, int decimals) {
  char text[32];
  // snprintf gives the written length; nothing is appended when it reports an error. Example: 45.0
  // with 2 decimals gives "45.00".
  const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  if (length > 0) out.append(text, static_cast<std::size_t>(length));
}

void AppendRecordLine(std::string& out, int number, const TelemetryRecord& record, const Limits& limits,
                      const orbit::OrbitSky* sky) {
  // Values[0] carries the flag byte, from which mode and rail states are read.
  const auto flags = static_cast<std::uint8_t>(record.Values[0]);
  out += std::to_string(number);
  out += ',';
  out += ReceptionIso(record);
  out += ',';
  out += SatelliteName(record.Callsign);
  out += ',';
  AppendCsvField(out, record.Callsign);
  out += ',';
  AppendCsvField(out, record.ObcTime);
  out += ',';
  out += ModeText(flags);
  // Each rail state becomes 1 or 0, in the columns headed R1..R6.
  for (const bool on : RailStates(flags)) out += on ? ",1" : ",0";
  // Every value is written, including Values[0].
  for (const double value : record.Values) {
    out += ',';
    AppendShortestNumber(out, value);
  }
  out += ',';
  // first keeps ';' between names only; the field stays empty when no channel is beyond.
  bool first = true;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (!limits.Check(channel, record.Values[static_cast<std::size_t>(channel)]).Beyond()) continue;
    if (!first) out += ';';
    out += ChannelTable[static_cast<std::size_t>(channel)].name;
    first = false;
  }
  out += ',';
  out += LevelText(limits.Worst(record));
  std::optional<orbit::OrbitContext> context;
  if (sky != nullptr) {
    const orbit::SatelliteOrbit* satellite = sky->ForCallsign(record.Callsign);
    const std::optional<std::int64_t> seconds = ReceptionSeconds(record.RxTime.view());
    // Seconds are turned into milliseconds. Without sky, elements for the callsign or a readable
    // time, context stays empty.
    if (satellite != nullptr && seconds) context = orbit::ContextAt(*satellite, sky->frame, static_cast<double>(*seconds) * 1000.0);
  }
  AppendOrbitCells(out, context);
  out += "\r\n";
}

}  // namespace

void AppendOrbitCells(std::string& out, const std::optional<orbit::OrbitContext>& context) {
  if (!context) {
    // Seven empty cells keep later columns aligned with the head line.
    out += ",,,,,,,";
    return;
  }
  out += ',';
  // Angles get 2 decimals, distances 1, and latitude and longitude 4.
  AppendFixed(out, context->look.elevationDeg, 2);
  out += ',';
  AppendFixed(out, context->look.azimuthDeg, 2);
  out += ',';
  AppendFixed(out, context->look.rangeKm, 1);
  out += ',';
  out += orbit::IlluminationName(context->illumination);
  out += ',';
  AppendFixed(out, context->subSatellite.latitudeDeg, 4);
  out += ',';
  AppendFixed(out, context->subSatellite.longitudeDeg, 4);
  out += ',';
  AppendFixed(out, context->subSatellite.altitudeKm, 1);
}

std::string ReceptionIso(const TelemetryRecord& record) {
  const std::optional<std::int64_t> seconds = ReceptionSeconds(record.RxTime.view());
  // An unreadable reception time yields an empty cell, not an error.
  return seconds ? IsoUtcText(*seconds) : std::string();
}

std::string TimeTable(const RecordStore& store, const Limits& limits, const orbit::OrbitSky* sky) {
  std::string out;
  // About 160 bytes per record plus 320 for the head; only a capacity hint.
  out.reserve(static_cast<std::size_t>(store.Count()) * 160 + 320);
  TimeTablePieces pieces(store, limits, sky);
  while (pieces(out)) {
  }
  return out;
}

// With 1200 records, calls give the head line, then records 1–500, 501–1000, and 1001–1200, and
// the last returns false. With none, the head line alone returns false.
bool TimeTablePieces::operator()(std::string& out) {
  constexpr int kRecordsPerPiece = 500;
  if (next_ == 0) {
    AppendHeadLine(out);
    next_ = 1;
    return store_.Count() > 0;
  }
  // min keeps the last piece from reaching past Count().
  const int last = std::min(store_.Count(), next_ + kRecordsPerPiece - 1);
  for (int r = next_; r <= last; ++r) AppendRecordLine(out, r, store_[r], limits_, sky_);
  next_ = last + 1;
  return next_ <= store_.Count();
}

std::vector<std::string> RedFindings(const TelemetryRecord& record, const Limits& limits) {
  std::vector<std::string> findings;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const double value = record.Values[static_cast<std::size_t>(channel)];
    const LimitVerdict verdict = limits.Check(channel, value);
    // Yellow verdicts are not findings.
    if (verdict.level != LimitLevel::Red) continue;
    findings.push_back(std::string(ChannelTable[static_cast<std::size_t>(channel)].name) + " " +
                       ShortestNumberText(value) + " " + DescribeVerdict(verdict));
  }
  // The mode is judged by its own level, after the channels.
  if (RecordModeLevel(record) == LimitLevel::Red) {
    findings.push_back("mode " + std::string(ModeText(static_cast<std::uint8_t>(record.Values[0]))));
  }
  return findings;
}

}  // namespace bt
