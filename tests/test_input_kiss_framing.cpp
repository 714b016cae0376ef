// The framer the readers use (FeedKissFrames: whole frames 64 bytes at a time where it
// can, a bounded byte path for the rest) must hand on exactly the frames of the plain
// ReferenceKissFramer, however the stream is cut into reads; the reference itself is held
// to frames written out by hand.
#include "input/kiss_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace bt {
namespace {

using testutil::Bytes;
using testutil::Hex;

// A frame as handed on, its head copied out of the framer.
struct Frame {
  std::uint64_t length = 0;
  std::string head;
  bool holds201 = false;
  bool operator==(const Frame&) const = default;
};

void PrintTo(const Frame& f, std::ostream* out) {
  const std::string hex = Hex(f.head);
  *out << "{" << f.length << " bytes, " << (hex.size() > 48 ? hex.substr(0, 48) + "..." : hex)
       << (f.holds201 ? ", 201}" : "}");
}

using Frames = std::vector<Frame>;

KissFrameHandler Collect(Frames& frames) {
  return [&frames](const KissFrame& f) {
    frames.push_back({f.length, std::string(f.head.begin(), f.head.end()), f.holds201});
  };
}

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The stream fed in pieces ending at the given places (ascending), then finished.
template <class Feed, class Finish>
void FeedInPieces(std::string_view stream, std::span<const std::size_t> cuts, Feed feed, Finish finish) {
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    feed(AsBytes(stream.substr(from, cut - from)));
    from = cut;
  }
  feed(AsBytes(stream.substr(from)));
  finish();
}

Frames Reference(std::string_view stream, std::span<const std::size_t> cuts = {}) {
  Frames frames;
  const KissFrameHandler onFrame = Collect(frames);
  ReferenceKissFramer framer;
  FeedInPieces(
      stream, cuts, [&](std::span<const std::uint8_t> b) { framer.Feed(b, onFrame); },
      [&] { framer.Finish(onFrame); });
  return frames;
}

Frames Production(std::string_view stream, std::span<const std::size_t> cuts = {}) {
  Frames frames;
  const KissFrameHandler onFrame = Collect(frames);
  KissFramer framer;
  FeedInPieces(
      stream, cuts, [&](std::span<const std::uint8_t> b) { FeedKissFrames(framer, b, onFrame); },
      [&] { FinishKissFrames(framer, onFrame); });
  return frames;
}

// Production and reference agree on the stream in one read, in two reads at every place,
// and a byte at a time.
void ExpectSameAtEverySplit(std::string_view stream, const std::string& what) {
  const Frames want = Reference(stream);
  ASSERT_EQ(Production(stream), want) << what << ", one read";
  for (std::size_t at = 0; at <= stream.size(); ++at) {
    const std::size_t cut[] = {at};
    ASSERT_EQ(Production(stream, cut), want) << what << ", split at " << at;
  }
  std::vector<std::size_t> everyByte(stream.size());
  for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = i;
  ASSERT_EQ(Production(stream, everyByte), want) << what << ", a byte at a time";
}

std::string Stuff(std::string_view frame) { return StuffKissFrame(AsBytes(frame)); }
// A frame of letters: no escape, no "201".
std::string Filler(std::size_t letters) { return Stuff("\x10" + std::string(letters, 'q')); }
Frame FillerFrame(std::size_t letters) { return {letters + 1, "\x10" + std::string(letters, 'q'), false}; }

TEST(KissFramer, ReferenceFollowsTheRulesAndTheFastFramerFollowsIt) {
  struct Want {
    std::string_view hex;  // the unstuffed frame
    bool holds201 = false;
  };
  struct Case {
    std::string_view name;
    std::string_view input;
    std::vector<Want> frames;
  };
  const Case cases[] = {
      {"empty stream", "", {}},
      {"no FEND at all", "00 A1 A2", {}},
      {"a run of FENDs", "C0 C0 C0 C0", {}},
      {"shared FEND", "C0 00 A1 A2 C0 00 B1 C0", {{"00A1A2"}, {"00B1"}}},
      {"FEND runs between frames", "C0 C0 00 A1 C0 C0 C0 00 B1 C0 C0", {{"00A1"}, {"00B1"}}},
      {"bytes before the first FEND", "FF DB 00 C0 00 A1 C0", {{"00A1"}}},
      {"last frame without FEND", "C0 00 A1 A2", {{"00A1A2"}}},
      {"one byte", "C0 07 C0", {{"07"}}},
      {"DB DC", "C0 00 DB DC C0", {{"00C0"}}},
      {"DB DD", "C0 00 DB DD C0", {{"00DB"}}},
      {"DB DD DC", "C0 00 DB DD DC C0", {{"00DBDC"}}},
      {"DB DB DC", "C0 00 DB DB DC C0", {{"00DBC0"}}},
      {"DB DB DD DB", "C0 DB DB DD DB C0", {{"DBDBDB"}}},
      {"DB 41", "C0 00 DB 41 C0", {{"00DB41"}}},
      {"DB last before FEND", "C0 00 A1 DB C0 00 B1 C0", {{"00A1DB"}, {"00B1"}}},
      {"DB last in the stream", "C0 00 A1 DB", {{"00A1DB"}}},
      {"DB alone", "C0 DB C0", {{"DB"}}},
      {"DC and DD alone", "C0 DC DD C0", {{"DCDD"}}},
      {"escaped type byte", "C0 DB DC A1 C0", {{"C0A1"}}},
      {"201", "C0 00 32 30 31 C0", {{"00323031", true}}},
      {"201 at the frame's start", "C0 32 30 31 C0", {{"323031", true}}},
      {"201 across a FEND is none", "C0 00 32 30 C0 31 C0", {{"003230"}, {"31"}}},
      {"202 is not 201", "C0 00 32 30 32 C0", {{"00323032"}}},
      {"an escape between 20 and 1", "C0 32 30 DB DC 31 C0", {{"3230C031"}}},
      {"201 after an escape", "C0 DB DD 32 30 31 DB C0", {{"DB323031DB", true}}},
  };
  for (const Case& c : cases) {
    Frames want;
    for (const Want& w : c.frames) {
      const std::string frame = Bytes(w.hex);
      want.push_back({frame.size(), frame, w.holds201});
    }
    const std::string stream = Bytes(c.input);
    EXPECT_EQ(Reference(stream), want) << c.name;
    ExpectSameAtEverySplit(stream, std::string(c.name));
    // Between long frames, so that the block path meets the case at every place in its
    // 64-byte steps.
    for (std::size_t shift = 0; shift < 64; ++shift) {
      const std::string framed = Filler(80) + std::string(shift, '\xC0') + stream + Filler(130);
      Frames around = Reference(framed);
      ASSERT_EQ(Production(framed), around) << c.name << ", shift " << shift;
      if (c.input.empty() || c.input.starts_with("C0")) {  // else its first bytes join a frame
        ASSERT_EQ(around.size(), want.size() + 2) << c.name;
        EXPECT_EQ(around.front(), FillerFrame(80)) << c.name;
        EXPECT_EQ(Frames(around.end() - static_cast<std::ptrdiff_t>(want.size()) - 1, around.end() - 1), want)
            << c.name << ", shift " << shift;
      }
    }
  }
}

TEST(KissFramer, EveryByteValueRoundTripsThroughStuffing) {
  std::string all(1, '\0');
  for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
  std::string stream = Stuff(all);
  Frames want = {{all.size(), all, false}};
  for (int v = 0; v < 256; ++v) {  // each value alone and between others
    const std::string one(1, static_cast<char>(v));
    const std::string three = "\x41" + one + "\x42";
    stream += Stuff(one) + Stuff(three);
    want.push_back({1, one, false});
    want.push_back({3, three, false});
  }
  ASSERT_EQ(Reference(stream), want);
  ExpectSameAtEverySplit(stream, "every byte value");
}

// "201" at every place against the block path's 64-byte steps, whole or with an escape
// near it, in frames that span several blocks.
TEST(KissFramer, TwoZeroOneAtEveryOffsetOfLongFrames) {
  for (const std::string_view escape : {"", "\xC0", "\xDB"}) {
    std::string frames;
    Frames want;
    for (std::size_t at = 0; at < 140; ++at) {
      std::string frame(150, 'a');
      frame.replace(at, 3, "201");
      if (!escape.empty()) frame.replace((at + 70) % 147, 1, escape);
      frames += Stuff(frame);
      want.push_back({frame.size(), frame, true});
    }
    frames += Filler(100);
    want.push_back(FillerFrame(100));
    for (std::size_t shift = 0; shift < 64; ++shift) {
      const std::string stream = std::string(shift, '\xC0') + frames;
      ASSERT_EQ(Reference(stream), want) << "shift " << shift;
      ASSERT_EQ(Production(stream), want) << "shift " << shift << ", escape " << Hex(escape);
    }
  }
}

// Frames longer than the head: the bytes past it only count, and a "201" found there or
// across the head's end is still told.
TEST(KissFramer, LongFramesPastTheHead) {
  for (const bool escaped : {false, true}) {
    for (std::size_t at = kKissHeadBytes - 5; at <= kKissHeadBytes + 1; ++at) {
      std::string frame(kKissHeadBytes + 40, 'b');
      frame.replace(at, 3, "201");
      if (escaped) frame[100] = '\xDB';
      const std::string stream = Filler(10) + Stuff(frame) + Filler(10);
      const Frames want = {FillerFrame(10), {frame.size(), frame.substr(0, kKissHeadBytes), true}, FillerFrame(10)};
      ASSERT_EQ(Reference(stream), want) << at;
      ASSERT_EQ(Production(stream), want) << at << (escaped ? ", escaped" : "");
      // Cut around the head's end, where the byte path hands over from head to count.
      const std::size_t stuffedAt = stream.size() - 14 - (frame.size() - at);
      for (std::size_t cut = stuffedAt - 8; cut <= stuffedAt + 8; ++cut) {
        const std::size_t cuts[] = {5, cut, cut + 1};
        ASSERT_EQ(Production(stream, cuts), want) << at << ", cut at " << cut << (escaped ? ", escaped" : "");
      }
    }
  }
  // An unclosed frame of a megabyte with escapes all along: counted, head kept.
  std::string frame;
  for (int i = 0; i < (1 << 20); ++i) frame += static_cast<char>(i % 7 == 0 ? 0xDB : 'c');
  std::string stream = Stuff(frame);
  stream.pop_back();
  ASSERT_EQ(Production(stream), Reference(stream));
  const std::size_t cuts[] = {1000, 70000, 500000};
  EXPECT_EQ(Production(stream, cuts), Reference(stream));
}

// Bytes drawn mostly from the ones the rules are about, in stuffed frames of every length
// and in raw runs with bare escapes, fed in reads cut at random places.
std::string RandomStream(std::mt19937& random, std::size_t parts) {
  static constexpr std::uint8_t kAlphabet[] = {0xC0, 0xDB, 0xDC, 0xDD, '2', '0', '1', 'x'};
  const auto byte = [&random] {
    return static_cast<char>(random() % 3 == 0 ? random() % 256 : kAlphabet[random() % std::size(kAlphabet)]);
  };
  std::string stream;
  for (std::size_t i = 0; i < parts; ++i) {
    const unsigned kind = random() % 16;
    std::size_t length = 0;
    if (kind < 6) {
      length = random() % 30;
    } else if (kind < 10) {
      length = 24;
    } else if (kind < 14) {
      length = 60 + random() % 250;
    } else if (kind == 14) {
      length = kKissHeadBytes - 50 + random() % 100;
    } else {  // a raw run: bare escapes, FEND runs, bytes no FEND frames
      for (std::size_t n = random() % 12; n > 0; --n) stream += byte();
      continue;
    }
    std::string frame;
    for (std::size_t n = 0; n < length; ++n) frame += byte();
    stream += Stuff(frame);
    if (random() % 4 == 0) stream.pop_back();  // runs into the next part
  }
  return stream;
}

TEST(KissFramer, RandomStreamsInRandomReads) {
  std::mt19937 random(20260314);
  for (int run = 0; run < 40; ++run) {
    const std::string stream = (run % 2 == 0 ? std::string() : "noise") + RandomStream(random, 200);
    const Frames want = Reference(stream);
    ASSERT_EQ(Production(stream), want) << "run " << run;
    for (int split = 0; split < 10; ++split) {
      std::vector<std::size_t> cuts(1 + random() % 40);
      for (std::size_t& cut : cuts) cut = random() % (stream.size() + 1);
      std::sort(cuts.begin(), cuts.end());
      ASSERT_EQ(Reference(stream, cuts), want) << "run " << run << ", split " << split;
      ASSERT_EQ(Production(stream, cuts), want) << "run " << run << ", split " << split;
    }
  }
}

// Finishing starts the framer anew: a FESC or bytes left over do not reach the next stream.
TEST(KissFramer, FinishStartsAnew) {
  const std::string first = Bytes("C0 00 A1 DB");
  const std::string second = Bytes("DC 41 C0 00 B1 C0");
  for (int production = 0; production < 2; ++production) {
    Frames frames;
    const KissFrameHandler onFrame = Collect(frames);
    KissFramer framer;
    ReferenceKissFramer reference;
    for (const std::string& stream : {first, second}) {
      if (production != 0) {
        FeedKissFrames(framer, AsBytes(stream), onFrame);
        FinishKissFrames(framer, onFrame);
      } else {
        reference.Feed(AsBytes(stream), onFrame);
        reference.Finish(onFrame);
      }
    }
    const Frames want = {{3, Bytes("00 A1 DB"), false}, {2, Bytes("00 B1"), false}};
    EXPECT_EQ(frames, want) << (production != 0 ? "production" : "reference");
  }
}

}  // namespace
}  // namespace bt
