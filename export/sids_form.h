// Forwarding frames to telemetry servers: the form each received frame is posted as.
//
// The protocol: one HTTP POST a frame and server, application/x-www-form-urlencoded, with
// the fields noradID (the satellite's NORAD number), source (the station's callsign),
// timestamp (the frame's reception time, UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"), frame (its
// bytes after the KISS type byte in upper-case hex), locator ("longLat"), longitude and
// latitude (absolute degrees followed by E/W and N/S) and version (this program's).
// A 2xx answer means the server has it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "core/settings.h"
#include "core/telemetry.h"
#include "input/kiss_framer.h"

namespace bt {

// The station the frames are posted as.
struct SidsStation {
  std::string callsign;
  double latitude = 0.0;   // degrees, north positive
  double longitude = 0.0;  // degrees, east positive
  std::optional<int> noradValmora5;
  std::optional<int> noradTeskrn4;
};

// The station conf.ini describes, and the keys it lacks for sending ("STATION_CALLSIGN,
// NORAD_TESKRN4"), empty when none. Without a callsign or a position nothing can be sent
// (no station); without a satellite's number only that satellite's frames are kept back.
struct SidsStationSetup {
  std::optional<SidsStation> station;
  std::string missing;
};
SidsStationSetup SidsStationFromSettings(const Settings& settings);

// One received beacon: its 23 bytes and its reception time in milliseconds since 1970 (UTC).
struct SidsFrame {
  std::array<std::uint8_t, kBeaconPayloadSize> bytes{};
  std::int64_t receptionMs = 0;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The form of a frame, its fields in the order above; none when the beacon's satellite is
// not one of ours or has no number.
std::optional<FormFields> SidsFormFields(const SidsFrame& frame, const SidsStation& station);

// application/x-www-form-urlencoded: name=value pairs joined by '&'; letters, digits and
// "-._*" stay, a space becomes '+', every other byte %XX (upper-case hex).
std::string FormEncode(const FormFields& fields);

// "YYYY-MM-DDTHH:MM:SS.mmmZ"; milliseconds always written.
std::string SidsTimestamp(std::int64_t msSinceEpoch);
// Absolute degrees in the shortest decimal form that reads back the same, then the
// hemisphere's letter: "12.345E", "47.5N", "0N".
std::string SidsDegrees(double degrees, char positive, char negative);

// The reception times of a live KISS stream's beacons, by the rule the records follow
// (input/live_session.h): the time a beacon's own bytes carry; else that of a time frame
// received after the previous beacon of the connection; else its arrival. Here a 0x09
// stamp keeps its milliseconds, and a carried text that is no calendar time gives way to
// the arrival time, since a server needs a time.
class SidsLiveFrames {
 public:
  void ConnectionStarted() { pending_.reset(); }
  // A frame as the framer hands it on, arrived at arrivalMs: a beacon comes back with its
  // reception time, any other frame gives nothing.
  std::optional<SidsFrame> OnFrame(const KissFrame& frame, std::int64_t arrivalMs);

 private:
  // The time of a time frame since the last beacon; a null inside when it was no
  // calendar time.
  std::optional<std::optional<std::int64_t>> pending_;
};

// The records of a log (or of a live session) as frames to post: each record's bytes at
// its own reception time.
struct SidsRecordFrames {
  std::vector<SidsFrame> frames;
  std::int64_t untimed = 0;  // records without a readable reception time
};
SidsRecordFrames SidsFramesOfRecords(std::span<const TelemetryRecord> records);

}  // namespace bt
