// Telemetry data model shared by the readers, the window and the writers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/large_block.h"

namespace bt {

inline constexpr int kChannelCount = 9;
inline constexpr int kRecordCapacity = 10000;
inline constexpr int kFrameBufferSize = 513;  // indices 0..512
inline constexpr int kBeaconPayloadSize = 23;

// An immutable text that copies share: a reception time is stored once however many
// records carry it, since a text log's time line is kept whole and may be very long.
// A text made alone takes one allocation for its characters and their count;
// SharedTextPool puts many short ones in one.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view text)
      : chars_(text.empty() ? nullptr : std::make_shared_for_overwrite<char[]>(text.size())), size_(text.size()) {
    if (!text.empty()) std::memcpy(chars_.get(), text.data(), text.size());
  }
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  std::string_view view() const { return {data(), size_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const char* data() const { return chars_ ? chars_.get() : ""; }
  // Whether both share one stored text (not merely equal ones).
  bool SharesWith(const SharedText& other) const { return chars_ == other.chars_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

 private:
  friend class SharedTextPool;
  SharedText(std::shared_ptr<char[]> chars, std::size_t size) : chars_(std::move(chars)), size_(size) {}

  std::shared_ptr<char[]> chars_;
  std::size_t size_ = 0;
};

// Makes short SharedTexts side by side in shared blocks: the 10000 reception times of a
// log take some fifty allocations instead of 10000. A block lives while any of its texts
// does; a long text gets an allocation of its own.
class SharedTextPool {
 public:
  SharedText Make(std::string_view text);

 private:
  std::shared_ptr<char[]> block_;
  std::size_t used_ = 0;
};

// One decoded beacon. Texts hold bytes as read: one byte is one ISO-8859-1 character.
struct TelemetryRecord {
  SharedText RxTime;
  std::string Callsign;
  std::string ObcTime;
  std::array<double, kChannelCount> Values{};
};

// Fixed store of kRecordCapacity records addressed 1..kRecordCapacity; there is no entry 0.
struct RecordStore {
  std::vector<TelemetryRecord, LargeBlockAllocator<TelemetryRecord>> entries =
      std::vector<TelemetryRecord, LargeBlockAllocator<TelemetryRecord>>(kRecordCapacity);

  TelemetryRecord& operator[](int index) { return entries[static_cast<std::size_t>(index - 1)]; }
  const TelemetryRecord& operator[](int index) const {
    return entries[static_cast<std::size_t>(index - 1)];
  }
};

enum class DisplayFormat { Hex, Fixed2, Whole };

struct ChannelInfo {
  std::string_view name;
  std::string_view unit;
  DisplayFormat format;
};

inline constexpr std::array<ChannelInfo, kChannelCount> ChannelTable{{
    {"Flags", "", DisplayFormat::Hex},
    {"Battery Voltage", "V", DisplayFormat::Fixed2},
    {"Current In", "mA", DisplayFormat::Fixed2},
    {"Current Out", "mA", DisplayFormat::Fixed2},
    {"Rail5 Current", "mA", DisplayFormat::Fixed2},
    {"Rail3 Current", "mA", DisplayFormat::Fixed2},
    {"COM Temperature", "C", DisplayFormat::Whole},
    {"EPS Temperature", "C", DisplayFormat::Whole},
    {"Battery Temperature", "C", DisplayFormat::Whole},
}};

// Everything the readers, the decoder, the window and the writers hand to one another.
// The window owns one; tests make a fresh one.
struct SharedState {
  RecordStore Records;
  std::int32_t RecordCount = 0;
  std::array<std::uint8_t, kFrameBufferSize> FrameBuffer{};
  SharedText LastRxTime;
  std::int16_t FrameLength = 0;
  std::string FrameHexText;
  std::int32_t SelectedChannel = 0;
  std::string CurrentLogPath;
  std::string ImageFolder;
  // Beacons that arrived while the store was full, since RecordCount was last reset.
  std::int64_t DroppedBeacons = 0;
};

// Empties the store for a new load (entries are kept and overwritten later).
inline void ResetRecords(SharedState& state) {
  state.RecordCount = 0;
  state.DroppedBeacons = 0;
}

// ---- Text forms of numbers -------------------------------------------------------------

// Two uppercase hexadecimal digits.
std::string HexByte(std::uint8_t value);
// Appends HexByte(value) without building a temporary string.
void AppendHexByte(std::string& out, std::uint8_t value);
// "0x" and uppercase hex digits without leading zeros: 0 -> "0x0", 165 -> "0xA5".
std::string FormatHexFlags(double value);
// Pattern "0.00": two decimals, at least one digit before the separator, no grouping.
std::string FormatFixed2(double value, char decimalSeparator);
// Appends FormatFixed2(value) without building a temporary string.
void AppendFixed2(std::string& out, double value, char decimalSeparator);
// Whole number, minus sign when negative, no grouping.
std::string FormatWhole(double value);
// The record view's text of a channel value.
std::string FormatDisplay(int channel, double value, char decimalSeparator);
// General number text: at most 15 significant digits, no trailing zeros.
std::string FormatGeneral(double value, char decimalSeparator);
// The value the chart plots: the number that FormatGeneral's text stands for.
double ChartPointValue(double value);

// ---- Flags byte and satellites ----------------------------------------------------------

// Eight characters "1"/"0", bit 7 first.
std::string BitString(std::uint8_t value);
// "CRITICAL", "SAFE MODE", "NORMAL MODE" or "FULL MODE" from bits 7 and 6.
std::string_view ModeText(std::uint8_t flags);
// States of the rails R1..R6 (bits 5..0): true when the bit is set.
std::array<bool, 6> RailStates(std::uint8_t flags);
// The satellite label for a callsign, or the empty view for an unknown one
// (the label then keeps its text).
std::string SatelliteCaption(std::string_view callsign);

// Time of day from a reception time: characters 12..19 (1-based), fewer when shorter.
std::string_view TimeOfDay(std::string_view rxTime);
// Rows per tick and per label for the chart's category axis: count / 50, half to even.
int ChartLabelStep(int recordCount);

}  // namespace bt
