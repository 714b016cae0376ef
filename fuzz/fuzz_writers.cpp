// Fuzzes the CSV table and the TLM report with records of arbitrary bytes and values and
// checks the shape of both texts and the rounding of every CSV field.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/decoder.h"
#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "export/writers.h"
#include "reference.h"

namespace {

// What a load reads into: the records and the state its files carry.
struct Reading {
  bt::RecordStore store;
  bt::ReadCarry carry;
};

using ref::Require;

// Requires a final CR LF, so an empty text fails here; every later find then meets a CR LF, and
// each line is cut just before it.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  Require(text.ends_with("\r\n"), "the last line ends with CR LF");
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find("\r\n", begin);
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  // A lone CR or LF inside a line would mean a field or caption carried a line break into the
  // text.
  for (std::string_view line : lines) {
    Require(line.find_first_of("\r\n") == std::string_view::npos, "no stray CR or LF inside a line");
  }
  return lines;
}

void CheckField(std::string_view field, double value, char separator) {
  if (!std::isfinite(value)) {
    Require(field == "NaN" || field == "Inf" || field == "-Inf", "a value that is no number");
    return;
  }
  std::string_view digits = field;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  // After an optional minus, a finite field is digits, the separator and two decimals, with at
  // least one integer digit: "-12,35" passes and "12,3" fails.
  Require(digits.size() >= 4 && digits[digits.size() - 3] == separator, "two decimals after the separator");
  for (std::size_t i = 0; i < digits.size(); ++i) {
    Require(i == digits.size() - 3 || (digits[i] >= '0' && digits[i] <= '9'), "only digits besides the separator");
  }
  // A leading zero is allowed only as the whole integer part: "0,50" passes and "01,50" fails.
  Require(digits.size() == 4 || digits[0] != '0', "no leading zeros");
  std::string dotted(field);
  // Puts '.' back where the separator sits so strtod reads both forms; the bound allows half a
  // hundredth plus a relative margin for large magnitudes, so 1.234 written as "1,23" is off by
  // 0.004 and passes.
  dotted[dotted.size() - 3] = '.';
  const double parsed = std::strtod(dotted.c_str(), nullptr);
  Require(std::fabs(parsed - value) <= 0.005 + 4 * DBL_EPSILON * std::fabs(value) + 1e-12,
          "the field is the value rounded to two decimals");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  // Static so the large store is built once; Clear starts each input with an empty store.
  static Reading state;  // one 10000-entry store for all inputs
  state.store.Clear();
  const char separator = fdp.ConsumeBool() ? ',' : '.';
  const int records = fdp.ConsumeIntegralInRange(0, 40);
  for (int r = 0; r < records; ++r) {
    if (fdp.ConsumeBool()) {  // a decoded beacon
      // Fills the payload from the input and decodes it as a beacon record; 40 records at most
      // leave room, so a false return counts as a failure.
      for (std::size_t i = 0; i < bt::kBeaconPayloadSize; ++i) state.carry.FrameBuffer[i] = fdp.ConsumeIntegral<std::uint8_t>();
      Require(bt::DecodeBeacon(state.store, state.carry), "room in the store");
    } else {  // any values at all, as a record could hold them
      bt::TelemetryRecord record;
      record.Callsign = fdp.ConsumeBytesAsString(6);
      for (double& v : record.Values) {
        // Half the values are raw 64-bit patterns, giving NaN, infinities, subnormals and huge
        // numbers; the rest lie between -2000 and 2000 with three decimals, so two-decimal
        // rounding meets values ending in 5.
        v = fdp.ConsumeBool() ? std::bit_cast<double>(fdp.ConsumeIntegral<std::uint64_t>())
                              : fdp.ConsumeIntegralInRange(-2000000, 2000000) / 1000.0;
      }
      state.store.Append(record);
    }
  }

  const bt::ChannelTexts names = bt::ChannelNames();
  const bt::ChannelTexts units = bt::ChannelUnits();
  const std::string csv = bt::CsvTable(state.store, names, separator);
  const std::vector<std::string_view> csvLines = Lines(csv);
  Require(csvLines.size() == static_cast<std::size_t>(state.store.Count()) + 1, "head line and one line per record");
  for (std::size_t i = 0; i < csvLines.size(); ++i) {
    const std::string_view line = csvLines[i];
    Require(line.ends_with(';'), "every field ends with \";\"");
    std::size_t begin = 0;
    for (std::size_t k = 0; k < bt::ChannelTable.size(); ++k) {
      const std::size_t semicolon = line.find(';', begin);
      Require(semicolon != std::string_view::npos, "nine fields");
      const std::string_view field = line.substr(begin, semicolon - begin);
      if (i == 0) {
        Require(field == names[k], "head line of the channel names");
      } else {
        CheckField(field, state.store[static_cast<int>(i)].Values[k], separator);
      }
      begin = semicolon + 1;
    }
    // Nothing may follow the last channel's semicolon.
    Require(begin == line.size(), "exactly nine fields");
  }

  // The report of the last record as the window would show it.
  if (state.store.Count() == 0) return 0;
  // Records count from 1, so Count() indexes the last one.
  const bt::TelemetryRecord& shown = state.store[state.store.Count()];
  bt::ChannelTexts values;
  bool valuesFit = true;
  for (std::size_t k = 0; k < values.size(); ++k) {
    values[k] = bt::FormatDisplay(static_cast<int>(k), shown.Values[k], separator);
    // Exact column widths are checked only when every display text fits in 10 characters; a longer
    // one may only widen its row.
    valuesFit = valuesFit && values[k].size() <= 10;
  }
  const std::string report = bt::TlmReport(bt::SatelliteCaption(shown.Callsign), names, values, units);
  const std::vector<std::string_view> lines = Lines(report);
  Require(lines.size() == 8, "eight lines");
  Require(lines[1] == std::string(72, '='), "a rule of 72 \"=\"");
  Require(lines[2].empty(), "an empty third line");
  for (std::size_t i = 3; i < 7; ++i) {
    Require(lines[i].size() >= 82, "a pair row is never shorter than its columns");
    if (valuesFit) Require(lines[i].size() == 82 && lines[i].substr(40, 4) == " |  ", "fixed columns");
  }
  Require(lines[7].size() >= 40 && (!valuesFit || lines[7].size() == 40), "the single row of channel 8");
  return 0;
}
