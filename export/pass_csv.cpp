/*
 * Writes a header of fixed names plus three columns for each ChannelTable entry, then one row per
 * pass with the same columns in the same order.
 */
#include "export/pass_csv.h"

#include <string_view>

#include "core/date_time.h"
#include "export/writers.h"

namespace bt {
namespace {

// Lower-cases ASCII capitals and turns each blank into '_', leaving every other byte as it is: a
// name "Bus V" gives the stem "bus_v".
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
    AppendCsvField(out, pass.satellite);
    out += ',';
    out += IsoUtcText(pass.firstUtc);
    out += ',';
    out += IsoUtcText(pass.lastUtc);
    out += ',';
    out += std::to_string(pass.lastUtc - pass.firstUtc);
    out += ',';
    out += std::to_string(pass.beacons);
    out += ',';
    if (pass.missed) out += std::to_string(*pass.missed);
    out += ',';
    out += LimitLevelName(pass.worst);
    out += ',';
    AppendCsvField(out, ModesSeenText(pass));
    // Spreads are written in pass.channels order, so a row lines up with the header only when that
    // order and count match ChannelTable.
    for (const ChannelSpread& spread : pass.channels) {
      for (const double value : {spread.min, spread.max, spread.mean}) {
        out += ',';
        AppendShortestNumber(out, value);
      }
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace bt
