// Passes: the runs of one satellite's beacons with no silence longer than a gap between
// them, each summed up as the Passes window and `beacon-decode --passes` show it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.h"
#include "core/telemetry.h"

namespace bt {

// The longest silence inside one pass unless conf.ini's PASS_GAP_MINUTES says otherwise.
inline constexpr int kDefaultPassGapMinutes = 10;

struct ChannelSpread {
  double min = 0.0;
  double max = 0.0;
  double mean = 0.0;
};

struct PassSummary {
  std::string callsign;   // as received
  std::string satellite;  // SatelliteCaption, or the callsign for one it does not know
  std::int64_t firstUtc = 0;  // reception times, seconds since 1970 (UTC)
  std::int64_t lastUtc = 0;
  int firstRecord = 0;  // the store's number (1-based) of the pass's earliest record
  int beacons = 0;
  // Beacons the on-board time says were sent but not received; an estimate, and none
  // when the satellite's beacon interval cannot be told.
  std::optional<std::int64_t> missed;
  // The satellite's beacon interval behind that estimate, seconds; none as for missed.
  std::optional<double> beaconIntervalSeconds;
  LimitLevel worst = LimitLevel::Within;
  // What reached the worst level (yellow or red) in the pass: the channels, in
  // ChannelTable's order, and whether the mode did; empty when within.
  std::vector<int> worstChannels;
  bool worstMode = false;
  std::vector<std::string_view> modes;  // ModeText of each mode seen, in order of first sight
  std::array<ChannelSpread, kChannelCount> channels{};
};

struct PassTable {
  std::vector<PassSummary> passes;  // by first reception, then by callsign
  int untimedRecords = 0;           // left out: no readable reception time
};

// Records of each callsign (a callsign the program does not know is a satellite of its
// own, so that its beacons are still accounted for) are put in reception-time order, ties
// kept as stored, and cut where two follow each other more than gapSeconds apart. A
// satellite's beacon interval is the median of the positive on-board time steps between
// consecutive records inside its passes over all of records; a pass expects
// (last - first on-board time) / interval + 1 beacons, rounded.
PassTable FindPasses(std::span<const TelemetryRecord> records, const Limits& limits, int gapSeconds);

// "within", "yellow", "red".
std::string_view LimitLevelName(LimitLevel level);
// What reached the worst level: the channels' names and "mode", joined by ", ".
std::string WorstReachedText(const PassSummary& pass);
// The modes seen, joined by ", ".
std::string ModesSeenText(const PassSummary& pass);

}  // namespace bt
