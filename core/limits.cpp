/*
 * Reads limits text line by line into per-channel limits, keeping each unreadable line's number
 * and reason, and judges values and records against the limits read. ParseLimits strips comments
 * and blanks and hands each line to ApplyLine, which finds the channel by case-insensitive name,
 * reads up to four comma-separated places and checks their order before replacing that channel's
 * limits. Check, Worst and ModeLevel turn values and mode flags into levels; the problem helpers
 * format skipped lines for standard error and the status line.
 */
#include "core/limits.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/config_lines.h"
#include "core/settings.h"

namespace bt {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Once first is found, find_last_not_of cannot fail, so the length is at least one: for "  ab "
  // first is 2 and last is 3, giving "ab".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// ASCII letters only; every other byte must match exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

int ChannelByName(std::string_view name) {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (SameName(ChannelTable[static_cast<std::size_t>(channel)].name, name)) return channel;
  }
  return -1;
}

// One of the four places of a line; false when it holds something that is not a number.
bool ReadLimit(std::string_view text, std::optional<double>& limit) {
  text = TrimBlanks(text);
  if (text.empty()) return true;
  // from_chars takes a leading minus but not a plus, so the plus is dropped first; an empty place
  // leaves the limit absent and still counts as read.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "6.6V" makes the place unreadable, as do infinity and NaN, which
  // from_chars would otherwise accept.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
  limit = value;
  return true;
}

// Why the line cannot be read, or empty when it was taken.
std::string ApplyLine(Limits& limits, std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "no \"=\"";
  const std::string_view name = TrimBlanks(line.substr(0, equals));
  const int channel = ChannelByName(name);
  if (channel < 0) return "unknown channel " + QuotedConfigText(name);

  std::array<std::optional<double>, 4> values;
  std::string_view rest = line.substr(equals + 1);
  // The place count is checked before reading, so a fifth place fails as "more than four limits"
  // even when it is a number; "6.0,,8.3" leaves yellow low empty and "6.0, 6.6" leaves both highs
  // empty.
  for (std::size_t place = 0;; ++place) {
    const std::size_t comma = rest.find(',');
    if (place == values.size()) return "more than four limits";
    if (!ReadLimit(rest.substr(0, comma), values[place])) {
      return "not a number: " + QuotedConfigText(TrimBlanks(rest.substr(0, comma)));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Red low, yellow low, yellow high, red high: each given one at least the one before.
  std::optional<double> previous;
  for (const std::optional<double>& value : values) {
    if (!value) continue;
    // Absent places are skipped, so "6.0, , 5.0" fails while "6.0, , 6.0" passes: equal limits are
    // allowed.
    if (previous && *value < *previous) return "limits out of order";
    previous = value;
  }
  // All four places are replaced together, so a later line for the channel drops limits an earlier
  // one set.
  limits.channels[static_cast<std::size_t>(channel)] = {values[0], values[1], values[2], values[3]};
  return {};
}

}  // namespace

LimitVerdict Limits::Check(int channel, double value) const {
  const ChannelLimits& limits = channels[static_cast<std::size_t>(channel)];
  // With limits 6.0, 6.6, 8.3, 8.45, a value of 8.4 gives yellow above 8.3 and 8.5 gives red above
  // 8.45; a value exactly at a limit is within it.
  if (limits.redHigh && value > *limits.redHigh) return {LimitLevel::Red, LimitSide::Above, *limits.redHigh};
  if (limits.redLow && value < *limits.redLow) return {LimitLevel::Red, LimitSide::Below, *limits.redLow};
  if (limits.yellowHigh && value > *limits.yellowHigh) return {LimitLevel::Yellow, LimitSide::Above, *limits.yellowHigh};
  if (limits.yellowLow && value < *limits.yellowLow) return {LimitLevel::Yellow, LimitSide::Below, *limits.yellowLow};
  return {};
}

LimitLevel Limits::Worst(const TelemetryRecord& record) const {
  LimitLevel worst = RecordModeLevel(record);
  // The loop stops once red is reached, as no level is worse.
  for (int channel = 0; channel < kChannelCount && worst != LimitLevel::Red; ++channel) {
    const LimitLevel level = Check(channel, record.Values[static_cast<std::size_t>(channel)]).level;
    if (level > worst) worst = level;
  }
  return worst;
}

bool Limits::Empty() const {
  for (const ChannelLimits& limits : channels) {
    if (limits.Any()) return false;
  }
  return true;
}

LimitLevel ModeLevel(std::uint8_t flags) {
  const std::string_view mode = ModeText(flags);
  if (mode == "CRITICAL") return LimitLevel::Red;
  if (mode == "SAFE MODE") return LimitLevel::Yellow;
  return LimitLevel::Within;
}

LimitLevel RecordModeLevel(const TelemetryRecord& record) {
  return ModeLevel(static_cast<std::uint8_t>(record.Values[0]));
}

std::string DescribeVerdict(const LimitVerdict& verdict) {
  if (!verdict.Beyond()) return {};
  return std::string(verdict.side == LimitSide::Above ? "above" : "below") + " the " +
         (verdict.level == LimitLevel::Red ? "red" : "yellow") + " limit " + ShortestNumberText(verdict.limit);
}

LimitsFile ParseLimits(std::string_view text) {
  LimitsFile file;
  ForEachConfigLine(text, [&file](int number, std::string_view line) {
    // "#" starts a comment, at the start of a line or after its limits.
    line = TrimBlanks(line.substr(0, line.find('#')));
    if (line.empty()) return;
    std::string reason = ApplyLine(file.limits, line);
    if (!reason.empty()) file.problems.push_back({number, std::move(reason)});
  });
  return file;
}

LimitsFile ReadLimitsFile(const std::string& path) {
  ConfigText text = ReadConfigText(path);
  LimitsFile file = ParseLimits(text.text);
  file.refused = std::move(text.refused);
  return file;
}

namespace {
std::string ProblemLine(const LimitsProblem& problem) {
  return std::string(kLimitsFileName) + " line " + std::to_string(problem.line) + " skipped: " + problem.reason;
}
}  // namespace

std::vector<std::string> LimitsProblemLines(const std::vector<LimitsProblem>& problems) {
  std::vector<std::string> lines;
  lines.reserve(problems.size());
  for (const LimitsProblem& problem : problems) lines.push_back(ProblemLine(problem));
  return lines;
}

std::string LimitsProblemsText(const std::vector<LimitsProblem>& problems) {
  if (problems.empty()) return {};
  std::string text = ProblemLine(problems.front());
  const std::size_t more = problems.size() - 1;
  // Three problems give the first one's line followed by " (and 2 more bad lines)".
  if (more > 0) text += " (and " + std::to_string(more) + (more == 1 ? " more bad line)" : " more bad lines)");
  return text;
}

}  // namespace bt
