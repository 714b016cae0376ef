// Hex-dump text log reader: lines of hexadecimal bytes with reception-time lines,
// "pdu_length" lines and rules of asterisks that end each frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/read_sink.h"

namespace bt {

// The value of the hexadecimal number in text ("0x"/"&H" prefix allowed, digits up to the
// first other character); 0 when there is none or it does not fit a signed 32-bit integer.
std::int32_t ParseHexText(std::string_view text);

// Scans a whole log text: clears the store, reports the load-info text, applies every line
// (each beacon to sink.beacons too).
void ScanHexDumpText(RecordStore& store, ReadCarry& carry, std::string_view text, const ReadSink& sink);

// Scans a hex-dump text that arrives in pieces of any size, with the records, frame buffer
// and load-info text ScanHexDumpText gives for the whole text. Between pieces only the
// line still open is kept; one longer than lineCap is worked out as its bytes arrive
// instead, so a file without line feeds takes no memory. A time line is the exception:
// it is taken whole, however long, but stored once for all the records that carry it.
class HexDumpScanner {
 public:
  static constexpr std::size_t kDefaultLineCap = 64 * 1024;

  // Starts the records again from 0. Each beacon goes to beacons as well, if given,
  // whether or not the store has room for it.
  HexDumpScanner(RecordStore& store, ReadCarry& carry, std::size_t lineCap = kDefaultLineCap,
                 BeaconSink* beacons = nullptr);
  ~HexDumpScanner();
  HexDumpScanner(const HexDumpScanner&) = delete;
  HexDumpScanner& operator=(const HexDumpScanner&) = delete;

  void Feed(std::string_view piece);
  // Applies the last line and reports the load-info text.
  void Finish(const ReadSink& sink);

  // Bytes the scanner holds between pieces.
  std::size_t HeldBytes() const;

 private:
  struct LongLine;

  RecordStore& store_;
  ReadCarry& carry_;
  std::size_t lineCap_;
  std::string openLine_;  // the open line, when it is short
  SharedTextPool times_;
  BeaconSink* observer_;
  std::unique_ptr<LongLine> longLine_;
  std::uint64_t size_ = 0;
  std::uint64_t lineFeeds_ = 0;
};

// Reads one hex-dump log file in pieces. Fails when its length cannot be read, when it
// cannot be opened, on a read error and when cancelled; the records decoded before a
// failure stay.
ReadResult ReadHexDumpLog(RecordStore& store, ReadCarry& carry, const std::string& path, const ReadSink& sink);

}  // namespace bt
