/*
 * Tests the hex-dump text reader. ParseHexText turns one token into a number. ScanHexDumpText, and
 * HexDumpScanner fed in pieces, write offset lines into the carry's FrameBuffer, read "pdu_length"
 * lines into FrameLength and time lines into LastRxTime, and decode a frame into the store at each
 * rule of asterisks. ReadHexDumpLog runs this over a whole file, reports its size and last line
 * number as load info, and starts the store's records again for each file, while the carry passes
 * on to the next file. Each case takes a FreshReading, so no state leaks between cases.
 */
#include "input/hexdump_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "input/kiss_reader.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::BeaconLines;
using testutil::AppendBlankRecords;
using testutil::Reading;

using testutil::BufferHex;
using testutil::Capture;
using testutil::DumpRecords;
using testutil::FreshReading;
using testutil::Printable;
using testutil::TempDir;

// Thirty-three asterisks is the shortest rule that ends a frame; EndOfFrameLines shows that 32
// decode nothing.
constexpr std::string_view kRule = "*********************************";  // 33

// One beacon as a dump: VZ8HRW, OBC time 0x00C0DB10, a battery temperature of -2.
std::string BeaconDump(std::string_view eol) {
  // The time line is 19 characters, so with one LF as eol, substr(20) drops it and replace(0, 19,
  // ...) swaps in another time.
  std::string text;
  text += "2026-03-14 10:20:30";
  text += eol;
  text += "pdu_length = 24";
  text += eol;
  text += "0000: 00 82 00 17 00 C0 DB 10 56 5A 38 48 52 57 9D BE";
  text += eol;
  text += "0010: 58 2E 0E 09 18 10 FE";
  text += eol;
  text += "*************************************************";
  text += eol;
  return text;
}

// The DumpRecords text that follows the reception time for BeaconDump's beacon; obc=12638992 is
// 0x00C0DB10, and v=157 is its byte 9D.
constexpr std::string_view kBeaconRecord =
    "call=VZ8HRW obc=12638992 v=157 7.46 931.7647058823529 721.5686274509804 301.96078431372547 "
    "158.8235294117647 24 16 -2";

std::string Record(int index, std::string_view rx) {
  // Builds one expected DumpRecords line; index is the record's 1-based place in the store.
  return std::to_string(index) + ": rx=" + std::string(rx) + " " + std::string(kBeaconRecord) + "\n";
}

// A state whose buffer holds EE everywhere, so untouched positions stand out.
std::unique_ptr<Reading> MarkedState() {
  auto state = FreshReading();
  // No case writes EE, so any position still reading EE shows that the scan left it alone.
  state->carry.FrameBuffer.fill(0xEE);
  return state;
}

TEST(ParseHexText, Cases) {
  // A token may carry a 0x or &H prefix in either case, and leading zeros; reading stops at the
  // first non-hex character ("1G" gives 1) and skips a trailing CR. Empty text, a bare prefix, a
  // leading blank, a sign, or anything above 0x7FFFFFFF gives 0, so "80000000" never wraps
  // negative.
  const std::pair<std::string_view, std::int32_t> cases[] = {
      {"1F", 31},         {"1f", 31},          {"0x1f", 31},        {"0X1F", 31},
      {"&H1F", 31},       {"&h1f", 31},        {"00000000001F", 31}, {"1F\r", 31},
      {"1G", 1},          {"", 0},             {"zz", 0},           {"0x", 0},
      {"&H", 0},          {" 1F", 0},          {"-5", 0},           {"0x0x5", 0},
      {"7FFFFFFF", 2147483647},                {"80000000", 0},     {"FFFFFFFFFF", 0},
  };
  // Printable makes a CR visible in the failure message.
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseHexText(text), value) << '"' << Printable(text) << '"';
}

TEST(HexLines, WriteBytesAtTheirOffsets) {
  struct Case {
    std::string_view name;
    std::string_view lines;
    // Eighteen positions cover one line's 16 bytes plus two more, so the second line at offset
    // 0010 can be seen.
    std::string_view buffer;  // positions 0 to 17
  };
  // Tokens are split on single blanks. An empty token writes 0, as do zz, -1 and an overflowing
  // value, because ParseHexText returns 0 for them; a value of 256 or more leaves its position
  // untouched. Only 16 tokens count on each line. The last three cases write nothing, while 000a,
  // 001FF and 00200 (next test) are accepted.
  const Case cases[] = {
      {"sixteen tokens, then offset 0010",
       "0000: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n0010: A0 A1",
       "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF A0 A1"},
      {"eight tokens leave the rest", "0000: 01 02 03 04 05 06 07 08",
       "01 02 03 04 05 06 07 08 EE EE EE EE EE EE EE EE EE EE"},
      {"prefixes and lower case", "0000: 0x1f 0X1F &h1f &H1F 1F 1f ab",
       "1F 1F 1F 1F 1F 1F AB EE EE EE EE EE EE EE EE EE EE EE"},
      {"lower-case offset", "000a: 01 02", "EE EE EE EE EE EE EE EE EE EE 01 02 EE EE EE EE EE EE"},
      {"double blank gives an empty token", "0000:  01 02",
       "00 01 02 EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"},
      {"trailing blank gives an empty token", "0000: 01 ",
       "01 00 EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"},
      {"256 and beyond write nothing, text writes 0", "0000: 01 100 03 zz -1 FFFFFFFFFF 07",
       "01 EE 03 00 00 00 07 EE EE EE EE EE EE EE EE EE EE EE"},
      {"token 17 is ignored", "0000: 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 02",
       "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 EE EE"},
      {"carriage return after the last token", "0000: 01 02\r",
       "01 02 EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"},
      {"not a hex line: 0x offset", "0x0000: 01 02", "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"},
      {"not a hex line: offset 0100", "0100: 01 02", "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"},
      {"not a hex line: leading blank", " 0000: 01 02", "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"},
  };
  for (const Case& c : cases) {
    auto state = MarkedState();
    // The empty sink means no beacon is handed out; only the buffer is checked.
    ScanHexDumpText(state->store, state->carry, c.lines, {});
    EXPECT_EQ(BufferHex(*state, 0, 18), c.buffer) << c.name;
  }
}

TEST(HexLines, PositionsBeyond512AreDropped) {
  auto state = MarkedState();
  // 0x1FF is 511, so 11 lands there and 22 at 512. The next line's 44 then overwrites 512, which
  // is the last position kept; 33, 55 and 66 would fall past it.
  ScanHexDumpText(state->store, state->carry, "001FF: 11 22 33\n00200: 44 55\n00201: 66", {});
  EXPECT_EQ(BufferHex(*state, 509, 4), "EE EE 11 44");
}

TEST(LengthLines, NumberFromPositionFourteen) {
  // Counting from 1, the number starts at character 14. Leading blanks and trailing words are
  // allowed. A value outside int16 leaves the old length, and text that is no number sets 0. With
  // "  pdu_length = 7", position 14 holds the "=", so the result is 0.
  const std::pair<std::string_view, std::int16_t> cases[] = {
      {"pdu_length = 24", 24},
      {"pdu_length = 24\r", 24},
      {"pdu_length =    17 bytes", 17},
      {"pdu_length = -5", -5},
      {"pdu_length = 32767", 32767},
      {"pdu_length = -32768", -32768},
      {"pdu_length = 32768", 99},   // too large: unchanged
      {"pdu_length = -32769", 99},
      {"pdu_length = 4000000000", 99},
      {"pdu_length = abc", 0},
      {"pdu_length =", 0},          // shorter than 14 characters
      {"  pdu_length = 7", 0},      // position 14 holds the "="
      {"rx pdu_length:123", 0},
  };
  for (const auto& [line, length] : cases) {
    auto state = FreshReading();
    // The value 99 marks "left unchanged" in the cases above.
    state->carry.FrameLength = 99;
    ScanHexDumpText(state->store, state->carry, line, {});
    EXPECT_EQ(state->carry.FrameLength, length) << '"' << Printable(line) << '"';
  }
}

TEST(TimeLines, WholeLineBecomesTheReceptionTime) {
  // The whole line is kept as the time, CR and trailing words included; a line with a leading
  // blank, a slash, or 1999 keeps the previous time.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2016-05-01 10:22:33", "2016-05-01 10:22:33"},
      {"2016-05-01 10:22:33\r", "2016-05-01 10:22:33\r"},
      {"2016-05-01 10:22:33.123456 UTC, pass 42", "2016-05-01 10:22:33.123456 UTC, pass 42"},
      {"20xx-yy-", "20xx-yy-"},  // only positions 1, 2, 5 and 8 are looked at
      {"2016/05/01 10:22:33", "(old)"},
      {"1999-12-31 23:59:59", "(old)"},
      {" 2016-05-01 10:22:33", "(old)"},
  };
  for (const auto& [line, rx] : cases) {
    auto state = FreshReading();
    state->carry.LastRxTime = "(old)";
    ScanHexDumpText(state->store, state->carry, line, {});
    // Both sides go through Printable so that a kept CR shows in the message.
    EXPECT_EQ(Printable(state->carry.LastRxTime), Printable(rx)) << '"' << Printable(line) << '"';
  }
}

TEST(TimeLines, OneStoredTextPerTimeLineWhateverItsLength) {
  // The frame of BeaconDump without its time line.
  const std::string frame = BeaconDump("\n").substr(20);
  // Past the scanner's line cap a time line is built as its bytes arrive; runs of
  // asterisks short of a rule, split between pieces, leave it a time line.
  const std::string longTime = "2026-03-14 10:20:30 " + std::string(100'000, 'x') + " \xE9" + std::string(32, '*') + "x\r";
  // Each run of 32 asterisks is broken by a dash, so no run reaches 33 wherever a piece boundary
  // falls.
  std::string otherLongTime = "2026-03-14 10:20:40";
  while (otherLongTime.size() < 70'000) otherLongTime += std::string(32, '*') + "-";
  const std::string shortTime = "2026-03-14 10:20:35";
  // The order is two frames, then one, then two, giving five records that match wanted in order.
  const std::string text = longTime + "\n" + frame + frame + shortTime + "\n" + frame + otherLongTime + "\n" + frame + frame;
  const std::string wanted[] = {longTime, longTime, shortTime, otherLongTime, otherLongTime};
  // Which records share one stored text: those of one time line and no others.
  const std::string sharing = "1=2 3 4=5";

  const auto check = [&](const Reading& state, const std::string& how) {
    ASSERT_EQ(state.store.Count(), 5) << how;
    std::string shared;
    for (int r = 1; r <= 5; ++r) {
      EXPECT_TRUE(state.store[r].RxTime == wanted[r - 1]) << how << ", record " << r;
      // SharesWith tests whether two records hold the same stored text, which equal contents alone
      // would not show.
      if (r > 1) shared += state.store[r].RxTime.SharesWith(state.store[r - 1].RxTime) ? "=" : " ";
      shared += std::to_string(r);
    }
    EXPECT_EQ(shared, sharing) << how;
    // The carry's time must be the very text the last record holds.
    EXPECT_TRUE(state.carry.LastRxTime.SharesWith(state.store[5].RxTime)) << how;
  };
  auto whole = FreshReading();
  ScanHexDumpText(whole->store, whole->carry, text, {});
  check(*whole, "whole text");
  for (const std::size_t piece : {std::size_t{1000}, std::size_t{4099}, text.size()}) {
    auto state = FreshReading();
    // Both long time lines exceed this 65536-byte cap; the piece sizes below split them at
    // different places.
    HexDumpScanner scanner(state->store, state->carry, 64 * 1024);
    for (std::size_t at = 0; at < text.size(); at += piece) scanner.Feed(std::string_view(text).substr(at, piece));
    // Finish ends the last piece; the records are checked only after it.
    scanner.Finish({});
    check(*state, "pieces of " + std::to_string(piece));
  }
}

TEST(EndOfFrameLines, DecodeOnlyWhenTheFirstByteIsZero) {
  struct Case {
    std::string_view name;
    std::string text;
    int records;
  };
  // Decoding needs byte 0 to be zero. A rule can sit inside other text, and each rule decodes the
  // current bytes again.
  const Case cases[] = {
      {"rule of 33", BeaconDump("\n"), 1},
      {"first byte not 0", "0000: 01\n" + std::string(kRule), 0},
      {"32 asterisks are no rule", "0000: 00\n" + std::string(kRule.substr(1)), 0},
      {"rule inside other text", "0000: 00\n-- " + std::string(kRule) + " --", 1},
      {"two rules, same bytes", BeaconDump("\n") + std::string(kRule), 2},
      // A line that is both: its bytes are written before the rule is looked at.
      {"hex line holding the rule", "0000: 00 " + std::string(kRule), 1},
  };
  for (const Case& c : cases) {
    auto state = MarkedState();
    ScanHexDumpText(state->store, state->carry, c.text, {});
    EXPECT_EQ(state->store.Count(), c.records) << c.name;
  }

  // The extra rule decodes the same buffer a second time, so both records carry the one time.
  auto twice = FreshReading();
  ScanHexDumpText(twice->store, twice->carry, BeaconDump("\n") + std::string(kRule), {});
  EXPECT_EQ(DumpRecords(*twice), Record(1, "2026-03-14 10:20:30") + Record(2, "2026-03-14 10:20:30"));
}

TEST(HexDumpReader, FirstByteLeftByAKissFrameBlocksDecoding) {
  auto state = FreshReading();
  KissFramer framer;
  const std::uint8_t frame[] = {0xC0, 0x00, 0x05, 0x06, 0xC0};
  // The KISS reader drops the frame's leading 00 command byte, so 05 lands in position 0 of the
  // FrameBuffer that the hex reader shares.
  FeedKissBytes(framer, frame, state->store, state->carry, {});
  FinishKissBytes(framer, state->store, state->carry, {});
  ASSERT_EQ(state->carry.FrameBuffer[0], 0x05);
  // Only positions from 1 on are written, so position 0 keeps the KISS frame's 05.
  ScanHexDumpText(state->store, state->carry, "0001: 00 00 00\n" + std::string(kRule) + "\n", {});
  EXPECT_EQ(state->store.Count(), 0);
}

TEST(HexDumpReader, LoadInfoTellsSizeAndLastLineNumber) {
  // Load info is "size | last line number". The line number counts the LFs, so "a\r\nb" gives 1,
  // and an empty file gives -1.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "0 | -1"},
      {"abc", "3 | 0"},
      {"a\nb\n", "4 | 2"},
      {"a\r\nb", "4 | 1"},
      {"\n", "1 | 1"},
  };
  for (const auto& [text, info] : cases) {
    TempDir dir;
    auto state = FreshReading();
    Capture capture;
    ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, dir.Write("log.txt", text), capture.sink()));
    EXPECT_EQ(capture.loadInfo, std::vector<std::string>{std::string(info)}) << Printable(text);
    EXPECT_EQ(state->store.Count(), 0);
  }
}

TEST(HexDumpReader, CrLfAndLfFilesGiveTheSameValues) {
  TempDir dir;
  auto lf = FreshReading();
  auto crlf = FreshReading();
  Capture lfInfo, crlfInfo;
  ASSERT_TRUE(ReadHexDumpLog(lf->store, lf->carry, dir.Write("lf.txt", BeaconDump("\n")), lfInfo.sink()));
  ASSERT_TRUE(ReadHexDumpLog(crlf->store, crlf->carry, dir.Write("crlf.txt", BeaconDump("\r\n")), crlfInfo.sink()));
  EXPECT_EQ(DumpRecords(*lf), Record(1, "2026-03-14 10:20:30"));
  // A CRLF file keeps the CR in the time, shown as \x0D, while the length parse stops before it
  // and still reads 24.
  EXPECT_EQ(DumpRecords(*crlf), Record(1, "2026-03-14 10:20:30\\x0D"));
  EXPECT_EQ(crlf->carry.FrameLength, 24);
  // 167 bytes over five lines; the CRLF file adds one CR per line, giving 172.
  EXPECT_EQ(lfInfo.loadInfo, std::vector<std::string>{"167 | 5"});
  EXPECT_EQ(crlfInfo.loadInfo, std::vector<std::string>{"172 | 5"});
}

TEST(HexDumpReader, EachFileStartsTheRecordsAgain) {
  TempDir dir;
  auto state = FreshReading();
  // Pre-set dropped count, to show that reading a file resets it to 0.
  state->store.CountDropped(4);
  const std::string first = BeaconDump("\n") + BeaconDump("\n") + BeaconDump("\n");
  std::string second = BeaconDump("\n");
  second.replace(0, 19, "2026-03-14 11:00:00");
  ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, dir.Write("first.txt", first), {}));
  EXPECT_EQ(state->store.Count(), 3);
  EXPECT_EQ(state->store.Dropped(), 0);
  ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, dir.Write("second.txt", second), {}));
  // The second file counts from record 1 again, so only one record is current.
  EXPECT_EQ(DumpRecords(*state), Record(1, "2026-03-14 11:00:00"));
  EXPECT_EQ(state->store[2].RxTime, "2026-03-14 10:20:30");  // kept, no longer current
}

TEST(HexDumpReader, ReceptionTimeCarriesOverIntoTheNextFile) {
  TempDir dir;
  auto state = FreshReading();
  state->carry.LastRxTime = "2016-05-01 10:22:33";
  std::string dump = BeaconDump("\n");
  dump.erase(0, dump.find('\n') + 1);  // no time line of its own
  // With no time line in the file, the frame takes the time left in the carry.
  ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, dir.Write("log.txt", dump), {}));
  EXPECT_EQ(DumpRecords(*state), Record(1, "2016-05-01 10:22:33"));
}

TEST(HexDumpReader, FileWithoutLengthChangesNothing) {
  TempDir dir;
  auto state = FreshReading();
  AppendBlankRecords(state->store, 3);
  state->carry.LastRxTime = "2016-05-01 10:22:33";
  state->carry.FrameBuffer[0] = 0x42;
  Capture capture;
  // Neither a missing file nor a folder gets past reading its length. No load info is reported,
  // and the store, time and buffer keep the values set above.
  const ReadResult missing = ReadHexDumpLog(state->store, state->carry, dir.File("missing.txt"), capture.sink());
  EXPECT_EQ(missing.status, ReadStatus::CannotReadLength);
  EXPECT_EQ(missing.error, ENOENT);
  const ReadResult folder = ReadHexDumpLog(state->store, state->carry, dir.path().string(), capture.sink());
  EXPECT_EQ(folder.status, ReadStatus::CannotReadLength);
  EXPECT_TRUE(capture.loadInfo.empty());
  EXPECT_EQ(state->store.Count(), 3);
  EXPECT_EQ(state->carry.LastRxTime, "2016-05-01 10:22:33");
  EXPECT_EQ(state->carry.FrameBuffer[0], 0x42);
}

// The outputs beside the store (the archive, the queue) take each beacon as a value:
// every beacon's 23 bytes, its time line and that time as a number reach the sink, also
// the ones the store has no room for, by every way of reading, and the records stay what
// they are without it.
TEST(HexDumpReader, EveryBeaconGoesOnAsAValueWithItsTime) {
  // Two beacons of their own times; a frame that is no beacon; a beacon whose rule ends a
  // line longer than the scanner's cap; one more at the second time line.
  std::string second = BeaconDump("\n");
  second.replace(0, 19, "2026-03-14 10:20:40");
  // Byte 0 stays 00, so this altered frame still decodes and is still handed on.
  second.replace(second.find("00 82 00 17"), 11, "00 01 02 03");
  // The 05 06 frame is no beacon. The last frame rewrites only bytes 0 to 3, so its other bytes
  // come from the earlier beacon, and it keeps the 10:20:40 time. Its rule line, 133 characters
  // long, is past the cap of 48 used below.
  const std::string text = BeaconDump("\n") + second + "0000: 05 06\n" + std::string(kRule) + "\n" + "0000: 00 82 00 17\n" +
                           std::string(100, '-') + std::string(kRule) + "\n";
  // Fields: time text, that time in epoch milliseconds (whole seconds for a text log), an empty
  // station, the source, and the 23 bytes in hex.
  const std::string first = "2026-03-14 10:20:30|1773483630000||text|00820017" "00C0DB10565A38485257" "9DBE582E0E091810FE";
  const std::string wanted = first + "\n" +
                             "2026-03-14 10:20:40|1773483640000||text|00010203" "00C0DB10565A38485257" "9DBE582E0E091810FE\n" +
                             "2026-03-14 10:20:40|1773483640000||text|00820017" "00C0DB10565A38485257" "9DBE582E0E091810FE\n";
  BeaconLines seen;
  ReadSink sink;
  sink.beacons = &seen;
  auto plain = FreshReading();
  ScanHexDumpText(plain->store, plain->carry, text, {});
  ASSERT_EQ(plain->store.Count(), 3);

  const auto check = [&](const Reading& state, const std::string& how) {
    EXPECT_EQ(seen.lines, wanted) << how;
    EXPECT_EQ(DumpRecords(state), DumpRecords(*plain)) << how;
    // Cleared so that each way of reading is compared from empty.
    seen.lines.clear();
  };
  auto whole = FreshReading();
  ScanHexDumpText(whole->store, whole->carry, text, sink);
  check(*whole, "whole text");
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size()}) {
    auto state = FreshReading();
    // A cap of 48 with pieces of 1 and 7 bytes splits the rule line and every other line at many
    // points.
    HexDumpScanner scanner(state->store, state->carry, 48, &seen);
    for (std::size_t at = 0; at < text.size(); at += piece) scanner.Feed(std::string_view(text).substr(at, piece));
    scanner.Finish({});
    check(*state, "pieces of " + std::to_string(piece));
  }
  TempDir dir;
  auto file = FreshReading();
  ASSERT_TRUE(ReadHexDumpLog(file->store, file->carry, dir.Write("log.txt", text), sink));
  check(*file, "file");

  // A full store drops the record, not the beacon.
  std::string many;
  // Two beacons more than the store holds.
  for (int i = 0; i < kRecordCapacity + 2; ++i) many += BeaconDump("\n");
  BeaconLines handed;
  // Only the count is checked here.
  handed.keepLines = false;
  sink.beacons = &handed;
  auto full = FreshReading();
  ScanHexDumpText(full->store, full->carry, many, sink);
  EXPECT_EQ(full->store.Count(), kRecordCapacity);
  EXPECT_EQ(handed.count, kRecordCapacity + 2);
}

}  // namespace
}  // namespace bt
