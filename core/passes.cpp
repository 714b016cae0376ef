/*
 * Groups telemetry records into passes by callsign and sums each one up. FindPasses sorts each
 * callsign's timed records, cuts them at long silences, and hands each run to Summarise for
 * spreads, modes and the worst limit level. It then estimates missed beacons from the median
 * on-board time step across that callsign's passes. Timed entries point back into records by
 * 1-based number.
 */
#include "core/passes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "core/date_time.h"

namespace bt {
namespace {

struct Timed {
  std::int64_t utc;
  int number;  // 1-based, into records
};

// Accepts a signed integer that fills the whole text; empty, spaced or partly numeric text gives
// none.
std::optional<std::int64_t> ObcSeconds(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> Median(std::vector<std::int64_t>& values) {
  if (values.empty()) return std::nullopt;
  const std::size_t middle = values.size() / 2;
  // nth_element reorders values in place and leaves everything before middle no larger than
  // values[middle], so for an even count the lower middle is the largest of that front half:
  // {4,1,3,2} gives 3 and 2, median 2.5.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  const auto upper = static_cast<double>(values[middle]);
  if (values.size() % 2 == 1) return upper;
  const auto lower = static_cast<double>(*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle)));
  return (lower + upper) / 2.0;
}

// Which channels, and whether the mode, reached the pass's worst level.
void NoteWorstReached(std::span<const TelemetryRecord> records, std::span<const Timed> pass, const Limits& limits,
                      PassSummary& summary) {
  if (summary.worst == LimitLevel::Within) return;
  std::array<bool, kChannelCount> reached{};
  for (const Timed& t : pass) {
    const TelemetryRecord& record = records[static_cast<std::size_t>(t.number - 1)];
    // Each record is checked again against the level Summarise already found, so only what reached
    // that level is listed, not a lower alarm.
    if (RecordModeLevel(record) == summary.worst) summary.worstMode = true;
    for (int c = 0; c < kChannelCount; ++c) {
      if (limits.Check(c, record.Values[static_cast<std::size_t>(c)]).level == summary.worst) {
        reached[static_cast<std::size_t>(c)] = true;
      }
    }
  }
  for (int c = 0; c < kChannelCount; ++c) {
    if (reached[static_cast<std::size_t>(c)]) summary.worstChannels.push_back(c);
  }
}

PassSummary Summarise(std::span<const TelemetryRecord> records, std::span<const Timed> pass, const Limits& limits) {
  PassSummary summary;
  // pass is never empty here; min and max start from its first record.
  const TelemetryRecord& first = records[static_cast<std::size_t>(pass.front().number - 1)];
  summary.callsign = first.Callsign;
  summary.satellite = SatelliteCaptionOrCallsign(first.Callsign);
  summary.firstUtc = pass.front().utc;
  summary.lastUtc = pass.back().utc;
  summary.firstRecord = pass.front().number;
  summary.beacons = static_cast<int>(pass.size());
  std::array<double, kChannelCount> sums{};
  for (std::size_t c = 0; c < kChannelCount; ++c) summary.channels[c] = {first.Values[c], first.Values[c], 0.0};
  for (const Timed& t : pass) {
    const TelemetryRecord& record = records[static_cast<std::size_t>(t.number - 1)];
    for (std::size_t c = 0; c < kChannelCount; ++c) {
      ChannelSpread& spread = summary.channels[c];
      spread.min = std::min(spread.min, record.Values[c]);
      spread.max = std::max(spread.max, record.Values[c]);
      sums[c] += record.Values[c];
    }
    // std::max over LimitLevel ranks the levels by the enum's order.
    summary.worst = std::max(summary.worst, limits.Worst(record));
    // Channel 0 carries the mode, read as a byte for ModeText.
    const std::string_view mode = ModeText(static_cast<std::uint8_t>(record.Values[0]));
    if (std::find(summary.modes.begin(), summary.modes.end(), mode) == summary.modes.end()) summary.modes.push_back(mode);
  }
  for (std::size_t c = 0; c < kChannelCount; ++c) summary.channels[c].mean = sums[c] / static_cast<double>(pass.size());
  NoteWorstReached(records, pass, limits, summary);
  return summary;
}

}  // namespace

PassTable FindPasses(std::span<const TelemetryRecord> records, const Limits& limits, int gapSeconds) {
  PassTable table;
  // By callsign; std::map keeps the satellites in one order whatever the input's.
  std::map<std::string_view, std::vector<Timed>> bySatellite;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Records whose reception time cannot be read are counted but belong to no pass.
    const std::optional<std::int64_t> utc = ReceptionSeconds(records[i].RxTime.view());
    if (!utc) {
      ++table.untimedRecords;
      continue;
    }
    bySatellite[records[i].Callsign].push_back({*utc, static_cast<int>(i + 1)});
  }

  for (auto& [callsign, timed] : bySatellite) {
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.utc < b.utc; });
    const std::size_t firstPass = table.passes.size();
    std::vector<std::int64_t> steps;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) of each pass in timed
    std::size_t begin = 0;
    // i runs one past the end so that the final run is closed by the same branch as a gap; a
    // silence of exactly gapSeconds stays inside the pass.
    for (std::size_t i = 1; i <= timed.size(); ++i) {
      if (i < timed.size() && timed[i].utc - timed[i - 1].utc <= gapSeconds) {
        const auto before = ObcSeconds(records[static_cast<std::size_t>(timed[i - 1].number - 1)].ObcTime);
        const auto after = ObcSeconds(records[static_cast<std::size_t>(timed[i].number - 1)].ObcTime);
        // Only positive on-board steps inside a pass count; a reset or a repeated time leaves no
        // step.
        if (before && after && *after > *before) steps.push_back(*after - *before);
        continue;
      }
      spans.emplace_back(begin, i);
      table.passes.push_back(Summarise(records, std::span(timed).subspan(begin, i - begin), limits));
      begin = i;
    }

    const std::optional<double> interval = Median(steps);
    // With no usable step, every pass of this callsign keeps missed and the interval empty.
    if (!interval) continue;
    for (std::size_t p = 0; p < spans.size(); ++p) table.passes[firstPass + p].beaconIntervalSeconds = *interval;
    for (std::size_t p = 0; p < spans.size(); ++p) {
      const auto first = ObcSeconds(records[static_cast<std::size_t>(timed[spans[p].first].number - 1)].ObcTime);
      const auto last = ObcSeconds(records[static_cast<std::size_t>(timed[spans[p].second - 1].number - 1)].ObcTime);
      if (!first || !last) continue;
      PassSummary& pass = table.passes[firstPass + p];
      // On-board times 1000 and 1600 with an interval of 60 expect 11 beacons; 9 received gives 2
      // missed, and a negative result is clamped to 0.
      const auto expected = static_cast<std::int64_t>(std::llround(static_cast<double>(*last - *first) / *interval + 1.0));
      pass.missed = std::max<std::int64_t>(0, expected - pass.beacons);
    }
  }

  // Stable, so passes that start together stay in the map's callsign order.
  std::stable_sort(table.passes.begin(), table.passes.end(),
                   [](const PassSummary& a, const PassSummary& b) { return a.firstUtc < b.firstUtc; });
  return table;
}

std::string_view LimitLevelName(LimitLevel level) {
  switch (level) {
    case LimitLevel::Yellow:
      return "yellow";
    case LimitLevel::Red:
      return "red";
    case LimitLevel::Within:
      break;
  }
  // Any level other than yellow or red is named within.
  return "within";
}

std::string WorstReachedText(const PassSummary& pass) {
  std::string out;
  for (const int channel : pass.worstChannels) {
    if (!out.empty()) out += ", ";
    out += ChannelTable[static_cast<std::size_t>(channel)].name;
  }
  // "mode" always comes after the channel names.
  if (pass.worstMode) out += out.empty() ? "mode" : ", mode";
  return out;
}

std::string ModesSeenText(const PassSummary& pass) {
  std::string out;
  for (const std::string_view mode : pass.modes) {
    if (!out.empty()) out += ", ";
    out += mode;
  }
  return out;
}

}  // namespace bt
