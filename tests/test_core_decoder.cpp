#include "core/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"

namespace bt {
namespace {

using testutil::Printable;
using testutil::Reading;

std::vector<std::uint8_t> Bytes(std::string_view hex) { return testutil::ByteVector(testutil::Bytes(hex)); }

std::string Dump(const TelemetryRecord& r) { return testutil::DumpRecord(r); }

// A plausible beacon: header 00 82 00 17, OBC time 100000, VZ4QLP, flags BD, then the
// battery voltage, the four currents and three temperatures (the last one negative).
constexpr std::string_view kBeacon =
    "00 82 00 17  00 01 86 A0  56 5A 34 51 4C 50  BD  C0  64 30 0A 08  16 0F F9";

std::unique_ptr<Reading> StateWithPayload(std::string_view hex) {
  auto state = std::make_unique<Reading>();
  const auto bytes = Bytes(hex);
  std::copy(bytes.begin(), bytes.end(), state->carry.FrameBuffer.begin());
  return state;
}

TEST(DecodeBeacon, DecodesAPlausibleBeacon) {
  auto state = StateWithPayload(kBeacon);
  state->carry.LastRxTime = "2016-05-01 10:22:33";
  ASSERT_TRUE(DecodeBeacon(state->store, state->carry));
  EXPECT_EQ(state->store.Count(), 1);
  EXPECT_EQ(Dump(state->store[1]),
            "rx=2016-05-01 10:22:33 call=VZ4QLP obc=100000 "
            "v=189 7.492 1058.8235294117646 752.9411764705883 215.68627450980392 141.1764705882353 22 15 -7");
}

TEST(DecodeBeacon, ZeroPayloadGivesBaseValuesAndSixNulCharacters) {
  auto state = std::make_unique<Reading>();
  ASSERT_TRUE(DecodeBeacon(state->store, state->carry));
  EXPECT_EQ(Dump(state->store[1]),
            "rx= call=\\x00\\x00\\x00\\x00\\x00\\x00 obc=0 v=0 4.42 0 0 0 0 0 0 0");
  EXPECT_EQ(state->store[1].Callsign.size(), 6u);
}

TEST(DecodeBeacon, SingleByteChannels) {
  struct Case {
    int index;
    std::uint8_t byte;
    int channel;
    double expected;
  };
  const Case cases[] = {
      {14, 0xA5, 0, 165.0},          {14, 0xFF, 0, 255.0},
      {15, 0, 1, 4.42},              {15, 100, 1, 6.02},
      {15, 255, 1, 8.5},             {16, 255, 2, 2700.0},
      {17, 255, 3, 4000.0},          {18, 255, 4, 5500.0},
      {19, 255, 5, 4500.0},          {16, 1, 2, 10.588235294117647},
      {20, 0x7F, 6, 127.0},          {20, 0x80, 6, -128.0},
      {20, 0xFF, 6, -1.0},           {21, 0x80, 7, -128.0},
      {22, 0xFF, 8, -1.0},           {22, 0x01, 8, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.index) + " = " + std::to_string(c.byte));
    auto state = std::make_unique<Reading>();
    state->carry.FrameBuffer[static_cast<std::size_t>(c.index)] = c.byte;
    DecodeBeacon(state->store, state->carry);
    EXPECT_EQ(state->store[1].Values[static_cast<std::size_t>(c.channel)], c.expected);
  }
}

TEST(DecodeBeacon, ObcTimeIsUnsignedDecimalText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"00 00 00 00", "0"},          {"00 00 01 00", "256"},
      {"12 34 56 78", "305419896"},  {"7F FF FF FF", "2147483647"},
      {"80 00 00 00", "2147483648"}, {"FF FF FF FF", "4294967295"},
  };
  for (const auto& [hex, text] : cases) {
    auto state = StateWithPayload(std::string("00 00 00 00 ") + std::string(hex));
    DecodeBeacon(state->store, state->carry);
    EXPECT_EQ(state->store[1].ObcTime, text) << hex;
  }
}

// The header bytes decode to nothing shown, yet the record keeps every byte it was decoded
// from: the archive and the telemetry servers take the beacon as received.
TEST(DecodeBeacon, HeaderBytesDecodeToNothingShownButTheRecordKeepsThem) {
  auto plain = StateWithPayload(kBeacon);
  auto other = StateWithPayload(kBeacon);
  for (std::size_t i = 0; i < 4; ++i) other->carry.FrameBuffer[i] = static_cast<std::uint8_t>(0xC0 + i * 0x11);
  DecodeBeacon(plain->store, plain->carry);
  DecodeBeacon(other->store, other->carry);
  EXPECT_EQ(Dump(other->store[1]), Dump(plain->store[1]));
  for (const Reading* state : {plain.get(), other.get()}) {
    EXPECT_TRUE(std::equal(state->store[1].Payload.begin(), state->store[1].Payload.end(),
                           state->carry.FrameBuffer.begin()));
  }
  EXPECT_NE(other->store[1].Payload, plain->store[1].Payload);
}

TEST(DecodeBeacon, AnyCallsignBecomesARecordUntrimmed) {
  // Lower case, a blank and a NUL: nothing is tested or trimmed.
  auto state = StateWithPayload("00 00 00 00 00 00 00 01 76 7A 34 71 20 00");
  ASSERT_TRUE(DecodeBeacon(state->store, state->carry));
  EXPECT_EQ(Printable(state->store[1].Callsign), "vz4q \\x00");
}

TEST(DecodeBeacon, CopiesLastRxTimeAndLeavesSharedValuesAlone) {
  auto state = StateWithPayload(kBeacon);
  const auto bufferBefore = state->carry.FrameBuffer;
  DecodeBeacon(state->store, state->carry);  // before any reception time: empty
  state->carry.LastRxTime = "2026-01-15 08:00:01\r";
  DecodeBeacon(state->store, state->carry);
  EXPECT_EQ(state->store[1].RxTime, "");
  EXPECT_EQ(state->store[2].RxTime, "2026-01-15 08:00:01\r");
  EXPECT_EQ(state->carry.LastRxTime, "2026-01-15 08:00:01\r");
  EXPECT_EQ(state->carry.FrameBuffer, bufferBefore);
}

TEST(DecodeBeacon, AppendsAfterResetOverEarlierEntries) {
  auto state = StateWithPayload(kBeacon);
  state->carry.LastRxTime = "first";
  DecodeBeacon(state->store, state->carry);
  state->carry.LastRxTime = "second";
  DecodeBeacon(state->store, state->carry);
  state->store.Clear();
  state->carry.LastRxTime = "third";
  DecodeBeacon(state->store, state->carry);
  EXPECT_EQ(state->store.Count(), 1);
  EXPECT_EQ(state->store[1].RxTime, "third");
  EXPECT_EQ(state->store[2].RxTime, "second");  // kept, though no longer current
}

TEST(DecodeBeacon, StoreStopsAtCapacityAndCountsDroppedBeacons) {
  auto state = StateWithPayload(kBeacon);
  for (int i = 0; i < kRecordCapacity; ++i) ASSERT_TRUE(DecodeBeacon(state->store, state->carry));
  EXPECT_EQ(state->store.Count(), 10000);
  EXPECT_EQ(state->store.Dropped(), 0);
  const std::string lastBefore = Dump(state->store[10000]);

  state->carry.LastRxTime = "late";
  EXPECT_FALSE(DecodeBeacon(state->store, state->carry));
  EXPECT_FALSE(DecodeBeacon(state->store, state->carry));
  EXPECT_EQ(state->store.Count(), 10000);
  EXPECT_EQ(state->store.Dropped(), 2);
  EXPECT_EQ(Dump(state->store[10000]), lastBefore);

  state->store.Clear();
  EXPECT_EQ(state->store.Dropped(), 0);
  EXPECT_TRUE(DecodeBeacon(state->store, state->carry));
  EXPECT_EQ(state->store.Count(), 1);
  EXPECT_EQ(state->store[1].RxTime, "late");
}

// Live reception keeps the newest records: past the capacity the oldest leaves with each
// new one, through the store's growth and every slide back to the front, and the records
// stay in order for both the index and the span.
TEST(RecordStoreKeepingNewest, OldestLeavesAsNewComesAndOrderHolds) {
  auto store = std::make_unique<RecordStore>();
  store->Clear(RecordStore::Keep::Newest);
  TelemetryRecord record;
  const auto expectNewest = [&](int appended) {
    SCOPED_TRACE(appended);
    const int count = std::min(appended, kRecordCapacity);
    ASSERT_EQ(store->Count(), count);
    EXPECT_FALSE(store->Full());
    EXPECT_EQ(store->Dropped(), 0);
    EXPECT_EQ(store->RolledOff(), appended - count);
    const std::span<const TelemetryRecord> records = store->Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
    for (int r = 1; r <= count; ++r) {
      const std::string wanted = std::to_string(appended - count + r);
      ASSERT_EQ((*store)[r].ObcTime, wanted) << "record " << r;
      ASSERT_EQ(records[static_cast<std::size_t>(r - 1)].ObcTime, wanted) << "record " << r;
    }
  };
  int appended = 0;
  for (const int until : {kRecordCapacity - 1, kRecordCapacity, kRecordCapacity + 1, 2 * kRecordCapacity,
                          2 * kRecordCapacity + 1, 3 * kRecordCapacity + 7}) {
    for (; appended < until; ++appended) {
      record.ObcTime = std::to_string(appended + 1);
      ASSERT_TRUE(store->Append(record));
    }
    expectNewest(appended);
  }

  // A decoded beacon goes in the same way.
  auto state = StateWithPayload(kBeacon);
  ASSERT_TRUE(store->Append(BeaconPayload(state->carry.FrameBuffer.data(), kBeaconPayloadSize), SharedText("now")));
  EXPECT_EQ(store->Count(), kRecordCapacity);
  EXPECT_EQ(store->RolledOff(), appended + 1 - kRecordCapacity);
  EXPECT_EQ((*store)[kRecordCapacity].RxTime, "now");
  EXPECT_EQ((*store)[1].ObcTime, std::to_string(appended + 2 - kRecordCapacity));

  // A load afterwards keeps the first records again, from the front.
  store->Clear();
  EXPECT_EQ(store->RolledOff(), 0);
  for (int i = 1; i <= kRecordCapacity + 2; ++i) {
    record.ObcTime = std::to_string(i);
    EXPECT_EQ(store->Append(record), i <= kRecordCapacity);
  }
  EXPECT_EQ(store->Dropped(), 2);
  EXPECT_EQ((*store)[1].ObcTime, "1");
  EXPECT_EQ(store->Records().back().ObcTime, std::to_string(kRecordCapacity));
}

TEST(FrameBufferFields, ReadOutsideTheBufferGivesZero) {
  auto state = std::make_unique<Reading>();
  for (std::size_t i = 0; i < state->carry.FrameBuffer.size(); ++i) state->carry.FrameBuffer[i] = 0xFF;
  EXPECT_EQ(ReadUInt32BE(state->carry.FrameBuffer, 509), 4294967295u);  // bytes 509..512, the last four
  EXPECT_EQ(ReadUInt32BE(state->carry.FrameBuffer, 510), 0u);
  EXPECT_EQ(ReadUInt32BE(state->carry.FrameBuffer, -1), 0u);
  EXPECT_EQ(ReadInt8(state->carry.FrameBuffer, 512), -1);
  EXPECT_EQ(ReadInt8(state->carry.FrameBuffer, 513), 0);
  EXPECT_EQ(ReadInt8(state->carry.FrameBuffer, -1), 0);
}

TEST(AssembleInteger, Cases) {
  struct Case {
    std::string_view bytes;
    std::int32_t start;
    std::int32_t end;
    bool isUnsigned;
    double expected;
    bool message;
  };
  const Case cases[] = {
      // Least significant first; only the byte at end carries a sign, in signed mode only.
      {"01 80", 1, 2, false, -32767, false},
      {"01 80", 1, 2, true, 32769, false},
      {"FF FF", 1, 2, false, -1, false},
      {"FF FF", 1, 2, true, 65535, false},
      {"01 02 03 84", 1, 4, false, -2080177663, false},
      {"01 02 03 04", 2, 3, false, 770, false},
      {"FF 01", 1, 2, false, 511, false},          // a high low byte is no sign
      {"00 FF 01", 1, 3, false, 130816, false},    // nor is a high middle byte
      // start = end: the single byte, unsigned in either mode.
      {"80", 1, 1, false, 128, false},
      {"01 80", 2, 2, false, 128, false},
      // end 0 or below stands for the highest index.
      {"01 02 03 04", 1, 0, true, 67305985, false},
      {"01 02", 1, -5, true, 513, false},
      // An empty range or a negative start: the message and -1.
      {"01 02 03 04", 3, 2, true, -1, true},
      {"01 02 03 04", 5, 0, true, -1, true},
      {"01 02", -1, 2, true, -1, true},
      {"01 02", -1, 0, false, -1, true},
      // Indices outside the array: 0, no message.
      {"01 02", 0, 2, true, 0, false},
      {"01 02 03 04", 1, 5, true, 0, false},
      {"01 02 03 04", 5, 5, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes) + " start " + std::to_string(c.start) + " end " + std::to_string(c.end) +
                 (c.isUnsigned ? " unsigned" : " signed"));
    const auto bytes = Bytes(c.bytes);
    std::vector<std::string> messages;
    const double result =
        AssembleInteger(bytes, c.start, c.end, c.isUnsigned, [&](std::string_view text) { messages.emplace_back(text); });
    EXPECT_EQ(result, c.expected);
    if (c.message) {
      EXPECT_EQ(messages, std::vector<std::string>{"Start record can not be greater then End record...!"});
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST(AssembleInteger, RangeFailureWithoutCallbackStillGivesMinusOne) {
  const auto bytes = Bytes("01 02");
  EXPECT_EQ(AssembleInteger(bytes, 2, 1, true), -1.0);
}

// Texts made side by side in shared blocks read back whole after many more were made
// and after the pool is gone; copies share, equal texts made twice do not.
TEST(SharedTextPool, TextsStayWholeAndOutliveThePool) {
  std::vector<SharedText> texts;
  std::vector<std::string> wanted;
  {
    SharedTextPool pool;
    for (int i = 0; i < 1000; ++i) {
      // Short and long texts, the long ones past what a block takes side by side.
      std::string text = i % 97 == 0 ? std::string(3000 + static_cast<std::size_t>(i), 'L')
                                     : "2026-03-14 08:" + std::to_string(i);
      texts.push_back(pool.Make(text));
      wanted.push_back(std::move(text));
    }
    EXPECT_TRUE(pool.Make("").empty());
    const SharedText a = pool.Make("same");
    const SharedText b = pool.Make("same");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.SharesWith(b));
    EXPECT_TRUE(SharedText(a).SharesWith(a));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i].view(), wanted[i]) << i;
}

}  // namespace
}  // namespace bt
