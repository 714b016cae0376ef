/*
 * Finds the red that a beacon newly brings. JudgeRed reads a record's mode level and each
 * channel's verdict against the limits into a RedState, and NewRed compares two such states.
 * RedWatch keeps the last state for each callsign, so each call of Next compares with that
 * satellite's previous beacon. DescribeRedNews turns news into notification texts, and
 * LastBeaconText words a beacon's age.
 */
#include "core/attention.h"

#include <algorithm>

namespace bt {

RedState JudgeRed(const Limits& limits, const TelemetryRecord& record) {
  RedState state;
  state.mode = RecordModeLevel(record) == LimitLevel::Red;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const auto i = static_cast<std::size_t>(channel);
    const LimitVerdict verdict = limits.Check(channel, record.Values[i]);
    // Only a red verdict records its side; yellow and green leave the value-initialized None.
    if (verdict.level == LimitLevel::Red) state.channels[i] = verdict.side;
  }
  return state;
}

RedNews NewRed(const RedState* previous, const RedState& current) {
  RedNews news;
  // Mode is news only on the step into red; staying red is not.
  news.mode = current.mode && (previous == nullptr || !previous->mode);
  for (std::size_t i = 0; i < current.channels.size(); ++i) {
    const LimitSide side = current.channels[i];
    // Comparing sides, not only redness, makes a jump from above a red limit to below it news.
    if (side != LimitSide::None && (previous == nullptr || previous->channels[i] != side)) {
      news.channels.push_back(static_cast<int>(i));
    }
  }
  return news;
}

RedNews NewRed(const Limits& limits, const TelemetryRecord* previous, const TelemetryRecord& current) {
  if (previous == nullptr) return NewRed(nullptr, JudgeRed(limits, current));
  const RedState before = JudgeRed(limits, *previous);
  return NewRed(&before, JudgeRed(limits, current));
}

RedNews RedWatch::Next(const Limits& limits, const TelemetryRecord& record) {
  const RedState now = JudgeRed(limits, record);
  const auto known = std::find_if(previous_.begin(), previous_.end(),
                                  [&record](const auto& entry) { return entry.first == record.Callsign; });
  if (known == previous_.end()) {
    // A satellite's first beacon: every red it carries is news.
    previous_.emplace_back(record.Callsign, now);
    return NewRed(nullptr, now);
  }
  RedNews news = NewRed(&known->second, now);
  // Stored only after the comparison, which needs the old state.
  known->second = now;
  return news;
}

RedNotice DescribeRedNews(const Limits& limits, const RedNews& news, const TelemetryRecord& record) {
  RedNotice notice;
  notice.summary = SatelliteCaptionOrCallsign(record.Callsign) + ": red";
  std::string& body = notice.body;
  // The mode's number is taken from channel 0's value.
  if (news.mode) body += std::string(ModeText(static_cast<std::uint8_t>(record.Values[0]))) + " mode";
  for (int channel : news.channels) {
    const auto i = static_cast<std::size_t>(channel);
    const ChannelInfo& info = ChannelTable[i];
    // The separator goes only between items, so a first channel with no mode news starts the body
    // bare.
    if (!body.empty()) body += "; ";
    body += std::string(info.name) + ' ' + FormatDisplay(channel, record.Values[i], '.');
    if (!info.unit.empty()) body += ' ' + std::string(info.unit);
    body += ' ' + DescribeVerdict(limits.Check(channel, record.Values[i]));
  }
  body += "\nreceived " + record.RxTime.str();
  return notice;
}

std::string LastBeaconText(std::optional<std::int64_t> secondsAgo) {
  if (!secondsAgo) return "no beacon yet";
  // Worked: 3905 s gives "1 h 5 min", 185 s gives "3 min 5 s", 42 s gives "42 s".
  const std::int64_t age = std::max<std::int64_t>(*secondsAgo, 0);
  const std::int64_t hours = age / 3600;
  const std::int64_t minutes = age / 60 % 60;
  const std::int64_t seconds = age % 60;
  std::string text = "last beacon ";
  // Seconds matter in the first hour; past it they only flicker.
  if (hours > 0) {
    text += std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  } else if (minutes > 0) {
    text += std::to_string(minutes) + " min " + std::to_string(seconds) + " s";
  } else {
    text += std::to_string(seconds) + " s";
  }
  return text + " ago";
}

}  // namespace bt
