// Reading files that fight back: a text log streamed in pieces of any size, files that
// cannot be opened or fail part-way, a 1 TB sparse file, a FIFO and a device that never
// end, and the cancel flag and progress every read honours.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "input/hexdump_reader.h"
#include "input/kiss_reader.h"
#include "input/loading.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::AppendBlankRecords;
using testutil::Reading;

using testutil::BufferHex;
using testutil::Capture;
using testutil::DumpRecords;
using testutil::FreshReading;
using testutil::Printable;
using testutil::TempDir;

// Everything a text scan leaves behind, as one text.
std::string Outcome(const Reading& state, const std::vector<std::string>& infos) {
  // Only the first 64 characters of the last reception time go into the text, with its full size
  // beside them, so a very long time line can still be compared.
  std::string out = DumpRecords(state);
  out += "dropped=" + std::to_string(state.store.Dropped()) + " length=" + std::to_string(state.carry.FrameLength);
  out += " rx=" + Printable(state.carry.LastRxTime.str().substr(0, 64)) + " rxsize=" + std::to_string(state.carry.LastRxTime.size());
  // The whole frame buffer is included, so the bytes of an unfinished frame must also match
  // between scans.
  out += "\nbuffer=" + BufferHex(state, 0, kFrameBufferSize) + "\n";
  for (const std::string& info : infos) out += "info=" + info + "\n";
  return out;
}

std::string WholeScan(std::string_view text) {
  auto state = FreshReading();
  Capture capture;
  // The whole text in one call is the reference result that every streamed scan must equal.
  ScanHexDumpText(state->store, state->carry, text, capture.sink());
  return Outcome(*state, capture.loadInfo);
}

std::string StreamedScan(std::string_view text, std::size_t pieceSize, std::size_t lineCap) {
  auto state = FreshReading();
  Capture capture;
  // The line cap is only passed on; the test below expects every cap, 0 among them, to give the
  // whole scan's result.
  HexDumpScanner scanner(state->store, state->carry, lineCap);
  // substr cuts the last piece short, and a piece size past the text's end feeds the text in one
  // go.
  for (std::size_t at = 0; at < text.size(); at += pieceSize) scanner.Feed(text.substr(at, pieceSize));
  // The sink is given only at Finish, so the load info is whatever the scanner reports after the
  // last piece.
  scanner.Finish(capture.sink());
  return Outcome(*state, capture.loadInfo);
}

std::string Beacon(char tag) {
  // The tag goes into the time's last digit and into one hex byte, so tag '2' gives 12:00:02 and
  // byte 20, and the three beacons differ.
  return "2017-06-19 12:00:0" + std::string(1, tag) + "\r\npdu_length = 23\r\n0000: 00 00 00 00 00 00 00 11 56 5A 34 51 4C " +
         std::string(1, tag) + "0 A5 C8\r\n0010: 55 33 33 66 FB 14 80\r\n" + std::string(40, '*') + "\r\n";
}

TEST(StreamedTextLog, AnyPiecesAndLineCapGiveTheWholeScansResult) {
  const std::string texts[] = {
      "",
      "\n",
      Beacon('1') + Beacon('2') + Beacon('3'),
      Beacon('1') + "0000: 00 00 00 00 00 00 00 00 41",  // last line without a line feed
      // Odd hex lines: prefixes, colons in the offset, empty and long tokens, overflow.
      "0:0:0: 0x11 &h22  0000000000000033 1FFFFFFFF 44 zz 55 66 77 88 99 AA BB CC DD EE FF 12 13\n"
      "00 \n0001 2 3\n00 0x\n001F: &H" + std::string(300, '0') + "7B\n" + std::string(33, '*') + "\n",
      // Length lines: blanks, signs, numbers too large, a mark late in a long line.
      "pdu_length = -32768\npdu_length =    +12x\npdu_length = 32768\n" + std::string(200, 'q') +
          "pdu_length   77\n        pdu_length\n",
      // Rules of every length and stars in other places.
      std::string(32, '*') + "\n" + "x" + std::string(33, '*') + "y\n**** " + std::string(33, '*') + "\n",
      // Time lines: long, short, at the text's end.
      "2016-06-19 " + std::string(500, 't') + "\r\n" + std::string(33, '*') + "\n20xx-yy-zz\n2016-0",
      "20\n2000-0\n200-0-00\n2016-06-19",
  };
  for (std::size_t t = 0; t < std::size(texts); ++t) {
    const std::string wanted = WholeScan(texts[t]);
    // Piece sizes run from single characters up to one more than the text, which feeds it whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                                    texts[t].size() + 1}) {
      // Caps 0 and 1 are the tightest; 1 << 16 is longer than any line in these texts.
      for (const std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{40}, std::size_t{1} << 16}) {
        ASSERT_EQ(StreamedScan(texts[t], piece, cap), wanted) << "text " << t << ", pieces of " << piece << ", cap " << cap;
      }
    }
  }
}

TEST(StreamedTextLog, MillionCharacterTimeLineIsKeptWholeAndSharedByItsRecords) {
  TempDir dir;
  // Nineteen characters of date and time, padded with spaces to a line of exactly one million
  // characters.
  const std::string timeLine = "2017-06-19 12:34:56" + std::string(1'000'000 - 19, ' ');
  std::string text = timeLine + "\n";
  const std::string frame = "0000: 00 00 00 00 00 00 00 00 56 5A 34 51 4C 50 A5 C8\n0010: 55 33 33 66 FB 14 80\n" +
                            std::string(33, '*') + "\n";
  // Enough frames to fill the store to kRecordCapacity, all under that one time line.
  for (int i = 0; i < kRecordCapacity; ++i) text += frame;
  const std::string path = dir.Write("long-time.txt", text);

  auto state = FreshReading();
  Capture capture;
  ASSERT_TRUE(ReadHexDumpLog(state->store, state->carry, path, capture.sink()));
  ASSERT_EQ(state->store.Count(), kRecordCapacity);
  EXPECT_EQ(state->store[1].RxTime, timeLine);
  for (int r = 1; r <= kRecordCapacity; ++r) {
    // Each record's reception time must share the carry's, so the store does not hold ten thousand
    // copies of a million characters.
    ASSERT_TRUE(state->store[r].RxTime.SharesWith(state->carry.LastRxTime)) << "record " << r << " holds a copy";
  }
  // The load info gives the file's size and its line count: one time line plus three lines for
  // each frame.
  EXPECT_EQ(capture.loadInfo, std::vector<std::string>{std::to_string(text.size()) + " | " +
                                                       std::to_string(1 + 3 * kRecordCapacity)});
}

// Runs body in a child process and gives its exit code: for what needs other privileges
// or limits than the test's own.
int InChild(const std::function<int()>& body) {
  // The child leaves through _exit with the body's result, so the parent's exit handlers and the
  // test framework never run in it.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 100 plus the signal number, which keeps it apart from the
  // small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(ReadFailures, TerabyteSparseTextLogIsReadInBoundedMemoryUntilCancelled) {
  TempDir dir;
  const std::string path = dir.File("huge.txt");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate to 2^40 bytes makes a 1 TB file without writing data; reading its holes gives zero
    // bytes.
    const bool sized = ::ftruncate(fd, off_t{1} << 40) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "this file system cannot hold a 1 TB sparse file";
  }
  // Under a 1 GB address-space limit, a reader that takes the whole size at once fails.
  // AddressSanitizer reserves far more address space than that; there, its own check of
  // an allocation that big catches such a reader.
  const int code = InChild([&] {
#if !defined(__SANITIZE_ADDRESS__)
    // 1u << 30 is 1 GiB for both the soft and the hard limit; 90 reports that the limit could not
    // be set.
    const rlimit limit{1u << 30, 1u << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 90;
#endif
    try {
      auto state = std::make_unique<Reading>();
      std::atomic<bool> cancel{false};
      std::uint64_t seenSize = 0;
      ReadSink sink;
      sink.progress = [&](std::uint64_t done, std::uint64_t size) {
        seenSize = size;
        // Cancel once 64 MiB (64 << 20) has been reported as done, far short of the file's size.
        if (done >= (std::uint64_t{64} << 20)) cancel = true;
      };
      sink.cancel = &cancel;
      const ReadResult result = ReadHexDumpLog(state->store, state->carry, path, sink);
      if (result.status != ReadStatus::Cancelled) return 2;
      // The size progress reported must be the whole 2^40, though the read never gets near it.
      return seenSize == std::uint64_t{1} << 40 ? 0 : 3;
    } catch (const std::bad_alloc&) {
      return 4;
    }
  });
  EXPECT_EQ(code, 0) << "2: not cancelled, 3: size not reported, 4: out of memory";
}

TEST(ReadFailures, LogWithoutReadPermissionCannotBeOpened) {
  TempDir dir;
  // The folder is open to everyone, so the child can reach the file and only the file's own
  // permission bits refuse it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string path = dir.Write("secret.txt", "0000: 00\n" + std::string(33, '*') + "\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // Root reads through permission bits: the reads happen as "nobody" in a child.
  const int code = InChild([&] {
    // When run as root, the child changes its user id with setuid; 90 tells the parent it could
    // not, and the test is skipped.
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 90;
    for (const LogKind kind : {LogKind::Text, LogKind::Kiss}) {
      auto state = FreshReading();
      // Seven records are in place before the refused read and are checked after it, so even the
      // text kind, which otherwise starts the records again, must leave them untouched.
      AppendBlankRecords(state->store, 7);
      const ReadResult result = ReadLog(state->store, state->carry, kind, path, {});
      if (result.status != ReadStatus::CannotOpen || result.error != EACCES) return 1;
      if (state->store.Count() != 7) return 2;
    }
    return 0;
  });
  if (code == 90) GTEST_SKIP() << "cannot drop root's privileges here";
  EXPECT_EQ(code, 0) << "1: not refused as unopenable, 2: the records were touched";
}

TEST(ReadFailures, ReadErrorIsToldNotTakenForTheEnd) {
  if (!testutil::EioFileFails()) GTEST_SKIP() << "/proc/self/mem gives no EIO at offset 0 here";

  for (const LogKind kind : {LogKind::Kiss, LogKind::Text}) {
    auto state = FreshReading();
    // The first read of /proc/self/mem fails with EIO, so the status must be ReadError with that
    // error rather than a read that found nothing.
    const ReadResult result = ReadLog(state->store, state->carry, kind, "/proc/self/mem", {});
    EXPECT_EQ(result.status, ReadStatus::ReadError) << (kind == LogKind::Kiss ? "KISS" : "text");
    EXPECT_EQ(result.error, EIO);
  }
}

// Cancels a read of path from another thread after a while; gives what the read returned
// and how long it went on after the cancel.
ReadResult CancelAfter(LogKind kind, const std::string& path, std::chrono::milliseconds wait,
                       std::chrono::milliseconds& afterCancel) {
  std::atomic<bool> cancel{false};
  // The cancel time is kept as steady_clock ticks in an atomic, written by the canceller and read
  // after the join.
  std::atomic<std::int64_t> cancelledAt{0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(wait);
    cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
    cancel = true;
  });
  auto state = FreshReading();
  ReadSink sink;
  sink.cancel = &cancel;
  // ReadLog blocks on this thread until it finishes or sees the flag set by the canceller.
  const ReadResult result = ReadLog(state->store, state->carry, kind, path, sink);
  const auto end = std::chrono::steady_clock::now().time_since_epoch().count();
  canceller.join();
  // The time from setting the flag to ReadLog's return, in milliseconds; the callers here check
  // only the status.
  afterCancel = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::duration(end - cancelledAt.load()));
  return result;
}

TEST(ReadFailures, FifoWithoutWriterAndEndlessDeviceCanBeCancelled) {
  TempDir dir;
  const std::string fifo = dir.File("feed.kss");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::chrono::milliseconds late{};
  // Every kind of log reads pipes and devices alike, though neither has a length.
  for (const LogKind kind : {LogKind::Kiss, LogKind::Text}) {
    // Nothing ever opens the FIFO for writing, so only the cancel flag can end this read.
    EXPECT_EQ(CancelAfter(kind, fifo, std::chrono::milliseconds(50), late).status, ReadStatus::Cancelled);
    if (std::filesystem::exists("/dev/zero")) {
      // /dev/zero never reaches an end, so again only the cancel stops the read.
      EXPECT_EQ(CancelAfter(kind, "/dev/zero", std::chrono::milliseconds(50), late).status, ReadStatus::Cancelled);
    }
  }
}

TEST(ReadFailures, FifoIsReadOnceItsWriterComesAndUntilItLeaves) {
  TempDir dir;
  const std::string fifo = dir.File("feed.kss");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    // The writer waits 30 ms, so the reader is already waiting on the FIFO when the writer opens
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const std::string frame = StuffKissFrame(std::vector<std::uint8_t>(24, 0));
    for (int i = 0; i < 3; ++i) {
      // Three frames with 10 ms pauses between them; closing the write end is what ends the stream
      // for the reader.
      static_cast<void>(::write(fd, frame.data(), frame.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
  });
  auto state = FreshReading();
  const ReadResult result = ReadLog(state->store, state->carry, LogKind::Kiss, fifo, {});
  writer.join();
  // The read must last through the pauses and succeed once the writer closes, holding all three
  // frames.
  EXPECT_TRUE(result);
  EXPECT_EQ(state->store.Count(), 3);
}

TEST(ReadFailures, CancelKeepsTheRecordsReadBeforeIt) {
  TempDir dir;
  std::string log;
  const std::string frame = StuffKissFrame(std::vector<std::uint8_t>(24, 0));
  while (log.size() < (std::size_t{4} << 20)) log += frame;
  const std::string path = dir.Write("long.kss", log);
  auto state = FreshReading();
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> reported;
  ReadSink sink;
  sink.progress = [&](std::uint64_t done, std::uint64_t size) {
    reported.push_back(done);
    EXPECT_EQ(size, log.size());
    // Cancel on the second report; the assert after the read shows that no third report followed.
    if (reported.size() == 2) cancel = true;
  };
  sink.cancel = &cancel;
  EXPECT_EQ(ReadLog(state->store, state->carry, LogKind::Kiss, path, sink).status, ReadStatus::Cancelled);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_GT(state->store.Count(), 0);
  // Each kept record came from bytes already reported as done: records times frame size is at most
  // the last reported count.
  EXPECT_LE(static_cast<std::uint64_t>(state->store.Count()) * frame.size(), reported.back());
}

TEST(LogReaderOfACommand, ReadsEachFileWithItsKind) {
  TempDir dir;
  const std::string frame = StuffKissFrame(std::vector<std::uint8_t>(24, 0));
  const std::string a = dir.Write("a.kss", frame + frame);
  const std::string b = dir.Write("b.kss", frame);
  auto state = FreshReading();
  const std::unique_ptr<LogReader> reader = MakeLogReader(LogKind::Kiss);
  ASSERT_TRUE(reader->ReadFile(state->store, state->carry, a, {}));
  ASSERT_TRUE(reader->ReadFile(state->store, state->carry, b, {}));
  // The KISS reader needs no Finish call after its files.
  EXPECT_FALSE(reader->NeedsFinish());
  EXPECT_EQ(state->store.Count(), 3);
  // The failure text is a phrase for the status, followed by strerror of the error where there is
  // one; a default result gives empty text.
  EXPECT_EQ(ReadFailureText({ReadStatus::CannotOpen, ENOENT}), "cannot be opened: No such file or directory");
  EXPECT_EQ(ReadFailureText({ReadStatus::Cancelled, 0}), "reading cancelled");
  EXPECT_EQ(ReadFailureText({}), "");
}

TEST(Selection, LimitCountsCharactersNotBytes) {
  EXPECT_EQ(CharacterCount("/logs/a.kss"), 11u);
  // C3 A4 is the UTF-8 encoding of "ä": 12 bytes, but 11 characters.
  EXPECT_EQ(CharacterCount("/logs/\xC3\xA4.kss"), 11u);  // "ä" is two bytes, one character
  // Four bytes forming one UTF-8 sequence count as a single character.
  EXPECT_EQ(CharacterCount("\xF0\x9F\x9B\xB0"), 1u);
}

}  // namespace
}  // namespace bt
