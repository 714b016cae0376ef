/*
 * Tests the path text a file selection becomes and its splitting back into paths, reading a log by
 * the kind given, and the capped frame log. SelectionText gives one path as it stands; for several
 * it gives their common folder and then each name, all separated by NUL, and SplitSelection joins
 * folder and name with a slash. ReadLog takes the kind and ignores the extension. KISS reads add
 * to the records already held, while text reads start them again. FrameLogBuffer drops old lines
 * so its text stays within its cap.
 */
#include "input/loading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/kiss_reader.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::ByteVector;
using testutil::FreshReading;
using testutil::TempDir;

using Paths = std::vector<std::string>;
using namespace std::string_literals;

TEST(Selection, OneFileIsItsPath) {
  const std::string text = SelectionText({"/home/op/logs/pass 1.kss"});
  EXPECT_EQ(text, "/home/op/logs/pass 1.kss");
  EXPECT_EQ(SplitSelection(text), Paths{"/home/op/logs/pass 1.kss"});
}

TEST(Selection, SeveralFilesAreTheFolderAndTheirNames) {
  const Paths paths = {"/home/op/logs/a.kss", "/home/op/logs/b.kss", "/home/op/logs/c.txt"};
  const std::string text = SelectionText(paths);
  // The expected text needs the s suffix because a plain literal would end at its first NUL and
  // lose the names.
  EXPECT_EQ(text, "/home/op/logs\0a.kss\0b.kss\0c.txt"s);
  EXPECT_EQ(SplitSelection(text), paths);
}

TEST(Selection, RootFolderGivesADoubleSeparator) {
  const std::string text = SelectionText({"/a.kss", "/b.kss"});
  EXPECT_EQ(text, "/\0a.kss\0b.kss"s);
  // SplitSelection puts a slash between folder and name even when the folder is the root, so "/"
  // and "a.kss" give "//a.kss"; the next test shows such a path still opens.
  EXPECT_EQ(SplitSelection(text), (Paths{"//a.kss", "//b.kss"}));
}

TEST(Selection, DoubleSeparatorStillReads) {
  TempDir dir;
  // Twenty-four zero bytes stuffed as one KISS frame are one beacon, and the read below expects
  // exactly one record from it.
  const std::string beacon = StuffKissFrame(ByteVector(std::string(24, '\0')));
  dir.Write("x.kss", beacon);
  const Paths paths = SplitSelection(dir.path().string() + "/\0x.kss"s);
  ASSERT_EQ(paths, Paths{dir.path().string() + "//x.kss"});
  auto state = FreshReading();
  ASSERT_TRUE(ReadLog(state->store, state->carry, LogKind::Kiss, paths[0], {}));
  EXPECT_EQ(state->store.Count(), 1);
}

// A KISS log of n beacons, or a text log of n beacons, with OBC times 1..n.
std::string KissLog(int n) {
  std::string log;
  for (int i = 1; i <= n; ++i) {
    std::string frame(24, '\0');
    // Byte 8 of the frame becomes the OBC time: beacon i reads back with OBC time "i", as the
    // check of record 15 below shows.
    frame[8] = static_cast<char>(i);
    log += StuffKissFrame(ByteVector(frame));
  }
  return log;
}

std::string TextLog(int n) {
  std::string log;
  for (int i = 1; i <= n; ++i) {
    // One hex line whose eighth byte is i, then a rule of stars that ends the beacon.
    log += "0000: 00 00 00 00 00 00 00 " + HexByte(static_cast<std::uint8_t>(i)) + "\n";
    log += "*********************************\n";
  }
  return log;
}

TEST(ReadLog, KissLogsAccumulateTextLogsStartAgain) {
  TempDir dir;
  {
    auto state = FreshReading();
    ASSERT_TRUE(ReadLog(state->store, state->carry, LogKind::Kiss, dir.Write("ten.kss", KissLog(10)), {}));
    EXPECT_EQ(state->store.Count(), 10);
    ASSERT_TRUE(ReadLog(state->store, state->carry, LogKind::Kiss, dir.Write("five.kss", KissLog(5)), {}));
    EXPECT_EQ(state->store.Count(), 15);
    // Record 15 is the fifth beacon of the second log, so the first log's ten records were kept.
    EXPECT_EQ(state->store[15].ObcTime, "5");
  }
  {
    auto state = FreshReading();
    ASSERT_TRUE(ReadLog(state->store, state->carry, LogKind::Text, dir.Write("ten.txt", TextLog(10)), {}));
    EXPECT_EQ(state->store.Count(), 10);
    ASSERT_TRUE(ReadLog(state->store, state->carry, LogKind::Text, dir.Write("five.txt", TextLog(5)), {}));
    // Five, not fifteen: the second text read replaced the ten earlier records.
    EXPECT_EQ(state->store.Count(), 5);
    EXPECT_EQ(state->store[5].ObcTime, "5");
  }
}

TEST(ReadLog, KindDecidesNotTheExtension) {
  TempDir dir;
  auto state = FreshReading();
  ASSERT_TRUE(ReadLog(state->store, state->carry, LogKind::Kiss, dir.Write("beacons.txt", KissLog(2)), {}));
  EXPECT_EQ(state->store.Count(), 2);
  ASSERT_TRUE(ReadLog(state->store, state->carry, LogKind::Text, dir.Write("beacons.kss", KissLog(2)), {}));
  // The store held two records and now holds none, so the text read started it again even though
  // it found nothing.
  EXPECT_EQ(state->store.Count(), 0);  // bytes of KISS frames hold no hex line
}

TEST(ReadLog, ReportsEachReadersFailure) {
  TempDir dir;
  auto state = FreshReading();
  // A missing file fails at a different step for each kind: the KISS reader cannot open it, the
  // text reader cannot find its length.
  EXPECT_EQ(ReadLog(state->store, state->carry, LogKind::Kiss, dir.File("missing.kss"), {}).status, ReadStatus::CannotOpen);
  EXPECT_EQ(ReadLog(state->store, state->carry, LogKind::Text, dir.File("missing.txt"), {}).status, ReadStatus::CannotReadLength);
}

TEST(FrameLogBuffer, KeepsTheNewestWholeLinesWithinItsCap) {
  FrameLogBuffer log;
  // Lines run to about 44 bytes, so a 1000-byte cap trims the text many times over the 500 lines.
  log.cap = 1000;
  std::string all;
  for (int i = 0; i < 500; ++i) {
    const std::string line = std::to_string(i) + " | " + std::string(static_cast<std::size_t>(i % 37), 'A') + "\r\n";
    log.Append(line);
    all += line;
    ASSERT_LE(log.text.size(), log.cap) << "after line " << i;
  }
  // What is kept is the tail of everything logged, from the start of a line, and never
  // less than a quarter of the cap.
  ASSERT_GE(log.text.size(), log.cap / 4);
  EXPECT_EQ(all.substr(all.size() - log.text.size()), log.text);
  // The byte before the kept tail is a line feed, so the trimmed text begins exactly at the start
  // of a line.
  EXPECT_EQ(all[all.size() - log.text.size() - 1], '\n');
}

}  // namespace
}  // namespace bt
