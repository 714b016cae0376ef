// What calls for the operator's attention while beacons arrive live: the red that a beacon
// brings and its satellite's previous beacon did not have, and how long ago the last
// beacon came. No Qt here; the window's LiveAttention shows and tells it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/telemetry.h"

namespace bt {

// What is red in a beacon: its mode, and on which side of its red limits each channel is
// (None: not beyond one).
struct RedState {
  bool mode = false;
  std::array<LimitSide, kChannelCount> channels{};
};

RedState JudgeRed(const Limits& limits, const TelemetryRecord& record);

// What is red in a beacon and was not in the one before it.
struct RedNews {
  bool mode = false;          // CRITICAL now, and not before
  std::vector<int> channels;  // beyond a red limit now, in ChannelTable's order

  bool Any() const { return mode || !channels.empty(); }
  friend bool operator==(const RedNews&, const RedNews&) = default;
};

// previous null: there was none, so all that is red now is new. A channel counts when it is
// beyond a red limit now and was not beyond that same red limit before: within, yellow, or
// red on the other side.
RedNews NewRed(const RedState* previous, const RedState& current);
// The same for two beacons judged against the same limits.
RedNews NewRed(const Limits& limits, const TelemetryRecord* previous, const TelemetryRecord& current);

// The previous beacon is that of the same satellite (by callsign): with two satellites in
// one stream, a green beacon of one between two red ones of the other is no change. A
// beacon is judged against the limits of its time, so a value that red limits set later
// put beyond them is news with the next beacon that has it.
class RedWatch {
 public:
  // The red news of record, which then becomes its satellite's previous beacon.
  RedNews Next(const Limits& limits, const TelemetryRecord& record);
  // Forgets every satellite's previous beacon (a new live session).
  void Clear() { previous_.clear(); }

 private:
  // By callsign; a stream carries one or two satellites, so a list is quickest.
  std::vector<std::pair<std::string, RedState>> previous_;
};

// A desktop notification's two texts.
struct RedNotice {
  std::string summary;  // "VZ4QLP (VALMORA-5): red"
  std::string body;     // what, then when: "CRITICAL mode; Battery Voltage 8.61 V above ..."
};

// What the news is, with the values of record as the window shows them, and its reception
// time.
RedNotice DescribeRedNews(const Limits& limits, const RedNews& news, const TelemetryRecord& record);

// The status row's "last beacon 12 s ago", "last beacon 3 min 5 s ago", "last beacon
// 2 h 5 min ago"; "no beacon yet" without one. A negative age (a clock set back) is 0 s.
std::string LastBeaconText(std::optional<std::int64_t> secondsAgo);

}  // namespace bt
