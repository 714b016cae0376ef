// Limits an operator sets for the channels of their satellite (limits.ini), and the
// judgement of a record against them: values beyond a yellow or red limit, and the modes
// that call for attention (SAFE MODE yellow, CRITICAL red).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/telemetry.h"

namespace bt {

inline constexpr std::string_view kLimitsFileName = "limits.ini";

// Ordered: a worse state compares greater.
enum class LimitLevel : std::uint8_t { Within, Yellow, Red };
enum class LimitSide : std::uint8_t { None, Below, Above };

// Any of the four may be absent.
struct ChannelLimits {
  std::optional<double> redLow;
  std::optional<double> yellowLow;
  std::optional<double> yellowHigh;
  std::optional<double> redHigh;

  bool Any() const { return redLow || yellowLow || yellowHigh || redHigh; }
};

// Where a value stands: the worst limit it is beyond, on which side, and that limit.
struct LimitVerdict {
  LimitLevel level = LimitLevel::Within;
  LimitSide side = LimitSide::None;
  double limit = 0.0;

  bool Beyond() const { return level != LimitLevel::Within; }
  friend bool operator==(const LimitVerdict&, const LimitVerdict&) = default;
};

struct Limits {
  // By channel, in ChannelTable's order.
  std::array<ChannelLimits, kChannelCount> channels{};

  // A value is beyond a limit when strictly above a high one or strictly below a low one;
  // red is looked at before yellow.
  LimitVerdict Check(int channel, double value) const;
  // The worst state of a record: its channels' values and its mode.
  LimitLevel Worst(const TelemetryRecord& record) const;
  bool Empty() const;
};

// CRITICAL is red, SAFE MODE yellow, the other modes within.
LimitLevel ModeLevel(std::uint8_t flags);
// The mode level of a record (its flags channel).
LimitLevel RecordModeLevel(const TelemetryRecord& record);

// "above the red limit 8.45", "below the yellow limit 6.6"; empty when within.
std::string DescribeVerdict(const LimitVerdict& verdict);

struct LimitsProblem {
  int line = 0;
  std::string reason;
};

struct LimitsFile {
  Limits limits;
  std::vector<LimitsProblem> problems;  // bad lines, skipped
  std::string refused;                  // why the file was not read at all; empty when it was
};

// One line per channel, by its name in ChannelTable (case and spaces around it do not
// matter): "Battery Voltage = 6.0, 6.6, 8.3, 8.45" gives red low, yellow low, yellow high
// and red high; any may be left empty, and missing trailing ones are empty. "#" starts a
// comment, on a line of its own or after the limits; empty lines are skipped. A line that
// cannot be read is skipped and its number kept in problems; a later line for the same
// channel wins.
LimitsFile ParseLimits(std::string_view text);
// Reads and parses the file; a missing or unreadable file gives no limits.
LimitsFile ReadLimitsFile(const std::string& path);
// One line per bad line, for standard error: "limits.ini line 3 skipped: …".
std::vector<std::string> LimitsProblemLines(const std::vector<LimitsProblem>& problems);
// The status line's sum of a file's bad lines: the first one and how many more there are
// ("… (and 1 more bad line)"); empty when there are none.
std::string LimitsProblemsText(const std::vector<LimitsProblem>& problems);

}  // namespace bt
