// Hostile log files, made at test time: huge frames, no frames, noise, huge lines,
// folders and missing files. Memory must stay bounded by the hex cap, whatever the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "core/telemetry.h"
#include "input/hexdump_reader.h"
#include "input/kiss_reader.h"
#include "test_robustness_support.h"

namespace bt {
namespace {

using testutil::AppendBlankRecords;
using testutil::Reading;

using testing::Capture;
using testing::TempDir;
using testing::WriteBytes;

constexpr std::size_t kMiB = 1024 * 1024;
// A frame log line can hold at most: a length, " | ", the capped hex text, "..." and CR LF.
constexpr std::size_t kMaxLogLine = 20 + 3 + 2 * kMaxHexBytes + 3 + 2;

std::unique_ptr<Reading> FreshReading() { return std::make_unique<Reading>(); }

// Reproducible bytes; the listed values are replaced by 0x01 so the caller controls framing.
std::string NoiseBytes(std::size_t size, std::uint32_t seed, std::string_view banned = {}) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // The top 8 bits of each 32-bit draw make one byte; a fixed seed gives the same file on every
    // run.
    c = static_cast<char>(rng() >> 24);
    // With banned empty, all 256 byte values can occur.
    if (banned.find(c) != std::string_view::npos) c = '\x01';
  }
  return bytes;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (char c : bytes) {
    // The value goes through unsigned char first so that a byte such as 0xC0 prints as "C0" and
    // not as a sign-extended value.
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += two;
  }
  return out;
}

// What the frame log shows for an unstuffed frame: its length, and at most kMaxHexBytes
// bytes after the type byte.
std::string LogLine(std::string_view frame) {
  // The first byte of the frame is its type byte and is never shown; frame must not be empty.
  const std::string_view shown = frame.substr(1, kMaxHexBytes);
  // "..." is added only when more than kMaxHexBytes bytes follow the type byte; a one-byte frame
  // gives "1 | \r\n".
  return std::to_string(frame.size()) + " | " + Hex(shown) + (frame.size() - 1 > kMaxHexBytes ? "..." : "") + "\r\n";
}

std::string Beacon(std::string_view callsign) {
  // A six-character callsign keeps the payload at 23 bytes, so the frame is 24 bytes long, the
  // only length stored as a beacon.
  std::string payload(23, '\0');
  payload.replace(8, 6, callsign);
  payload[14] = '\x42';
  return std::string(1, '\0') + payload;
}

// ---- KISS logs ---------------------------------------------------------------------------

TEST(RobustKissFile, FiveMegabytesWithoutFendYieldNoFrame) {
  TempDir dir;
  const std::string path = dir.File("nofend.kss");
  // With every 0xC0 (FEND) byte replaced, no frame ever starts, and the carry state must stay
  // exactly as new.
  WriteBytes(path, NoiseBytes(5 * kMiB, 1, "\xC0"));
  auto state = FreshReading();
  Capture capture;
  ASSERT_TRUE(ReadKissLog(state->store, state->carry, path, capture.Sink()));
  EXPECT_TRUE(capture.lines.empty());
  EXPECT_EQ(state->store.Count(), 0);
  EXPECT_EQ(state->carry.FrameLength, 0);
  EXPECT_TRUE(state->carry.FrameHexText.empty());
  EXPECT_TRUE(std::all_of(state->carry.FrameBuffer.begin(), state->carry.FrameBuffer.end(), [](auto b) { return b == 0; }));
}

TEST(RobustKissFile, FiveMegabytesOfOneUnclosedFrameLogOneCappedLine) {
  TempDir dir;
  const std::string path = dir.File("oneframe.kss");
  // Leaving out 0xC0 and 0xDB means no escape sequences occur, so the frame on disk is unchanged;
  // with the leading FEND the file is exactly 5 MiB.
  const std::string frame = NoiseBytes(5 * kMiB - 1, 2, "\xC0\xDB");
  WriteBytes(path, "\xC0" + frame);
  auto state = FreshReading();
  Capture capture;
  ASSERT_TRUE(ReadKissLog(state->store, state->carry, path, capture.Sink()));
  ASSERT_EQ(capture.lines.size(), 1u);
  // 5242879 is 5 × 1048576 − 1, the full length, even though the length field stops at 32767.
  EXPECT_TRUE(capture.lines[0].starts_with("5242879 | "));
  EXPECT_EQ(capture.lines[0], LogLine(frame));
  EXPECT_LE(capture.lines[0].size(), kMaxLogLine);
  // The kept hex text holds the capped hex plus the three-character "...".
  EXPECT_EQ(state->carry.FrameHexText.size(), 2 * kMaxHexBytes + 3);
  EXPECT_EQ(state->carry.FrameLength, 32767);
  // The buffer drops the type byte, so position 512 holds frame byte 513.
  EXPECT_EQ(state->carry.FrameBuffer[512], static_cast<std::uint8_t>(frame[513]));
}

// One frame of each length between FENDs: what is logged, kept and decoded.
TEST(RobustKissFile, FramesOfEveryAwkwardLength) {
  // The lengths sit on either side of 513, 4097 and the 16-bit limit 32768; 65536 + 24 would wrap
  // to 24.
  const std::size_t lengths[] = {1,    24,   513,   514,   515,   4097, 4098,
                                 32767, 32768, 65536 + 24, 100 * 1024};
  TempDir dir;
  for (std::size_t length : lengths) {
    SCOPED_TRACE("frame of " + std::to_string(length) + " bytes");
    // Also leaving out 0xEE means every buffer byte the frame did not write still shows the 0xEE
    // fill.
    std::string frame = NoiseBytes(length, static_cast<std::uint32_t>(length), "\xC0\xDB\xEE");
    frame[0] = '\0';
    const std::string path = dir.File("frame" + std::to_string(length) + ".kss");
    WriteBytes(path, "\xC0" + frame + "\xC0");
    auto state = FreshReading();
    state->carry.FrameBuffer.fill(0xEE);
    Capture capture;
    ASSERT_TRUE(ReadKissLog(state->store, state->carry, path, capture.Sink()));

    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], LogLine(frame));
    // The length saturates at 32767 rather than wrapping.
    EXPECT_EQ(state->carry.FrameLength, static_cast<std::int16_t>(std::min<std::size_t>(length, 32767)));
    // Only a frame of exactly 24 bytes is a beacon; 65560 must not pass for 24 in 16 bits.
    EXPECT_EQ(state->store.Count(), length == 24 ? 1 : 0);
    for (std::size_t k = 0; k < state->carry.FrameBuffer.size(); ++k) {
      // Position k holds frame byte k + 1 for as many bytes as the buffer and the frame allow;
      // every later position keeps its fill.
      const std::uint8_t wanted = k + 1 < length ? static_cast<std::uint8_t>(frame[k + 1]) : 0xEE;
      ASSERT_EQ(state->carry.FrameBuffer[k], wanted) << "FrameBuffer(" << k << ")";
    }
  }
}

TEST(RobustKissFile, BeaconAfterAHugeFrameStillDecodes) {
  TempDir dir;
  const std::string path = dir.File("huge-then-beacon.kss");
  // The noise may hold 0xDB escape bytes, but no FEND, so it stays one frame.
  std::string stream = "\xC0" + NoiseBytes(100 * 1024, 3, "\xC0") + "\xC0";
  stream += StuffKissFrame(std::span(reinterpret_cast<const std::uint8_t*>(Beacon("VZ4QLP").data()), 24));
  WriteBytes(path, stream);
  auto state = FreshReading();
  Capture capture;
  ASSERT_TRUE(ReadKissLog(state->store, state->carry, path, capture.Sink()));
  // One log line for each frame: the huge one and the beacon.
  EXPECT_EQ(capture.lines.size(), 2u);
  ASSERT_EQ(state->store.Count(), 1);
  // The store is indexed from 1.
  EXPECT_EQ(state->store[1].Callsign, "VZ4QLP");
  EXPECT_EQ(state->carry.FrameLength, 24);
}

TEST(RobustKissFile, MoreBeaconsThanTheStoreHoldsStopAtItsCapacity) {
  TempDir dir;
  const std::string path = dir.File("many.kss");
  const std::string beacon = Beacon("VZ8HRW");
  std::string stream;
  // Each beacon is only preceded by a FEND. The next FEND ends it, and the file's end ends the
  // last one, which is still logged and stored.
  for (int i = 0; i < kRecordCapacity + 5; ++i) stream += "\xC0" + beacon;
  WriteBytes(path, stream);
  auto state = FreshReading();
  Capture capture;
  ASSERT_TRUE(ReadKissLog(state->store, state->carry, path, capture.Sink()));
  EXPECT_EQ(capture.lines.size(), static_cast<std::size_t>(kRecordCapacity + 5));
  EXPECT_EQ(state->store.Count(), kRecordCapacity);
  // Five beacons beyond capacity are counted as dropped; the last slot still holds a beacon.
  EXPECT_EQ(state->store.Dropped(), 5);
  EXPECT_EQ(state->store[kRecordCapacity].Callsign, "VZ8HRW");
}

// ---- Both readers on noise ---------------------------------------------------------------

TEST(RobustNoise, OneMegabyteOfRandomBytesThroughBothReaders) {
  TempDir dir;
  const std::string path = dir.File("noise.bin");
  const std::string noise = NoiseBytes(kMiB, 20170619);
  WriteBytes(path, noise);

  auto state = FreshReading();
  Capture kiss;
  ASSERT_TRUE(ReadKissLog(state->store, state->carry, path, kiss.Sink()));
  EXPECT_FALSE(kiss.lines.empty());
  // Frames of length 24 that happen to occur in the noise are the ones stored, up to capacity.
  const auto beacons = std::count_if(kiss.lines.begin(), kiss.lines.end(),
                                     [](const std::string& line) { return line.starts_with("24 | "); });
  EXPECT_EQ(state->store.Count(), std::min<std::int64_t>(beacons, kRecordCapacity));
  for (const std::string& line : kiss.lines) ASSERT_LE(line.size(), kMaxLogLine);
  EXPECT_LE(state->carry.FrameHexText.size(), 2 * kMaxHexBytes + 3);

  Capture text;
  // The same state, already changed by the KISS reader, now goes through the text reader.
  ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, path, text.Sink()));
  EXPECT_TRUE(text.lines.empty());
  ASSERT_EQ(text.infos.size(), 1u);
  // The single info line is the file size and its count of '\n' bytes.
  EXPECT_EQ(text.infos[0], "1048576 | " + std::to_string(std::count(noise.begin(), noise.end(), '\n')));
  EXPECT_GE(state->store.Count(), 0);
  EXPECT_LE(state->store.Count(), kRecordCapacity);
}

// ---- Hex-dump text logs ------------------------------------------------------------------

TEST(RobustTextFile, TenMegabyteHexLineDecodesItsSixteenBytes) {
  TempDir dir;
  const std::string path = dir.File("hexline.txt");
  std::string line = "0000: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF pdu_length ";
  // Filler sizes the line to exactly 10 MiB, ending with 33 asterisks and no newline.
  line += std::string(10 * kMiB - line.size() - 33, 'x');
  line += std::string(33, '*');
  ASSERT_EQ(line.size(), 10 * kMiB);
  WriteBytes(path, line);
  auto state = FreshReading();
  Capture capture;
  ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, path, capture.Sink()));
  ASSERT_EQ(capture.infos.size(), 1u);
  // A size of 10485760 and zero newlines.
  EXPECT_EQ(capture.infos[0], "10485760 | 0");
  // k × 0x11 gives 0x00, 0x11, up to 0xFF, the sixteen hex bytes of the line.
  for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(state->carry.FrameBuffer[k], k * 0x11);
  EXPECT_EQ(state->carry.FrameBuffer[16], 0);
  ASSERT_EQ(state->store.Count(), 1);
  // The callsign is buffer bytes 8–13, that is 0x88 to 0xDD.
  EXPECT_EQ(state->store[1].Callsign, "\x88\x99\xAA\xBB\xCC\xDD");
}

TEST(RobustTextFile, TenMegabyteTimeLineIsTakenWhole) {
  TempDir dir;
  const std::string path = dir.File("timeline.txt");
  std::string line = "2017-06-19 12:34:56";
  line += std::string(10 * kMiB - line.size(), ' ');
  WriteBytes(path, line);
  auto state = FreshReading();
  Capture capture;
  ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, path, capture.Sink()));
  EXPECT_EQ(capture.infos.at(0), "10485760 | 0");
  // The whole 10 MiB line, padding included, is kept as the receive time.
  EXPECT_EQ(state->carry.LastRxTime.size(), 10 * kMiB);
  EXPECT_EQ(state->store.Count(), 0);
}

TEST(RobustTextFile, MoreFramesThanTheStoreHoldsStopAtItsCapacity) {
  TempDir dir;
  const std::string path = dir.File("many.txt");
  std::string text = "0000: 00\n";
  // The same 33-asterisk marker is repeated once per frame; each repetition stores another record
  // from the same buffer, and one is over capacity.
  for (int i = 0; i < kRecordCapacity + 1; ++i) text += std::string(33, '*') + "\n";
  WriteBytes(path, text);
  auto state = FreshReading();
  Capture capture;
  ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, path, capture.Sink()));
  EXPECT_EQ(state->store.Count(), kRecordCapacity);
  EXPECT_EQ(state->store.Dropped(), 1);
}

// ---- Paths that are no log file ----------------------------------------------------------

TEST(RobustLogPath, FolderOrMissingFileFailsBeforeTouchingAnything) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string path;
    int kissErrno;
  };
  const Case cases[] = {
      {"a folder", dir.path().string(), EISDIR},
      {"a missing file", dir.File("missing.kss"), ENOENT},
      {"a file under a missing folder", dir.File("nowhere/log.txt"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = FreshReading();
    // Seven records, a time and a buffer byte are set beforehand so any change by a failing reader
    // shows.
    AppendBlankRecords(state->store, 7);
    state->carry.LastRxTime = "kept";
    state->carry.FrameBuffer[0] = 0x5A;
    Capture capture;

    const ReadResult kiss = ReadKissLog(state->store, state->carry, c.path, capture.Sink());
    EXPECT_EQ(kiss.status, ReadStatus::CannotOpen);
    EXPECT_EQ(kiss.error, c.kissErrno);
    const ReadResult text = ReadHexDumpLog(state->store, state->carry, c.path, capture.Sink());
    // The text reader reports that it cannot read the length rather than that it cannot open the
    // file, and it gives no errno here.
    EXPECT_EQ(text.status, ReadStatus::CannotReadLength);

    EXPECT_TRUE(capture.lines.empty());
    EXPECT_TRUE(capture.infos.empty());
    // Both readers fail without logging anything or touching the store or the carry state.
    EXPECT_EQ(state->store.Count(), 7);
    EXPECT_EQ(state->carry.LastRxTime, "kept");
    EXPECT_EQ(state->carry.FrameBuffer[0], 0x5A);
  }
}

}  // namespace
}  // namespace bt
