// Opening a time range of the archive: its earliest beacons, handed on as beacons.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/copy.h"
#include "core/date_time.h"

namespace bt {

// The station of a beacon's first reception is kept with the beacon, so a range is read
// from the beacons alone; the stations' names come from a small table, held by the
// connection once met.
const char* const kArchiveRangeQuery =
    "SELECT b.first_received_at, b.payload, b.first_station_id FROM beacons b"
    " WHERE b.first_received_at >= 'epoch'::timestamptz + $1::bigint * interval '1 millisecond'"
    "   AND b.first_received_at < 'epoch'::timestamptz + $2::bigint * interval '1 millisecond'"
    "   AND ($3::text[] IS NULL OR b.satellite = ANY ($3::text[]))"
    " ORDER BY b.first_received_at, b.id LIMIT $4::integer";

// The names of stations not met yet on this connection.
std::string Archive::StationNames(std::span<const std::int32_t> ids) {
  std::string list = "{";
  for (const std::int32_t id : ids) {
    if (stationNames_.contains(id)) continue;
    if (list.size() > 1) list += ',';
    list += std::to_string(id);
  }
  if (list.size() == 1) return {};
  list += '}';
  const char* values[] = {list.c_str()};
  const archive_internal::Result result(PQexecParams(
      connection_, "SELECT id, name FROM stations WHERE id = ANY ($1::integer[])", 1, nullptr, values, nullptr, nullptr, 0));
  if (result.Status() != PGRES_TUPLES_OK) return Failure("cannot read the archive", PQresultErrorMessage(result.result));
  for (int row = 0; row < PQntuples(result.result); ++row) {
    stationNames_[static_cast<std::int32_t>(std::atol(PQgetvalue(result.result, row, 0)))] =
        SharedText(std::string_view(PQgetvalue(result.result, row, 1)));
  }
  return {};
}

// Hands on the beacons of a binary result whose rows are (time, payload, station id), in
// order; a row whose payload is not a beacon's is passed over. The time's text is written
// here, at the edge, for the views that show it.
std::string Archive::LoadRows(const char* sql, int nParams, const char* const* values, BeaconSink& sink) {
  const archive_internal::Result result(PQexecParams(connection_, sql, nParams, nullptr, values, nullptr, nullptr, 1));
  if (result.Status() != PGRES_TUPLES_OK) return Failure("cannot read the archive", PQresultErrorMessage(result.result));
  const int rows = PQntuples(result.result);
  const auto stationOf = [&](int row) -> std::int32_t {
    if (PQgetisnull(result.result, row, 2) || PQgetlength(result.result, row, 2) != 4) return 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result.result, row, 2));
    return static_cast<std::int32_t>(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                     std::uint32_t{bytes[2]} << 8 | bytes[3]);
  };
  std::vector<std::int32_t> ids;
  for (int row = 0; row < rows; ++row) {
    const std::int32_t id = stationOf(row);
    if (id != 0 && !stationNames_.contains(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (std::string error = StationNames(ids); !error.empty()) return error;
  SharedTextPool texts;
  SharedText lastTime;
  Beacon beacon;
  beacon.reception.source = BeaconSource::Archive;
  for (int row = 0; row < rows; ++row) {
    if (PQgetlength(result.result, row, 0) != 8 || PQgetlength(result.result, row, 1) != kBeaconPayloadSize) continue;
    std::memcpy(beacon.payload.data(), PQgetvalue(result.result, row, 1), kBeaconPayloadSize);
    const std::int64_t ms = archive_copy::UtcMillis(archive_copy::BigEndian(PQgetvalue(result.result, row, 0)));
    const std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    char text[kDateTimeChars];
    const std::string_view time = WriteDateTime(seconds, text) ? std::string_view(text, sizeof text) : std::string_view();
    if (lastTime.view() != time) lastTime = texts.Make(time);
    beacon.reception.utcMillis = ms;
    beacon.reception.text = lastTime;
    const auto station = stationNames_.find(stationOf(row));
    beacon.reception.station = station != stationNames_.end() ? station->second : SharedText();
    sink.OnBeacon(beacon);
  }
  return {};
}

std::string Archive::LoadRange(std::int64_t fromMs, std::int64_t toMs, std::span<const std::string> satellites,
                               BeaconSink& sink, int limit) {
  const std::string from = std::to_string(fromMs), to = std::to_string(toMs), count = std::to_string(limit);
  // The satellites as an array literal's elements, each quoted, so any name is a value.
  std::string names = "{";
  for (std::size_t i = 0; i < satellites.size(); ++i) {
    if (i > 0) names += ',';
    names += '"';
    for (const char c : satellites[i]) {
      if (c == '"' || c == '\\') names += '\\';
      names += c;
    }
    names += '"';
  }
  names += '}';
  const char* values[] = {from.c_str(), to.c_str(), satellites.empty() ? nullptr : names.c_str(), count.c_str()};
  return LoadRows(kArchiveRangeQuery, 4, values, sink);
}

}  // namespace bt
