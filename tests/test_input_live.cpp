// A live KISS stream fed in pieces as a socket delivers them: framing, the live rule for
// reception times, the recording and what reading it back as a KISS log gives.
#include "input/live_session.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "export/writers.h"
#include "input/kiss_reader.h"
#include "test_support.h"

// fsync as these tests see it: which thread synced which file at what size, and a delay
// that stands for a slow disk. The call itself goes on to the system's.
namespace fsync_watch {
struct Call {
  std::thread::id thread;
  ino_t inode;
  off_t size;
};
std::mutex mutex;
std::vector<Call> calls;
std::atomic<int> delayMs{0};
}  // namespace fsync_watch

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat info {};
  ::fstat(fd, &info);
  {
    const std::lock_guard lock(fsync_watch::mutex);
    fsync_watch::calls.push_back({std::this_thread::get_id(), info.st_ino, info.st_size});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(fsync_watch::delayMs.load()));
  return real(fd);
}

namespace bt {
namespace {

using testutil::AppendBlankRecords;
using testutil::Reading;

using testutil::Bytes;
using testutil::ByteVector;
using testutil::Capture;
using testutil::DumpRecords;
using testutil::FreshReading;
using testutil::Hex;
using testutil::TempDir;

// VZ4QLP, OBC time 100000; byte 15 is C0, so the beacon travels escaped.
const std::string kPayload = Bytes("00 82 00 17 00 01 86 A0 56 5A 34 51 4C 50 BD C0 64 30 0A 08 16 0F F9");

std::string Stuff(std::string_view frame) { return StuffKissFrame(ByteVector(frame)); }
std::string Beacon(std::string_view callsign = "VZ4QLP") {
  std::string payload = kPayload;
  payload.replace(8, 6, callsign);
  return Stuff(std::string(1, '\0') + payload);
}
std::string TimeText(std::string_view text) { return Stuff(std::string(1, '\0') + std::string(text)); }

// The local clock of the tests: a new second at every reading.
struct TestClock {
  int readings = 0;
  UtcClock text() {
    return [this] {
      const int s = readings++;
      // 2026-03-14 09:00:00 UTC, then one second later at each reading.
      return (std::int64_t{1773478800} + s) * 1000;
    };
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Feed(LiveKissSession& session, RecordStore& store, std::string_view bytes) {
  session.Feed(store, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// One session on a fresh state, recording into a scratch folder.
struct Live {
  TempDir dir;
  std::unique_ptr<Reading> state = FreshReading();
  Capture capture;
  TestClock clock;
  std::string recording = dir.File("live.kss");
  LiveKissSession session{capture.sink(), recording, clock.text()};

  Live() {
    EXPECT_TRUE(session.OpenRecording());
    session.ConnectionStarted();
  }
};

// Mixed traffic as real servers send it: a 0x09 stamp before a beacon, a text time frame,
// a beacon without any time, a beacon holding "201", frames that are no beacons,
// escapes, FEND runs.
const std::string kTraffic = TimeStampFrame("2026-03-14 08:00:05") + Beacon("VZ4QLP") +
                             TimeText("2026-03-14 08:00:10") + Stuff("\x10" "other frame \xC0\xDB") + Beacon("TK2RN4") +
                             Beacon("AAAAAA") + Bytes("C0 C0") + Beacon("X201XX") + Stuff(std::string(300, '\x55')) +
                             Beacon("BBBBBB");

const std::string kTrafficRecords =
    "1: rx=2026-03-14 08:00:05 call=VZ4QLP obc=100000 v=189 7.492 1058.8235294117646 752.9411764705883 "
    "215.68627450980392 141.1764705882353 22 15 -7\n"
    "2: rx=2026-03-14 08:00:10 call=TK2RN4 obc=100000 v=189 7.492 1058.8235294117646 752.9411764705883 "
    "215.68627450980392 141.1764705882353 22 15 -7\n"
    "3: rx=2026-03-14 09:00:00 call=AAAAAA obc=100000 v=189 7.492 1058.8235294117646 752.9411764705883 "
    "215.68627450980392 141.1764705882353 22 15 -7\n";

TEST(LiveReceptionTime, EachBeaconTakesTheTimeFrameBeforeItOrItsArrival) {
  Live live;
  Feed(live.session, live.state->store, kTraffic);
  const std::string records = DumpRecords(*live.state);
  EXPECT_EQ(records.substr(0, kTrafficRecords.size()), kTrafficRecords);
  // Its own bytes hold "201": it takes them, as in a file; the next beacon finds no time
  // frame since it, so the clock is read again.
  EXPECT_EQ(live.state->store[4].RxTime, std::string_view("\x00\x82\x00\x17\x00\x01\x86\xA0X201XX\xBD\xC0\x64\x30\x0A",
                                                              19));
  EXPECT_EQ(live.state->store[5].RxTime, "2026-03-14 09:00:01");
  EXPECT_EQ(live.state->store.Count(), 5);
  EXPECT_EQ(live.session.Beacons(), 5);
  EXPECT_EQ(live.clock.readings, 2);
}

TEST(LiveReceptionTime, TimeFrameAndBeaconInSeparateFeedsAndConnections) {
  Live live;
  Feed(live.session, live.state->store, TimeStampFrame("2026-03-14 08:00:05"));
  Feed(live.session, live.state->store, Beacon());
  Feed(live.session, live.state->store, TimeStampFrame("2026-03-14 08:00:06"));
  live.session.ConnectionEnded();  // a time frame of the last connection is no one's
  live.session.ConnectionStarted();
  Feed(live.session, live.state->store, Beacon());
  EXPECT_EQ(live.state->store[1].RxTime, "2026-03-14 08:00:05");
  EXPECT_EQ(live.state->store[2].RxTime, "2026-03-14 09:00:00");
}

TEST(LiveFraming, EverySplitOfTheStreamGivesTheSameRecordsLogAndRecording) {
  Live whole;
  Feed(whole.session, whole.state->store, kTraffic);
  whole.session.Close();
  const std::string records = DumpRecords(*whole.state);
  const std::string recording = ReadAll(whole.recording);
  ASSERT_FALSE(recording.empty());
  // Every split without a recording; every 16th with one too (each sync takes time).
  for (std::size_t at = 0; at <= kTraffic.size(); ++at) {
    auto state = FreshReading();
    Capture capture;
    TestClock clock;
    LiveKissSession split(capture.sink(), "", clock.text());
    split.ConnectionStarted();
    Feed(split, state->store, std::string_view(kTraffic).substr(0, at));
    Feed(split, state->store, std::string_view(kTraffic).substr(at));
    ASSERT_EQ(DumpRecords(*state), records) << "split at " << at;
    ASSERT_EQ(capture.frameLog, whole.capture.frameLog) << "split at " << at;
    if (at % 16 == 0) {
      Live recorded;
      Feed(recorded.session, recorded.state->store, std::string_view(kTraffic).substr(0, at));
      Feed(recorded.session, recorded.state->store, std::string_view(kTraffic).substr(at));
      recorded.session.Close();
      ASSERT_EQ(ReadAll(recorded.recording), recording) << "split at " << at;
    }
  }
  Live bytewise;
  for (char c : kTraffic) Feed(bytewise.session, bytewise.state->store, std::string_view(&c, 1));
  EXPECT_EQ(DumpRecords(*bytewise.state), records);
  EXPECT_EQ(bytewise.capture.frameLog, whole.capture.frameLog);
}

TEST(LiveFraming, AStreamStartingMidFrameAndAFrameCutOff) {
  Live live;
  const std::string beacon = Beacon();
  Feed(live.session, live.state->store, Bytes("A1 A2 DB") + beacon.substr(5));  // joined in a beacon's middle
  Feed(live.session, live.state->store, beacon + beacon.substr(0, 10));
  live.session.ConnectionEnded();
  EXPECT_EQ(live.capture.frameLog, "24 | " + Hex(kPayload) + "\r\n" + "9 | " + Hex(kPayload.substr(0, 8)) +
                                       " (incomplete)\r\n");
  EXPECT_EQ(live.state->store.Count(), 1);
  EXPECT_EQ(live.session.Beacons(), 1);
  EXPECT_EQ(live.session.IncompleteFrames(), 1);
  // Only the whole beacon is recorded, after the time it took.
  EXPECT_EQ(ReadAll(live.recording), TimeStampFrame("2026-03-14 09:00:00") + beacon);

  // The next connection starts anew: its first bytes up to a FEND are no frame.
  live.session.ConnectionStarted();
  Feed(live.session, live.state->store, beacon.substr(10) + beacon);
  live.session.ConnectionEnded();
  EXPECT_EQ(live.state->store.Count(), 2);
  EXPECT_EQ(live.session.IncompleteFrames(), 1);
}

TEST(LiveRecording, HugeFramesAreStreamedAndACutOffOneIsTakenBack) {
  Live live;
  const std::string huge = Stuff("\x10" + std::string(300 * 1024, '\xDB'));  // twice as long stuffed
  Feed(live.session, live.state->store, Beacon());
  const std::string before = ReadAll(live.recording);
  for (std::size_t at = 0; at < huge.size(); at += 7000) Feed(live.session, live.state->store, huge.substr(at, 7000));
  EXPECT_EQ(ReadAll(live.recording), before + huge);  // verbatim, whole
  EXPECT_EQ(live.capture.frameLog.substr(live.capture.frameLog.find("\r\n") + 2, 14), "307201 | DBDBD");

  Feed(live.session, live.state->store, huge.substr(0, huge.size() - 1));  // its closing FEND never comes
  EXPECT_GT(std::filesystem::file_size(live.recording), before.size() + huge.size());  // streamed meanwhile
  live.session.ConnectionEnded();
  EXPECT_EQ(ReadAll(live.recording), before + huge);
  EXPECT_EQ(live.session.IncompleteFrames(), 1);
  EXPECT_TRUE(live.capture.frameLog.ends_with("DBDB... (incomplete)\r\n"));
}

TEST(LiveRecording, ReadBackAsAKissLogItGivesTheSameRecordsAndCsv) {
  Live live;
  // Something recorded earlier stays: the recording is only appended to.
  const std::string earlier = TimeText("2026-03-13 23:59:59") + Beacon("OLDOLD");
  live.dir.Write("live.kss", earlier);
  live.session.Close();
  ASSERT_TRUE(live.session.OpenRecording());
  live.session.ConnectionStarted();
  Feed(live.session, live.state->store, kTraffic + Beacon("CCCCCC").substr(0, 9));
  live.session.ConnectionEnded();
  live.session.ConnectionStarted();
  Feed(live.session, live.state->store, Bytes("00 41") + TimeStampFrame("2026-03-14 08:30:00"));
  live.session.ConnectionEnded();
  live.session.ConnectionStarted();
  Feed(live.session, live.state->store, Bytes("C0") + Beacon("DDDDDD") + Beacon("EEEEEE"));
  live.session.Close();
  EXPECT_EQ(live.state->store.Count(), 7);

  auto reread = FreshReading();
  Capture log;
  ASSERT_TRUE(ReadKissLog(reread->store, reread->carry, live.recording, log.sink()));
  ASSERT_EQ(reread->store.Count(), 8);
  EXPECT_EQ(reread->store[1].Callsign, "OLDOLD");
  // The records after the earlier one, renumbered as the live ones are.
  std::string dump = DumpRecords(*reread);
  dump = dump.substr(dump.find('\n') + 1);
  std::string renumbered;
  for (int r = 2; r <= 8; ++r) renumbered += std::to_string(r - 1) + ": " + testutil::DumpRecord(reread->store[r]) + "\n";
  EXPECT_EQ(renumbered, DumpRecords(*live.state));

  auto liveOnly = FreshReading();
  ASSERT_TRUE(ReadKissLog(liveOnly->store, liveOnly->carry, live.dir.Write("only.kss", ReadAll(live.recording).substr(earlier.size())), {}));
  EXPECT_EQ(CsvTable(liveOnly->store, ChannelNames(), '.'), CsvTable(live.state->store, ChannelNames(), '.'));
}

TEST(LiveRecording, TenThousandRecordsAtMostWhileEveryBeaconIsRecorded) {
  Live live;
  AppendBlankRecords(live.state->store, kRecordCapacity - 2);
  for (int i = 0; i < 5; ++i) Feed(live.session, live.state->store, Beacon());
  live.session.Close();
  EXPECT_EQ(live.state->store.Count(), kRecordCapacity);
  EXPECT_EQ(live.state->store.Dropped(), 3);
  EXPECT_EQ(live.session.Beacons(), 5);
  auto reread = FreshReading();
  ASSERT_TRUE(ReadKissLog(reread->store, reread->carry, live.recording, {}));
  EXPECT_EQ(reread->store.Count(), 5);
}

TEST(LiveRecording, AFailingRecordingIsReportedAndReceptionGoesOn) {
  struct Case {
    const char* name;
    std::string path;
    bool opens;
    int error;
  };
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "gone");
  const std::string inGone = dir.File("gone/live.kss");
  std::filesystem::remove(dir.path() / "gone");
  const Case cases[] = {{"disk full", "/dev/full", true, ENOSPC}, {"folder removed", inGone, false, ENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = FreshReading();
    TestClock clock;
    LiveKissSession session({}, c.path, clock.text());
    EXPECT_EQ(session.OpenRecording(), c.opens);
    session.ConnectionStarted();
    Feed(session, state->store, kTraffic);
    EXPECT_EQ(session.RecordingError(), c.error);
    EXPECT_EQ(state->store.Count(), 5);
    session.Close();
    EXPECT_EQ(session.RecordingError(), c.error);
  }
}

// The frames of one read reach the recording in one write; a write that stops part way
// (here at a file size limit) leaves the recording ending with the last whole frame.
TEST(LiveRecording, AWriteStoppedPartWayKeepsOnlyWholeFrames) {
  std::string tenBeacons;
  for (int i = 0; i < 10; ++i) tenBeacons += Beacon();
  std::string whole;
  {
    Live live;
    Feed(live.session, live.state->store, tenBeacons);
    live.session.Close();
    whole = ReadAll(live.recording);
  }
  ASSERT_GT(whole.size(), 200u);

  Live live;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  rlimit small = before;
  small.rlim_cur = 100;  // within the fourth frame
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Feed(live.session, live.state->store, tenBeacons);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(live.session.RecordingError(), EFBIG);
  EXPECT_EQ(live.state->store.Count(), 10) << "reception goes on";
  live.session.Close();
  const std::string kept = ReadAll(live.recording);
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), 100u);
  EXPECT_EQ(whole.substr(0, kept.size()), kept);
  EXPECT_EQ(kept.back(), '\xC0');
  EXPECT_EQ(whole[kept.size()], '\xC0') << "the next frame would have started here";
}

TEST(LiveRecording, ARecordingRemovedOrReplacedIsGivenUpAndSaid) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> change;
    int error;
    const char* left;  // what the path holds at the end; null: the whole recording
  };
  const Case cases[] = {
      {"its folder removed", [](const std::filesystem::path& folder) { std::filesystem::remove_all(folder); },
       kRecordingRemoved, ""},
      {"the file removed", [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "live.kss"); },
       kRecordingRemoved, ""},
      {"another file moved to its name",
       [](const std::filesystem::path& folder) {
         std::ofstream(folder / "other.kss") << "x";
         std::filesystem::rename(folder / "other.kss", folder / "live.kss");
       },
       kRecordingRemoved, "x"},
      {"its folder untouched", [](const std::filesystem::path&) {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path folder = dir.path() / "pass";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "live.kss").string();
    auto state = FreshReading();
    TestClock clock;
    LiveKissSession session({}, path, clock.text(), std::chrono::milliseconds(0));  // looked at on every feed
    ASSERT_TRUE(session.OpenRecording());
    session.ConnectionStarted();
    Feed(session, state->store, Beacon());
    c.change(folder);
    Feed(session, state->store, Beacon() + Beacon());
    EXPECT_EQ(session.RecordingError(), c.error);
    // Reception goes on; the recording is not made again, not even by a new connection.
    session.ConnectionEnded();
    session.ConnectionStarted();
    Feed(session, state->store, Beacon());
    session.Close();
    EXPECT_EQ(state->store.Count(), 4);
    EXPECT_EQ(session.RecordingError(), c.error);
    if (c.left != nullptr) {
      EXPECT_EQ(ReadAll(path), c.left);
    } else {
      EXPECT_EQ(ReadAll(path).size(), 4 * (TimeStampFrame("2026-03-14 09:00:00") + Beacon()).size());
    }
  }
  EXPECT_EQ(RecordingErrorText(kRecordingRemoved), "file was removed");
  EXPECT_EQ(RecordingErrorText(ENOSPC), std::strerror(ENOSPC));

  // Looked at no more than once in the interval given: a removal shows at the first feed after it.
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "pass");
  auto state = FreshReading();
  TestClock clock;
  LiveKissSession session({}, dir.File("pass/live.kss"), clock.text(), std::chrono::milliseconds(200));
  ASSERT_TRUE(session.OpenRecording());
  session.ConnectionStarted();
  std::filesystem::remove_all(dir.path() / "pass");
  Feed(session, state->store, Beacon());
  EXPECT_EQ(session.RecordingError(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  Feed(session, state->store, Beacon());
  EXPECT_EQ(session.RecordingError(), kRecordingRemoved);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pass"));
}

TEST(LiveRecording, TheRecordingIsSyncedOffTheCallersThreadAndWholeAtClose) {
  Live live;
  const struct SlowDisk {
    SlowDisk() {
      fsync_watch::calls.clear();
      fsync_watch::delayMs = 400;
    }
    ~SlowDisk() { fsync_watch::delayMs = 0; }
  } slowDisk;
  const std::string huge = Stuff("\x10" + std::string(300 * 1024, 'U'));
  for (int connection = 0; connection < 3; ++connection) {
    Feed(live.session, live.state->store, Beacon() + huge);
    const auto before = std::chrono::steady_clock::now();
    live.session.ConnectionEnded();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200)) << "the caller waited";
    live.session.ConnectionStarted();
  }
  Feed(live.session, live.state->store, Beacon());
  live.session.Close();

  struct stat file {};
  ASSERT_EQ(::stat(live.recording.c_str(), &file), 0);
  const std::lock_guard lock(fsync_watch::mutex);
  std::vector<fsync_watch::Call> syncs;
  for (const fsync_watch::Call& call : fsync_watch::calls) {
    if (call.inode == file.st_ino) syncs.push_back(call);
  }
  ASSERT_FALSE(syncs.empty());
  for (const fsync_watch::Call& call : syncs) EXPECT_NE(call.thread, std::this_thread::get_id());
  EXPECT_EQ(syncs.back().size, file.st_size) << "the last sync came before the last write";
  EXPECT_EQ(live.session.RecordingError(), 0);
  EXPECT_EQ(live.state->store.Count(), 4);
}

// Without a recording no raw bytes are held, so one opened in the middle of a frame
// leaves that frame out and records from the next.
TEST(LiveRecording, OpenedMidFrameItStartsWithTheNextWholeFrame) {
  TempDir dir;
  auto state = FreshReading();
  TestClock clock;
  const std::string path = dir.File("late.kss");
  LiveKissSession session({}, path, clock.text());
  session.ConnectionStarted();
  const std::string first = TimeText("2026-03-14 08:00:05") + Beacon("AAAAAA");
  Feed(session, state->store, first.substr(0, first.size() - 7));
  ASSERT_TRUE(session.OpenRecording());
  Feed(session, state->store, first.substr(first.size() - 7) + TimeText("2026-03-14 08:00:06") + Beacon("BBBBBB"));
  session.Close();
  EXPECT_EQ(state->store.Count(), 2);
  EXPECT_EQ(ReadAll(path), TimeText("2026-03-14 08:00:06") + Beacon("BBBBBB"));
}

TEST(LiveRecording, WithoutARecordPathNothingIsWritten) {
  auto state = FreshReading();
  LiveKissSession session({}, "");
  EXPECT_TRUE(session.OpenRecording());
  Feed(session, state->store, TimeStampFrame("2026-03-14 08:00:05") + Beacon());
  EXPECT_EQ(session.RecordingError(), 0);
  EXPECT_EQ(state->store[1].RxTime, "2026-03-14 08:00:05");
}

TEST(TimeStampFrame, MillisecondsOfTheTextOrNothing) {
  EXPECT_EQ(TimeStampFrame("1970-01-01 00:00:00"), Bytes("C0 09 00 00 00 00 00 00 00 00 C0"));
  EXPECT_EQ(TimeStampFrame("2023-11-14 22:13:20"), Bytes("C0 09 00 00 01 8B CF E5 68 00 C0"));
  // Read back, each gives its own text; the first travels with escapes.
  for (std::string_view text : {"2024-02-19 10:13:19", "2024-02-29 12:00:00", "9999-12-31 23:59:59"}) {
    TempDir dir;
    auto state = FreshReading();
    ASSERT_TRUE(ReadKissLog(state->store, state->carry, dir.Write("t.kss", TimeStampFrame(text)), {}));
    EXPECT_EQ(state->carry.LastRxTime, text);
  }
  EXPECT_NE(TimeStampFrame("2024-02-19 10:13:19").find('\xDB'), std::string::npos);
  for (std::string_view bad : {"", "1969-12-31 23:59:59", "2026-13-01 00:00:00", "2026-03-14T08:00:00",
                               "2026-03-14 08:00:0", "2026-03-14 08:00:60"}) {
    EXPECT_EQ(TimeStampFrame(bad), "") << bad;
  }
}

}  // namespace
}  // namespace bt
