// COPY's binary form for the archive's rows: big-endian integers, each field its length
// then its bytes, times as the server's microseconds since 2000.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/beacon.h"
#include "core/record_store.h"
#include "core/telemetry.h"

namespace bt::archive_copy {

// Signature, flags, header extension length.
inline constexpr std::string_view kHeader{"PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19};
// Milliseconds from 1970 to 2000, where the server's timestamps count from.
inline constexpr std::int64_t kServerEpochMs = 946684800000;

inline std::int64_t ServerMicros(std::int64_t utcMillis) { return (utcMillis - kServerEpochMs) * 1000; }
// Back to milliseconds since 1970, rounding down.
std::int64_t UtcMillis(std::int64_t serverMicros);

void AppendBig(std::string& out, std::uint64_t value, int bytes);
void AppendField(std::string& out, std::string_view bytes);
std::int64_t BigEndian(const char* bytes);

inline std::string_view PayloadText(const Beacon& beacon) {
  return {reinterpret_cast<const char*>(beacon.payload.data()), beacon.payload.size()};
}

// The source's one-byte code in receptions ('k', 't', 'd', 'l'); 0 for Archive.
char SourceCode(BeaconSource source);

// A beacons row: the beacon at its reception's time, with its decoded values.
void AppendBeaconRow(std::string& out, std::int64_t id, const Beacon& beacon, TelemetryRecord& scratch);
// A receptions row (or staged_receptions, the same columns).
void AppendReceptionRow(std::string& out, std::int64_t beaconId, std::int32_t stationId, const Beacon& beacon);

}  // namespace bt::archive_copy
