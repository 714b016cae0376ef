#include "export/pass_csv.h"

#include <charconv>
#include <string_view>

#include "core/date_time.h"

namespace bt {
namespace {

// Quoted only when it must be: a comma, a quote or a line end inside.
void AppendField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Shortest text that reads back as the same double; to_chars ignores the locale.
void AppendNumber(std::string& out, double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error == std::errc()) out.append(text, end);
}

void AppendWhole(std::string& out, std::int64_t value) {
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error == std::errc()) out.append(text, end);
}

std::string ColumnStem(std::string_view channelName) {
  std::string stem;
  for (const char c : channelName) stem += c == ' ' ? '_' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return stem;
}

}  // namespace

std::string PassCsv(std::span<const PassSummary> passes) {
  std::string out = "satellite,first_utc,last_utc,duration_s,beacons,missed_estimate,worst_limit,modes";
  for (const ChannelInfo& channel : ChannelTable) {
    const std::string stem = ColumnStem(channel.name);
    for (const std::string_view part : {"_min", "_max", "_mean"}) {
      out += ',';
      out += stem;
      out += part;
    }
  }
  out += "\r\n";
  for (const PassSummary& pass : passes) {
    AppendField(out, pass.satellite);
    out += ',';
    out += IsoUtcText(pass.firstUtc);
    out += ',';
    out += IsoUtcText(pass.lastUtc);
    out += ',';
    AppendWhole(out, pass.lastUtc - pass.firstUtc);
    out += ',';
    AppendWhole(out, pass.beacons);
    out += ',';
    if (pass.missed) AppendWhole(out, *pass.missed);
    out += ',';
    out += LimitLevelName(pass.worst);
    out += ',';
    AppendField(out, ModesSeenText(pass));
    for (const ChannelSpread& spread : pass.channels) {
      for (const double value : {spread.min, spread.max, spread.mean}) {
        out += ',';
        AppendNumber(out, value);
      }
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace bt
