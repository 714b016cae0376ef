// Opening a time range of the archive: its earliest beacons, handed on as beacons.
#include <libpq-fe.h>

#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/copy.h"
#include "core/date_time.h"

namespace bt {

// The station of a beacon's first reception comes from the receptions of that beacon
// alone (their key begins with its id), for the few rows the limit keeps.
const char* const kArchiveRangeQuery =
    "SELECT b.first_received_at, b.payload,"
    "  (SELECT s.name FROM receptions r JOIN stations s ON s.id = r.station_id"
    "   WHERE r.beacon_id = b.id ORDER BY r.received_at, s.name LIMIT 1)"
    " FROM beacons b"
    " WHERE b.first_received_at >= 'epoch'::timestamptz + $1::bigint * interval '1 millisecond'"
    "   AND b.first_received_at < 'epoch'::timestamptz + $2::bigint * interval '1 millisecond'"
    "   AND ($3::text[] IS NULL OR b.satellite = ANY ($3::text[]))"
    " ORDER BY b.first_received_at, b.id LIMIT $4::integer";

// Hands on the beacons of a binary result whose rows are (time, payload, station), in
// order; a row whose payload is not a beacon's is passed over. The time's text is written
// here, at the edge, for the views that show it.
std::string Archive::LoadRows(const char* sql, int nParams, const char* const* values, BeaconSink& sink) {
  const archive_internal::Result result(PQexecParams(connection_, sql, nParams, nullptr, values, nullptr, nullptr, 1));
  if (result.Status() != PGRES_TUPLES_OK) return Failure("cannot read the archive", PQresultErrorMessage(result.result));
  SharedTextPool texts;
  SharedText lastTime, lastStation;
  Beacon beacon;
  beacon.reception.source = BeaconSource::Archive;
  for (int row = 0; row < PQntuples(result.result); ++row) {
    if (PQgetlength(result.result, row, 0) != 8 || PQgetlength(result.result, row, 1) != kBeaconPayloadSize) continue;
    std::memcpy(beacon.payload.data(), PQgetvalue(result.result, row, 1), kBeaconPayloadSize);
    const std::int64_t ms = archive_copy::UtcMillis(archive_copy::BigEndian(PQgetvalue(result.result, row, 0)));
    const std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    char text[kDateTimeChars];
    const std::string_view time = WriteDateTime(seconds, text) ? std::string_view(text, sizeof text) : std::string_view();
    if (lastTime.view() != time) lastTime = texts.Make(time);
    beacon.reception.utcMillis = ms;
    beacon.reception.text = lastTime;
    const std::string_view station = PQgetisnull(result.result, row, 2)
                                         ? std::string_view()
                                         : std::string_view(PQgetvalue(result.result, row, 2),
                                                            static_cast<std::size_t>(PQgetlength(result.result, row, 2)));
    if (lastStation.view() != station) lastStation = texts.Make(station);
    beacon.reception.station = lastStation;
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
