/*
 * Drives the KISS log reader over files written to a temporary folder, checking the frame log
 * lines sent to a sink, the records stored and the state carried between frames and files. A
 * Reading pairs a record store with that carried state: the last frame's length, its hex text, a
 * bounded byte buffer and the latest reception time. Each KissRead call reads one more file into
 * the same pair. Only 24-byte frames become records, each stamped with the latest reception time,
 * and feeding the bytes in any chunks must match one read.
 */
#include "input/kiss_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace bt {
namespace {

using testutil::AppendBlankRecords;
using testutil::Reading;

using testutil::BufferHex;
using testutil::Bytes;
using testutil::ByteVector;
using testutil::Capture;
using testutil::DumpRecord;
using testutil::DumpRecords;
using testutil::FreshReading;
using testutil::Hex;
using testutil::Printable;
using testutil::TempDir;

// The beacon payload of the decoder tests: VZ4QLP, OBC time 100000; byte 15 is C0.
const std::string kPayload = Bytes("00 82 00 17 00 01 86 A0 56 5A 34 51 4C 50 BD C0 64 30 0A 08 16 0F F9");

// The expected DumpRecord text for a record decoded from kPayload. The decoded values are fixed
// literal text, so any change in decoding shows up as a mismatch.
std::string BeaconDump(std::string_view rx) {
  return "rx=" + std::string(rx) +
         " call=VZ4QLP obc=100000 v=189 7.492 1058.8235294117646 752.9411764705883 215.68627450980392 "
         "141.1764705882353 22 15 -7";
}

// StuffKissFrame puts a FEND on each side and escapes each C0 and DB as two bytes, so a raw frame
// of n bytes holding k such bytes grows to n + 2 + k.
std::string Stuff(std::string_view frame) { return StuffKissFrame(ByteVector(frame)); }
// The type byte plus the 23-byte payload makes the 24-byte frame that the reader decodes; the type
// byte's value does not stop decoding.
std::string Beacon(char type = '\0') { return Stuff(std::string(1, type) + kPayload); }
std::string TimeFrame(std::string_view text) { return Stuff(std::string(1, '\0') + std::string(text)); }
std::string TimestampFrame(std::string_view msHex) { return Stuff("\x09" + Bytes(msHex)); }

// Each KissRead has its own folder, state and capture, so cases share nothing. Repeated Read calls
// on one instance act as successive files of one session.
struct KissRead {
  TempDir dir;
  std::unique_ptr<Reading> state = FreshReading();
  Capture capture;

  ReadResult Read(std::string_view bytes, std::string_view name = "log.kss") {
    return ReadKissLog(state->store, state->carry, dir.Write(name, bytes), capture.sink());
  }
};

// A log line gives the frame length counting the type byte, then the data bytes after it in hex.
// Adjacent FENDs and bytes before the first FEND give no line, but an unclosed last frame still
// does. A DB followed by anything but DC or DD, or by a FEND or the end, stays a plain DB. No
// frame here is 24 bytes, so nothing is stored.
TEST(KissFraming, FrameLogLines) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view log;
  };
  const Case cases[] = {
      {"empty file", "", ""},
      {"no FEND at all", "00 A1 A2", ""},
      {"two FENDs", "C0 C0", ""},
      {"a run of FENDs", "C0 C0 C0 C0", ""},
      {"shared FEND", "C0 00 A1 A2 C0 00 B1 C0", "3 | A1A2\r\n2 | B1\r\n"},
      {"FEND runs between frames", "C0 C0 00 A1 C0 C0 C0 00 B1 C0 C0", "2 | A1\r\n2 | B1\r\n"},
      {"bytes before the first FEND", "FF EE 00 C0 00 A1 C0", "2 | A1\r\n"},
      {"last frame without FEND", "C0 00 A1 A2", "3 | A1A2\r\n"},
      {"type byte only", "C0 00 C0", "1 | \r\n"},
      {"DB DC", "C0 00 DB DC C0", "2 | C0\r\n"},
      {"DB DD", "C0 00 DB DD C0", "2 | DB\r\n"},
      {"DB DD DC", "C0 00 DB DD DC C0", "3 | DBDC\r\n"},
      {"DB DB DC", "C0 00 DB DB DC C0", "3 | DBC0\r\n"},
      {"DB 41", "C0 00 DB 41 C0", "3 | DB41\r\n"},
      {"DB last before FEND", "C0 00 A1 DB C0 00 B1 C0", "3 | A1DB\r\n2 | B1\r\n"},
      {"DB last in the file", "C0 00 A1 DB", "3 | A1DB\r\n"},
      {"escaped type byte", "C0 DB DC A1 C0", "2 | A1\r\n"},
      {"FESC alone as a frame", "C0 DB C0", "1 | \r\n"},
  };
  for (const Case& c : cases) {
    KissRead read;
    ASSERT_TRUE(read.Read(Bytes(c.input))) << c.name;
    EXPECT_EQ(read.capture.frameLog, c.log) << c.name;
    EXPECT_EQ(read.state->store.Count(), 0) << c.name;
  }
}

TEST(KissFraming, FrameStateOfTheLastFrame) {
  KissRead read;
  // Unescaping gives 00 A1 C0 DB A2. That is length 5 with the type byte, hex of the four data
  // bytes only, and the buffer holding the data bytes from index 0.
  ASSERT_TRUE(read.Read(Bytes("C0 00 A1 DB DC DB DD A2 C0")));
  EXPECT_EQ(read.state->carry.FrameLength, 5);
  EXPECT_EQ(read.state->carry.FrameHexText, "A1C0DBA2");
  EXPECT_EQ(BufferHex(*read.state, 0, 5), "A1 C0 DB A2 00");
}

TEST(KissFraming, TypeByteOnlyFrameLeavesTheBufferAlone) {
  KissRead read;
  // The second frame is only its type byte 07. It sets length 1 and empty hex, but leaves 11 22 33
  // from the first frame in the buffer.
  ASSERT_TRUE(read.Read(Bytes("C0 00 11 22 33 C0 07 C0")));
  EXPECT_EQ(read.capture.frameLog, "4 | 112233\r\n1 | \r\n");
  EXPECT_EQ(read.state->carry.FrameLength, 1);
  EXPECT_EQ(read.state->carry.FrameHexText, "");
  EXPECT_EQ(BufferHex(*read.state, 0, 3), "11 22 33");
}

// A frame whose bytes are all letters: it carries no time and holds no escape.
std::string Filler(std::size_t letters, char letter) { return Stuff("\x10" + std::string(letters, letter)); }
// FENDs in a row make no frame: they move what follows along by their number.
std::string Fends(std::size_t count) { return std::string(count, '\xC0'); }

// Frames arrive in chunks of any size; an escape or a "201" split between chunks must
// read the same as in one piece. A long feed is cut into frames 64 bytes at a time, so
// the stream is also moved along by up to 64 more FENDs: each of its frames then stands
// at every place against those steps.
TEST(KissFraming, ByteByByteFeedingMatchesOneChunk) {
  // "C0 00 A1 DB" and "DD DC DB" join into one frame whose DB DD is an escape and whose trailing
  // DB meets the next beacon's FEND. The frame of 70 letters plus "201" spans more than one
  // 64-byte step. The last frame has no closing FEND.
  const std::string frames = TimeFrame("2016-05-01 10:22:33") + Beacon() + Bytes("C0 00 A1 DB") +
                             Bytes("DD DC DB") + Beacon() + Stuff(std::string(1, '\0') + std::string(70, 'a') + "201") +
                             Bytes("C0 C0 C0") + Bytes("00 32 30 31 41 42");
  // Shifts 0 to 64 put each frame at each of the 64 offsets of a step; shift 64 is offset 0 again,
  // one step later.
  for (std::size_t shift = 0; shift <= 64; ++shift) {
    const std::string stream = Fends(shift) + frames;
    auto whole = FreshReading();
    auto split = FreshReading();
    Capture wholeLog, splitLog;
    {
      KissFramer framer;
      const auto bytes = ByteVector(stream);
      FeedKissBytes(framer, bytes, whole->store, whole->carry, wholeLog.sink());
      // Without finishing, the unclosed last frame would not be handed on, and LastRxTime would
      // not end as "201AB".
      FinishKissBytes(framer, whole->store, whole->carry, wholeLog.sink());
    }
    {
      KissFramer framer;
      for (char c : stream) {
        const auto byte = static_cast<std::uint8_t>(c);
        FeedKissBytes(framer, std::span(&byte, 1), split->store, split->carry, splitLog.sink());
      }
      FinishKissBytes(framer, split->store, split->carry, splitLog.sink());
    }
    EXPECT_EQ(splitLog.frameLog, wholeLog.frameLog) << "shift " << shift;
    EXPECT_EQ(DumpRecords(*split), DumpRecords(*whole)) << "shift " << shift;
    EXPECT_EQ(split->carry.LastRxTime, whole->carry.LastRxTime) << "shift " << shift;
    EXPECT_EQ(whole->carry.LastRxTime, "201AB") << "shift " << shift;  // from the unclosed last frame
    // Only the two beacons are 24 bytes. The second takes its time from the same time frame, since
    // no time frame comes between.
    ASSERT_EQ(whole->store.Count(), 2) << "shift " << shift;
    EXPECT_EQ(whole->store[2].RxTime, "2016-05-01 10:22:33") << "shift " << shift;
  }
}

TEST(KissReader, TimeFrameAndBeaconGiveTheExactLogAndOneRecord) {
  KissRead read;
  // The time frame logs 20 bytes: its type byte plus 19 characters, shown as ASCII hex. Records
  // are numbered from 1.
  ASSERT_TRUE(read.Read(TimeFrame("2016-05-01 10:22:33") + Beacon()));
  EXPECT_EQ(read.capture.frameLog,
            "20 | 323031362D30352D30312031303A32323A3333\r\n"
            "24 | 00820017000186A0565A34514C50BDC064300A08160FF9\r\n");
  EXPECT_EQ(DumpRecords(*read.state), "1: " + BeaconDump("2016-05-01 10:22:33") + "\n");
  EXPECT_EQ(read.state->carry.FrameLength, 24);
}

TEST(KissReader, OnlyTwentyFourByteFramesAreDecoded) {
  KissRead read;
  // A type byte with 22 payload bytes makes 23, and kPayload with one extra byte makes 25. Neither
  // is decoded, while the beacons with type bytes 10 and FF are.
  const std::string frame23 = Stuff(std::string(1, '\0') + kPayload.substr(0, 22));
  const std::string frame25 = Stuff(std::string(1, '\0') + kPayload + "\x01");
  ASSERT_TRUE(read.Read(frame23 + frame25 + Beacon('\x10') + Beacon('\xFF')));
  EXPECT_EQ(read.state->store.Count(), 2);  // 24-byte frames whatever their type byte
  EXPECT_EQ(read.capture.frameLog.substr(0, 5), "23 | ");
  EXPECT_NE(read.capture.frameLog.find("\r\n25 | "), std::string::npos);
}

// A frame holding "201" anywhere, type byte included, sets the time to up to 19 bytes after its
// type byte. A date form at the start of the data sets it without "201". Anything else keeps
// "(old)".
TEST(KissReader, ReceptionTimeFrames) {
  struct Case {
    std::string_view name;
    std::string frame;  // unstuffed
    std::string_view lastRxTime;
  };
  const Case cases[] = {
      {"time text from 2016", std::string(1, '\0') + "2016-05-01 10:22:33", "2016-05-01 10:22:33"},
      {"longer frame keeps 19 bytes", std::string(1, '\0') + "2016-05-01 10:22:33 UTC", "2016-05-01 10:22:33"},
      {"short frame with 201", std::string(1, '\0') + "xy201", "xy201"},
      {"201 late in a long frame", std::string(1, '\0') + "abcdefghijklmnopqrstuvwxyz201", "abcdefghijklmnopqrs"},
      {"201 starting at the type byte", "201abc", "01abc"},
      {"date form without 201", std::string(1, '\0') + "2026-03-14 10:20:30", "2026-03-14 10:20:30"},
      {"date form, any type byte", "\x10" "2026-03-14 10:20:30 extra", "2026-03-14 10:20:30"},
      {"date form broken by a T", std::string(1, '\0') + "2026-03-14T10:20:30", "(old)"},
      {"date form one short", std::string(1, '\0') + "2026-03-14 10:20:3", "(old)"},
      {"letters where digits stand", std::string(1, '\0') + "2026-O3-14 10:20:30", "(old)"},
      {"202 is not 201", std::string(1, '\0') + "x202y", "(old)"},
  };
  // Alone, and moved along by up to 64 FENDs with a long frame after it, so that a "201"
  // or a date stands at every place against the 64-byte steps of a long feed.
  for (const Case& c : cases) {
    for (std::size_t shift = 0; shift <= 65; ++shift) {
      // Shift 65 is the frame and a beacon alone. Shifts 0 to 64 add leading FENDs and a
      // 100-letter frame after, so the time frame lands at each offset of the 64-byte step.
      const std::string stream = shift == 65 ? Stuff(c.frame) + Beacon()
                                             : Fends(shift) + Stuff(c.frame) + Beacon() + Filler(100, 'q');
      KissRead read;
      read.state->carry.LastRxTime = "(old)";
      ASSERT_TRUE(read.Read(stream));
      EXPECT_EQ(read.state->carry.LastRxTime, c.lastRxTime) << c.name << ", shift " << shift;
      EXPECT_EQ(read.state->store[1].RxTime, c.lastRxTime) << c.name << ", shift " << shift;
    }
  }
}

TEST(KissReader, BeaconContaining201SetsItsOwnReceptionTime) {
  KissRead read;
  std::string payload = kPayload;
  // Bytes 9 to 11 lie in the callsign, so the beacon itself holds "201". Its first 19 data bytes
  // become the reception time before its record is made, so the record carries them.
  payload.replace(9, 3, "201");  // inside the callsign
  read.state->carry.LastRxTime = "2016-05-01 10:22:33";
  ASSERT_TRUE(read.Read(Stuff(std::string(1, '\0') + payload)));
  ASSERT_EQ(read.state->store.Count(), 1);
  EXPECT_EQ(Printable(read.state->carry.LastRxTime), Printable(payload.substr(0, 19)));
  EXPECT_EQ(read.state->store[1].RxTime, read.state->carry.LastRxTime);
  EXPECT_EQ(read.state->store[1].Callsign, "V201LP");
}

// The timestamp is eight bytes of milliseconds since 1970, most significant first, shown to the
// second. For example, 00 00 01 8B CF E5 68 00 is 1700000000000 ms, giving 2023-11-14 22:13:20.
TEST(KissReader, MillisecondTimestampFrames) {
  struct Case {
    std::string_view ms;
    std::string_view text;
  };
  const Case cases[] = {
      {"00 00 00 00 00 00 00 00", "1970-01-01 00:00:00"},
      {"00 00 01 8B CF E5 68 00", "2023-11-14 22:13:20"},
      {"00 00 01 8D F4 BC 59 E7", "2024-02-29 12:00:00"},  // leap day; 999 ms dropped
      {"00 00 01 8D C0 DB 12 34", "2024-02-19 10:13:19"},  // C0 and DB travel escaped
      {"00 00 E6 77 D2 1F D8 18", "9999-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    KissRead read;
    ASSERT_TRUE(read.Read(TimestampFrame(c.ms) + Beacon()));
    EXPECT_EQ(read.state->carry.LastRxTime, c.text) << c.ms;
    // The line starts with 9, for the type byte and eight data bytes, then 16 hex digits and CR
    // LF: 22 characters.
    EXPECT_EQ(read.capture.frameLog.substr(0, 4 + 16 + 2), "9 | " + Hex(Bytes(c.ms)) + "\r\n") << c.ms;
    EXPECT_EQ(read.state->store.Count(), 1);
    EXPECT_EQ(read.state->store[1].RxTime, c.text);
  }
}

TEST(KissReader, TimestampNeedsTypeNineAndNineBytes) {
  // A type byte of 8, ten bytes, or eight bytes: none of these sets the time, and each is still
  // logged as an ordinary frame.
  for (std::string frame : {Bytes("08 00 00 01 8B CF E5 68 00"), Bytes("09 00 00 01 8B CF E5 68 00 00"),
                            Bytes("09 00 00 01 8B CF E5 68")}) {
    KissRead read;
    read.state->carry.LastRxTime = "(old)";
    ASSERT_TRUE(read.Read(Stuff(frame)));
    EXPECT_EQ(read.state->carry.LastRxTime, "(old)") << Hex(frame);
    EXPECT_EQ(read.capture.frameLog, std::to_string(frame.size()) + " | " + Hex(frame.substr(1)) + "\r\n");
  }
}

TEST(KissReader, BufferKeepsBytesOfEarlierFramesAndFiles) {
  KissRead read;
  // The first frame writes 01 to 06 at indices 0 to 5, and the second overwrites only indices 0
  // and 1. The next file's single byte then replaces index 0 alone.
  ASSERT_TRUE(read.Read(Bytes("C0 00 01 02 03 04 05 06 C0 00 AA BB C0")));
  EXPECT_EQ(BufferHex(*read.state, 0, 7), "AA BB 03 04 05 06 00");
  ASSERT_TRUE(read.Read(Bytes("C0 00 99 C0"), "second.kss"));
  EXPECT_EQ(BufferHex(*read.state, 0, 7), "99 BB 03 04 05 06 00");
}

TEST(KissReader, TwoFilesAccumulateAndCarryTheReceptionTime) {
  KissRead read;
  // The first beacon comes before any time frame and gets an empty time. The second file's beacon
  // keeps the time set in the first file.
  ASSERT_TRUE(read.Read(Beacon() + TimeFrame("2016-05-01 10:22:33") + Beacon(), "first.kss"));
  ASSERT_TRUE(read.Read(Beacon(), "second.kss"));
  EXPECT_EQ(DumpRecords(*read.state), "1: " + BeaconDump("") + "\n" +               //
                                          "2: " + BeaconDump("2016-05-01 10:22:33") + "\n" +  //
                                          "3: " + BeaconDump("2016-05-01 10:22:33") + "\n");
}

TEST(KissReader, LongFramesKeepTheBufferBoundAndTheLogReadable) {
  {
    KissRead read;  // 600 data bytes: all shown, the buffer takes the first 513
    std::string frame(1, '\0');
    // Since 7 is odd, k * 7 % 256 runs through all 256 values, so C0 and DB appear and travel
    // escaped.
    for (int k = 0; k < 600; ++k) frame += static_cast<char>(k * 7 % 256);
    ASSERT_TRUE(read.Read(Stuff(frame)));
    EXPECT_EQ(read.state->carry.FrameLength, 601);
    EXPECT_EQ(read.capture.frameLog, "601 | " + Hex(frame.substr(1)) + "\r\n");
    for (std::size_t k = 0; k < kFrameBufferSize; ++k) {
      ASSERT_EQ(read.state->carry.FrameBuffer[k], static_cast<std::uint8_t>(frame[k + 1])) << k;
    }
  }
  {
    KissRead read;  // exactly kMaxHexBytes data bytes: no ellipsis yet
    const std::string frame(1 + kMaxHexBytes, '\x11');
    ASSERT_TRUE(read.Read(Stuff(frame)));
    EXPECT_EQ(read.state->carry.FrameHexText, std::string(2 * kMaxHexBytes, '1'));
  }
  {
    KissRead read;  // beyond 32767 bytes: the length saturates, the line tells the truth
    // The hex text stops after kMaxHexBytes bytes and gains "...", the same text in the carry and
    // in the log line. Being far over 24 bytes, the frame is not decoded.
    const std::string frame(40001, '\x22');
    ASSERT_TRUE(read.Read(Stuff(frame)));
    EXPECT_EQ(read.state->carry.FrameLength, 32767);
    const std::string hex = std::string(2 * kMaxHexBytes, '2') + "...";
    EXPECT_EQ(read.state->carry.FrameHexText, hex);
    EXPECT_EQ(read.capture.frameLog, "40001 | " + hex + "\r\n");
    EXPECT_EQ(read.state->store.Count(), 0);
  }
}

TEST(KissReader, EveryByteValueSurvivesStuffingAndReading) {
  std::string frame(1, '\0');
  for (int v = 0; v < 256; ++v) frame += static_cast<char>(v);
  const std::string stuffed = Stuff(frame);
  ASSERT_EQ(stuffed.size(), frame.size() + 4);  // two FENDs, two escaped bytes
  // The only FEND after the first is the closing one, so no data byte travels as a bare C0.
  EXPECT_EQ(stuffed.find('\xC0', 1), stuffed.size() - 1);
  for (std::size_t i = 0; i + 1 < stuffed.size(); ++i) {
    if (stuffed[i] == '\xDB') {
      EXPECT_TRUE(stuffed[i + 1] == '\xDC' || stuffed[i + 1] == '\xDD') << i;
    }
  }

  KissRead read;
  ASSERT_TRUE(read.Read(stuffed));
  EXPECT_EQ(read.state->carry.FrameLength, 257);
  EXPECT_EQ(read.state->carry.FrameHexText, Hex(frame.substr(1)));
  for (int v = 0; v < 256; ++v) EXPECT_EQ(read.state->carry.FrameBuffer[static_cast<std::size_t>(v)], v);
}

TEST(KissReader, FileThatCannotBeOpenedChangesNothing) {
  KissRead read;
  read.state->carry.LastRxTime = "2016-05-01 10:22:33";
  read.state->carry.FrameBuffer[0] = 0x42;
  read.state->carry.FrameLength = 7;
  AppendBlankRecords(read.state->store, 3);

  // A missing file gives CannotOpen with errno ENOENT, and a folder path also gives CannotOpen.
  // Nothing is logged, and the carry and the three records stay as set.
  const ReadResult missing = ReadKissLog(read.state->store, read.state->carry, read.dir.File("missing.kss"), read.capture.sink());
  EXPECT_EQ(missing.status, ReadStatus::CannotOpen);
  EXPECT_EQ(missing.error, ENOENT);
  const ReadResult folder = ReadKissLog(read.state->store, read.state->carry, read.dir.path().string(), read.capture.sink());
  EXPECT_EQ(folder.status, ReadStatus::CannotOpen);

  EXPECT_EQ(read.capture.frameLog, "");
  EXPECT_EQ(read.state->carry.LastRxTime, "2016-05-01 10:22:33");
  EXPECT_EQ(read.state->carry.FrameBuffer[0], 0x42);
  EXPECT_EQ(read.state->carry.FrameLength, 7);
  EXPECT_EQ(read.state->store.Count(), 3);
}

TEST(KissReader, DecodesWithoutASink) {
  KissRead read;
  // A default ReadSink captures no log, yet the beacon is still decoded into the store.
  ASSERT_TRUE(ReadKissLog(read.state->store, read.state->carry, read.dir.Write("log.kss", Beacon()), ReadSink{}));
  EXPECT_EQ(DumpRecord(read.state->store[1]), BeaconDump(""));
}

}  // namespace
}  // namespace bt
