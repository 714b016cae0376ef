/*
 * Turns telemetry records into limit events by keeping, per callsign, the last verdict of each
 * channel and the last mode level, and emitting an event only when a record's level differs from
 * the kept one. FindLimitEvents feeds the records to one tracker in order with 1-based numbers, so
 * a satellite's first record reports every channel already beyond a limit. The two text helpers
 * treat kModeEvent apart from channel indices.
 */
#include "core/limit_events.h"

#include "core/date_time.h"

namespace bt {

void LimitEventTracker::Add(const TelemetryRecord& record, int number, std::vector<LimitEvent>& out) {
  auto found = bySatellite_.find(record.Callsign);
  if (found == bySatellite_.end()) found = bySatellite_.emplace(record.Callsign, State{}).first;
  State& state = found->second;
  const auto event = [&](int channel, double value, std::optional<double> limit, LimitLevel level) {
    LimitEvent e;
    e.record = number;
    e.utcSeconds = ReceptionSeconds(record.RxTime.view());
    e.satellite = SatelliteCaptionOrCallsign(record.Callsign);
    e.channel = channel;
    e.value = value;
    e.limit = limit;
    e.state = level;
    out.push_back(std::move(e));
  };
  // The mode is compared by level only, so a change between two modes of the same level brings no
  // event.
  const LimitLevel mode = RecordModeLevel(record);
  if (mode != state.mode) {
    event(kModeEvent, record.Values[0], std::nullopt, mode);
    state.mode = mode;
  }
  for (int c = 0; c < kChannelCount; ++c) {
    const double value = record.Values[static_cast<std::size_t>(c)];
    const LimitVerdict verdict = limits_.Check(c, value);
    LimitVerdict& before = state.channels[static_cast<std::size_t>(c)];
    // Only a level change counts: a value moving from above the yellow high to below the yellow
    // low stays yellow and brings no event, though before still takes the new verdict.
    if (verdict.level != before.level) {
      // Going back within names the limit it had been beyond.
      event(c, value, verdict.Beyond() ? verdict.limit : before.limit, verdict.level);
    }
    before = verdict;
  }
}

std::vector<LimitEvent> FindLimitEvents(std::span<const TelemetryRecord> records, const Limits& limits) {
  std::vector<LimitEvent> events;
  LimitEventTracker tracker(limits);
  for (std::size_t i = 0; i < records.size(); ++i) tracker.Add(records[i], static_cast<int>(i + 1), events);
  return events;
}

std::string LimitEventChannelName(const LimitEvent& event) {
  if (event.channel == kModeEvent) return "mode";
  return std::string(ChannelTable[static_cast<std::size_t>(event.channel)].name);
}

std::string LimitEventValueText(const LimitEvent& event) {
  if (event.channel == kModeEvent) return std::string(ModeText(static_cast<std::uint8_t>(event.value)));
  return ShortestNumberText(event.value);
}

}  // namespace bt
