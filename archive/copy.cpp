/*
 * Encodes the archive's beacon and reception rows in the server's binary COPY form: each row is a
 * 2-byte field count, then each field as a 4-byte length and its bytes. AppendBig and AppendField
 * do all the writing, and BigEndian reads 8-byte integers back from results.
 */
#include "archive/copy.h"

#include <bit>
#include <charconv>

namespace bt::archive_copy {

namespace {
// Written as the element type in the channel_values array header.
constexpr std::uint32_t kFloat8Oid = 701;
}

std::int64_t UtcMillis(std::int64_t serverMicros) {
  // Division truncates toward zero, so negatives step down one: -1500 µs gives -1 - 1 = -2 ms, the
  // floor of -1.5.
  const std::int64_t ms = serverMicros / 1000 - (serverMicros % 1000 < 0 ? 1 : 0);
  return ms + kServerEpochMs;
}

void AppendBig(std::string& out, std::uint64_t value, int bytes) {
  // Only the low `bytes` bytes are written, most significant first: value 0x0102 with bytes 2
  // gives 0x01, 0x02.
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendField(std::string& out, std::string_view bytes) {
  AppendBig(out, bytes.size(), 4);
  out += bytes;
}

std::int64_t BigEndian(const char* bytes) {
  std::uint64_t value = 0;
  // Reads exactly eight bytes; the caller checks the field's length first.
  for (int i = 0; i < 8; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  return static_cast<std::int64_t>(value);
}

char SourceCode(BeaconSource source) {
  switch (source) {
    case BeaconSource::KissLog: return 'k';
    case BeaconSource::TextLog: return 't';
    case BeaconSource::Download: return 'd';
    case BeaconSource::Live: return 'l';
    // 0 marks a source that Store refuses to write.
    case BeaconSource::Archive: return 0;
  }
  return 0;
}

namespace {
void AppendTime(std::string& out, std::int64_t utcMillis) {
  AppendBig(out, 8, 4);
  AppendBig(out, static_cast<std::uint64_t>(ServerMicros(utcMillis)), 8);
}
}  // namespace

// Needs reception.utcMillis set; record is scratch that DecodePayload overwrites for every row.
void AppendBeaconRow(std::string& out, std::int64_t id, const Beacon& beacon, TelemetryRecord& record) {
  AppendBig(out, 7, 2);
  AppendBig(out, 8, 4);
  AppendBig(out, static_cast<std::uint64_t>(id), 8);
  AppendField(out, PayloadText(beacon));
  AppendTime(out, *beacon.reception.utcMillis);
  DecodePayload(BeaconPayload(beacon.payload), SharedText(), record);
  const std::string_view satellite = SatelliteName(record.Callsign);
  AppendField(out, satellite.empty() ? std::string_view(record.Callsign) : satellite);
  AppendField(out, record.Callsign);
  std::int64_t obc = 0;
  const char* obcEnd = record.ObcTime.data() + record.ObcTime.size();
  // The OBC time is written only when its whole text parses as an integer.
  if (const auto [end, ec] = std::from_chars(record.ObcTime.data(), obcEnd, obc); ec == std::errc() && end == obcEnd) {
    AppendBig(out, 8, 4);
    AppendBig(out, static_cast<std::uint64_t>(obc), 8);
  } else {
    AppendBig(out, 0xffffffffu, 4);  // NULL, refused by the column: the batch fails whole
  }
  // A one-dimensional float8 array: dimensions, no nulls, element type, length, lower bound.
  const std::size_t n = record.Values.size();
  // Five 4-byte header words, then 12 bytes for each element's length and value: n = 3 gives 56.
  AppendBig(out, 20 + 12 * n, 4);
  AppendBig(out, 1, 4);
  AppendBig(out, 0, 4);
  AppendBig(out, kFloat8Oid, 4);
  AppendBig(out, n, 4);
  AppendBig(out, 1, 4);
  for (const double value : record.Values) {
    AppendBig(out, 8, 4);
    AppendBig(out, std::bit_cast<std::uint64_t>(value), 8);
  }
}

void AppendReceptionRow(std::string& out, std::int64_t beaconId, std::int32_t stationId, const Beacon& beacon) {
  AppendBig(out, 4, 2);
  AppendBig(out, 8, 4);
  AppendBig(out, static_cast<std::uint64_t>(beaconId), 8);
  AppendBig(out, 4, 4);
  AppendBig(out, static_cast<std::uint32_t>(stationId), 4);
  AppendTime(out, *beacon.reception.utcMillis);
  AppendBig(out, 1, 4);
  out += SourceCode(beacon.reception.source);
}

}  // namespace bt::archive_copy
