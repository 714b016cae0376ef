// Limit events: each change of a channel, or of the mode, into or out of yellow or red,
// found by walking each satellite's records in order. The Limit Events window lists them
// and `beacon-decode --events` writes them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/telemetry.h"

namespace bt {

// The channel number a mode event carries in place of a ChannelTable index.
inline constexpr int kModeEvent = -1;

struct LimitEvent {
  int record = 0;                           // the store's number (1-based)
  std::optional<std::int64_t> utcSeconds;   // reception time; none when unreadable
  std::string satellite;                    // SatelliteCaptionOrCallsign
  int channel = kModeEvent;                 // ChannelTable index, or kModeEvent
  double value = 0.0;                       // the channel's value (the flags byte for the mode)
  // The limit crossed: on entering, the one now beyond; on going back within, the one it
  // had been beyond. None for the mode.
  std::optional<double> limit;
  LimitLevel state = LimitLevel::Within;    // the new state
};

// The states of each satellite's channels and mode so far; feeding it records one by one
// gives the same events as FindLimitEvents over all of them.
class LimitEventTracker {
 public:
  explicit LimitEventTracker(const Limits& limits) : limits_(limits) {}
  // Appends the events record (number `number`) brings to out.
  void Add(const TelemetryRecord& record, int number, std::vector<LimitEvent>& out);

 private:
  struct State {
    std::array<LimitVerdict, kChannelCount> channels{};
    LimitLevel mode = LimitLevel::Within;
  };
  Limits limits_;
  std::map<std::string, State, std::less<>> bySatellite_;  // by callsign as received
};

// Every event of records, in the records' order; each satellite starts within.
std::vector<LimitEvent> FindLimitEvents(std::span<const TelemetryRecord> records, const Limits& limits);

// "Battery Voltage", or "mode" for a mode event.
std::string LimitEventChannelName(const LimitEvent& event);
// The value as text: the shortest number text, or the mode's name for a mode event.
std::string LimitEventValueText(const LimitEvent& event);

}  // namespace bt
