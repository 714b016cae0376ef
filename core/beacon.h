// One received beacon as it travels from a source to every output: its 23 bytes and its
// reception. Every reader hands beacons (and, for the frame log, the other frames) to a
// BeaconSink; the fan-out (input/fan_out.h) hands each one on to every output asked for.
// Nothing downstream goes back to the source or rebuilds a beacon from a log's text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/telemetry.h"

namespace bt {

// The kind of source a beacon came from: the archive stores it as the reception's source,
// and it says whether the local station heard the frame (KISS and text logs, live
// reception) or another station did (downloads, the archive).
enum class BeaconSource : std::uint8_t { KissLog, TextLog, Download, Live, Archive };

// Whether beacons of this kind were heard by the local station: only those go to the
// telemetry servers as its own, and are stored under its callsign.
constexpr bool HeardLocally(BeaconSource source) {
  return source == BeaconSource::KissLog || source == BeaconSource::TextLog || source == BeaconSource::Live;
}

// When and where a beacon was received.
struct Reception {
  // Milliseconds since 1970-01-01 00:00:00 UTC; none when the source gives no time that
  // reads as one (a text log's time line may hold anything).
  std::optional<std::int64_t> utcMillis;
  // The time as the source wrote it, which the specified views show as it is (shared, so
  // the many beacons of one time line hold it once).
  SharedText text;
  // The station that heard it where the source names one (a download's observer, the
  // archive's reception); empty for the local station's own logs and live reception.
  SharedText station;
  BeaconSource source = BeaconSource::KissLog;
};

struct Beacon {
  std::array<std::uint8_t, kBeaconPayloadSize> payload{};
  Reception reception;
};

// Where a reader hands what it read. Called on the reading thread, in reading order;
// an implementation that is slow hands the work on (a bounded queue and a thread of its
// own) rather than holding the reader up.
class BeaconSink {
 public:
  virtual ~BeaconSink() = default;
  // Each beacon as its frame ends, whether or not the store has room for it.
  virtual void OnBeacon(const Beacon& beacon) = 0;
  // One frame log line, closing CR LF included; only asked for when WantsFrameLog().
  virtual void OnFrameLogLine(std::string_view /*line*/) {}
  virtual bool WantsFrameLog() const { return false; }
};

}  // namespace bt
