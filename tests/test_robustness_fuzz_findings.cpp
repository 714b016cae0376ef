// Inputs the fuzz targets found to break an invariant, kept so the fixes stay fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/telemetry.h"
#include "input/hexdump_reader.h"
#include "input/kiss_reader.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::Reading;

void Feed(Reading& state, std::string_view stream) {
  KissFramer framer;
  FeedKissBytes(framer, std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()), state.store, state.carry, {});
  FinishKissBytes(framer, state.store, state.carry, {});
}

// A 9-byte timestamp frame (type 0x09, big-endian milliseconds since 1970) sets the
// reception time only while its year has four digits; every KISS time is 19 characters,
// and the chart reads the time of day at fixed places in it.
TEST(FuzzFinding, TimestampFramePastYear9999IsNoReceptionTime) {
  struct Case {
    const char* what;
    std::string millis;  // eight bytes, stuffed where needed
    std::string wanted;
  };
  const Case cases[] = {
      {"2017-06-19 12:34:56", std::string("\x00\x00\x01\x5C\xDB\xDC\x59\x49\x80", 9), "2017-06-19 12:34:56"},
      {"last second of 9999", std::string("\x00\x00\xE6\x77\xD2\x1F\xD8\x18", 8), "9999-12-31 23:59:59"},
      {"first second of 10000", std::string("\x00\x00\xE6\x77\xD2\x1F\xDC\x00", 8), "kept"},
      {"the found input", std::string("\x88\x00\x01\x5C\xDB\xDC\xDE\xA0\x00", 9), "kept"},
      {"largest count", std::string(8, '\xFF'), "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = std::make_unique<Reading>();
    state->carry.LastRxTime = "kept";
    Feed(*state, "\xC0\x09" + c.millis + "\xC0");
    EXPECT_EQ(state->carry.FrameLength, 9);
    EXPECT_EQ(state->carry.LastRxTime, c.wanted);
  }
}

// A short time line read in pieces of three bytes is held while it grows: it may take
// room for itself, not a fixed 4 KiB block beside the open line.
TEST(FuzzFinding, AShortTimeLineInPiecesHoldsLittle) {
  const std::string text = "2017-06-19 14 56 78 56 5A 37 08 09 02017-019 -612:00: 28 0";
  Reading state;
  HexDumpScanner scanner(state.store, state.carry, 48);
  for (std::size_t at = 0; at < text.size(); at += 3) scanner.Feed(std::string_view(text).substr(at, 3));
  EXPECT_LE(scanner.HeldBytes(), 2 * text.size() + 4096);
  scanner.Finish({});
  EXPECT_EQ(state.carry.LastRxTime, text);
}

}  // namespace
}  // namespace bt
