// The telemetry record, the beacon's layout and the texts the views and writers make of
// its values.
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
  friend class SharedTextBuilder;
  SharedText(std::shared_ptr<char[]> chars, std::size_t size) : chars_(std::move(chars)), size_(size) {}

  std::shared_ptr<char[]> chars_;
  std::size_t size_ = 0;
};

// Builds one long text, such as a time line that arrives in pieces, and hands its
// characters to a SharedText without copying them. A large block grows by moving pages
// (realloc) rather than by copying its bytes, so the text is held once while it grows.
class SharedTextBuilder {
 public:
  SharedTextBuilder() = default;
  ~SharedTextBuilder();
  SharedTextBuilder(const SharedTextBuilder&) = delete;
  SharedTextBuilder& operator=(const SharedTextBuilder&) = delete;

  void Append(std::string_view text);
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // The text built so far; the builder starts empty again.
  SharedText Take();

 private:
  char* chars_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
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
  // The 23 bytes it was decoded from, for whatever passes the beacon on as received
  // (the archive, the telemetry servers).
  std::array<std::uint8_t, kBeaconPayloadSize> Payload{};
  std::string Callsign;
  std::string ObcTime;
  std::array<double, kChannelCount> Values{};
};

enum class DisplayFormat { Hex, Fixed2, Whole };

// ---- The beacon's layout -------------------------------------------------------------
// One table, read as the protocol definition: where each field of the 23-byte payload
// lies, how its bytes are read and scaled, and how the window captions and shows it. The
// decoder, the channel captions and the record view all follow it.

// Bytes of the payload read as one most-significant-first number or as characters.
struct PayloadBytes {
  std::size_t offset;
  std::size_t width;
};
// On-board computer time: unsigned 32-bit, kept as its decimal text.
inline constexpr PayloadBytes kObcTimeBytes{4, 4};
// Callsign: six characters, one a byte.
inline constexpr PayloadBytes kCallsignBytes{8, 6};

// One telemetry channel: a single payload byte, read signed (two's complement) or not,
// and scaled to engineering units as (raw * multiply + add) / divide, in that order and
// in double precision; whole numbers stay exact all the way.
struct ChannelInfo {
  std::string_view name;
  std::string_view unit;
  DisplayFormat format;
  std::size_t offset;
  bool isSigned;
  double multiply = 1.0;
  double add = 0.0;
  double divide = 1.0;

  constexpr double Value(std::uint8_t byte) const {
    const double raw = isSigned ? static_cast<double>(static_cast<std::int8_t>(byte)) : static_cast<double>(byte);
    return (raw * multiply + add) / divide;
  }
};

inline constexpr std::array<ChannelInfo, kChannelCount> ChannelTable{{
    {"Flags", "", DisplayFormat::Hex, 14, false},
    {"Battery Voltage", "V", DisplayFormat::Fixed2, 15, false, 16.0, 4420.0, 1000.0},  // 4.42..8.5 V
    {"Current In", "mA", DisplayFormat::Fixed2, 16, false, 2700.0, 0.0, 255.0},      // 255: full scale
    {"Current Out", "mA", DisplayFormat::Fixed2, 17, false, 4000.0, 0.0, 255.0},
    {"Rail5 Current", "mA", DisplayFormat::Fixed2, 18, false, 5500.0, 0.0, 255.0},
    {"Rail3 Current", "mA", DisplayFormat::Fixed2, 19, false, 4500.0, 0.0, 255.0},
    {"COM Temperature", "C", DisplayFormat::Whole, 20, true},
    {"EPS Temperature", "C", DisplayFormat::Whole, 21, true},
    {"Battery Temperature", "C", DisplayFormat::Whole, 22, true},
}};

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
// The shortest text that reads back as the same double, '.' as the decimal separator
// whatever the locale: limits in messages, numbers of the tables for other programs.
void AppendShortestNumber(std::string& out, double value);
std::string ShortestNumberText(double value);
// General number text: at most 15 significant digits, no trailing zeros.
std::string FormatGeneral(double value, char decimalSeparator);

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
// "VALMORA-5" or "TESK-RN4" for a known callsign, else empty.
std::string_view SatelliteName(std::string_view callsign);
// SatelliteCaption, or the bare callsign when it is not one of ours: what the views that
// list several satellites call one.
std::string SatelliteCaptionOrCallsign(std::string_view callsign);

// Time of day from a reception time: characters 12..19 (1-based), fewer when shorter.
std::string_view TimeOfDay(std::string_view rxTime);
// Rows per tick and per label for the chart's category axis: count / 50, half to even.
int ChartLabelStep(int recordCount);

}  // namespace bt
