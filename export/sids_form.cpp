/*
 * Builds what is posted to telemetry servers for each received beacon, along with the time it is
 * stamped with. SidsStationFromSettings gives the station, and SidsLiveFrames or
 * SidsFramesOfRecords give frames with their reception times. SidsFormFields turns a frame and the
 * station into ordered name/value pairs, using SidsTimestamp and SidsDegrees for the texts, and
 * FormEncode makes the request body from them. SidsLiveFrames keeps one pending time between
 * calls, so frames must reach it in arrival order.
 */
#include "export/sids_form.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <unordered_map>

#include "core/date_time.h"
#include "core/version.h"
#include "core/record_store.h"
#include "input/kiss_reader.h"

namespace bt {

// Missing keys are listed comma separated in a fixed order. The NORAD numbers stay optional inside
// the station, so lacking one does not stop the station from being made.
SidsStationSetup SidsStationFromSettings(const Settings& settings) {
  std::string missing;
  const auto lacks = [&missing](std::string_view key) {
    if (!missing.empty()) missing += ", ";
    missing += key;
  };
  if (!settings.stationCallsign) lacks("STATION_CALLSIGN");
  if (!settings.stationLatitude) lacks("STATION_LATITUDE");
  if (!settings.stationLongitude) lacks("STATION_LONGITUDE");
  if (!settings.noradValmora5) lacks("NORAD_VALMORA5");
  if (!settings.noradTeskrn4) lacks("NORAD_TESKRN4");
  SidsStationSetup setup;
  setup.missing = missing;
  if (settings.stationCallsign && settings.stationLatitude && settings.stationLongitude) {
    setup.station = SidsStation{*settings.stationCallsign, *settings.stationLatitude, *settings.stationLongitude,
                                settings.noradValmora5, settings.noradTeskrn4};
  }
  return setup;
}

std::string SidsTimestamp(std::int64_t msSinceEpoch) {
  // Floor division: a time before 1970 still counts its milliseconds up from its second.
  std::int64_t seconds = msSinceEpoch / 1000;
  std::int64_t ms = msSinceEpoch % 1000;
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  // The same correction is applied to days: -1 s becomes day -1 at 86399 s, so -1 ms prints
  // 1969-12-31T23:59:59.999Z.
  std::int64_t days = seconds / 86400;
  std::int64_t inDay = seconds % 86400;
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(year),
                              month, day, static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                              static_cast<int>(inDay % 60), static_cast<int>(ms));
  return std::string(text, static_cast<std::size_t>(n));
}

std::string SidsDegrees(double degrees, char positive, char negative) {
  char text[64];
  // Without a precision, fixed to_chars writes the shortest digits that read back the same value.
  // The sign is stripped and given as the letter instead: -12.5 with E/W gives "12.5W", and -0.0
  // counts as positive.
  const auto result = std::to_chars(text, text + sizeof text, std::fabs(degrees), std::chars_format::fixed);
  std::string out(text, result.ptr);
  out += degrees < 0.0 ? negative : positive;
  return out;
}

std::optional<FormFields> SidsFormFields(const SidsFrame& frame, const SidsStation& station) {
  const std::string_view callsign(reinterpret_cast<const char*>(frame.bytes.data() + kCallsignBytes.offset),
                                  kCallsignBytes.width);
  // The callsign is read from its fixed place in the beacon bytes; only the two named satellites
  // have a NORAD number to post under.
  const std::string_view satellite = SatelliteName(callsign);
  const std::optional<int> norad = satellite == "VALMORA-5"  ? station.noradValmora5
                                   : satellite == "TESK-RN4" ? station.noradTeskrn4
                                                             : std::nullopt;
  if (!norad) return std::nullopt;
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * frame.bytes.size());
  // Each byte becomes two upper-case hex digits, high nibble first: 0x3A gives "3A".
  for (const std::uint8_t b : frame.bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return FormFields{
      {"noradID", std::to_string(*norad)},
      {"source", station.callsign},
      {"timestamp", SidsTimestamp(frame.receptionMs)},
      {"frame", std::move(hex)},
      {"locator", "longLat"},
      {"longitude", SidsDegrees(station.longitude, 'E', 'W')},
      {"latitude", SidsDegrees(station.latitude, 'N', 'S')},
      {"version", std::string(kVersion)},
  };
}

std::string FormEncode(const FormFields& fields) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const auto encode = [&out, &kDigits](std::string_view text) {
    for (const char c : text) {
      // Going through unsigned char keeps bytes above 0x7F from giving a negative index: 0xE9
      // gives "%E9", and "a b/c" gives "a+b%2Fc".
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '*') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kDigits[u >> 4];
        out += kDigits[u & 0x0F];
      }
    }
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '&';
    encode(fields[i].first);
    out += '=';
    encode(fields[i].second);
  }
  return out;
}

std::optional<SidsFrame> SidsLiveFrames::OnFrame(const KissFrame& frame, std::int64_t arrivalMs) {
  FrameTime carried;
  const bool carries = FrameReceptionTime(frame, carried);
  std::optional<std::int64_t> carriedMs;
  if (carries) {
    const std::uint8_t* const head = frame.head.data();
    // A 0x09 time frame holds eight big-endian bytes of milliseconds. Any other carried time is a
    // text read as whole seconds, and one that is no calendar time leaves carriedMs empty.
    if (frame.length == 9 && head[0] == 0x09) {  // a stamp: its milliseconds as they are
      std::uint64_t ms = 0;
      for (int i = 1; i <= 8; ++i) ms = (ms << 8) | head[i];
      carriedMs = static_cast<std::int64_t>(ms);
    } else if (const std::optional<std::int64_t> seconds = ReceptionSeconds(carried.view())) {
      carriedMs = *seconds * 1000;
    }
  }
  // Only a frame of the beacon size plus its type byte is a beacon. Another frame that carries a
  // time replaces the pending one, even when that time is empty; a frame without a time leaves the
  // pending one as it was.
  if (frame.length != kBeaconPayloadSize + 1) {
    if (carries) pending_ = carriedMs;
    return std::nullopt;
  }
  SidsFrame beacon;
  std::copy_n(frame.head.data() + 1, kBeaconPayloadSize, beacon.bytes.begin());
  // A beacon's own carried time wins even when it is empty, and then the arrival time is used
  // rather than the pending one. The pending time is cleared after each beacon, so a time frame
  // serves only the next beacon.
  std::optional<std::int64_t> time = carries ? carriedMs : pending_ ? *pending_ : std::nullopt;
  beacon.receptionMs = time.value_or(arrivalMs);
  pending_.reset();
  return beacon;
}

SidsRecordFrames SidsFramesOfRecords(std::span<const TelemetryRecord> records) {
  SidsRecordFrames out;
  out.frames.reserve(records.size());
  for (const TelemetryRecord& record : records) {
    const std::optional<std::int64_t> seconds = ReceptionSeconds(record.RxTime.view());
    // Untimed records are counted and left out; times are whole seconds, so their milliseconds are
    // always zero.
    if (!seconds) {
      ++out.untimed;
      continue;
    }
    out.frames.push_back(SidsFrame{record.Payload, *seconds * 1000});
  }
  return out;
}

}  // namespace bt
