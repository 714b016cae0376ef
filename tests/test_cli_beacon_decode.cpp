// beacon-decode run end to end, as a separate process, on small logs written by the tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <span>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/telemetry.h"
#include "core/version.h"
#include "export/writers.h"
#include "input/kiss_reader.h"
#include "input/loading.h"
#include "test_support.h"

// Passed to posix_spawn in Run, so the program under test gets the test process's own environment
// unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The CSV head line the program writes before any row: every field ends with ';' and the line ends
// with CR LF. A log without beacons gives exactly this line and no rows.
constexpr std::string_view kHeadLine =
    "Flags;Battery Voltage;Current In;Current Out;Rail5 Current;Rail3 Current;"
    "COM Temperature;EPS Temperature;Battery Temperature;\r\n";

// ---- Logs --------------------------------------------------------------------------------

using Payload = std::array<std::uint8_t, bt::kBeaconPayloadSize>;

// The parts of a beacon that the tests vary; ToPayload puts them at fixed offsets in an otherwise
// zero payload.
struct Beacon {
  // Written big-endian into payload bytes 4..7; the --records listing shows it in decimal as the
  // fourth field (index 3).
  std::uint32_t obcTime = 0;
  // ToPayload reads exactly six bytes with at(), so a shorter callsign throws std::out_of_range
  // and bytes past the sixth are never used.
  std::string callsign = "VZ4QLP";  // six bytes
  // Copied unchanged; the program decodes them. Byte 0 is the Flags channel: 0xA5 shows as
  // "165.00" in the CSV and "0xA5" in the listing.
  std::array<std::uint8_t, 9> channels{};  // payload bytes 14..22, raw
};

// Indexes up to byte 22 with unchecked operator[], so it relies on kBeaconPayloadSize being at
// least 23; bytes not set stay zero.
Payload ToPayload(const Beacon& beacon) {
  Payload p{};  // bytes 0..3 zero: a hex dump decodes only when its byte 0 is 0
  // i = 0 takes bits 24..31 into byte 4. For obcTime 256 (0x00000100), bytes 4..7 become 00 00 01
  // 00.
  for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(beacon.obcTime >> (24 - 8 * i));
  // at(i) rather than [i], so a short callsign fails loudly instead of reading past the string.
  for (std::size_t i = 0; i < 6; ++i) p[8 + i] = static_cast<std::uint8_t>(beacon.callsign.at(i));
  for (std::size_t i = 0; i < 9; ++i) p[14 + i] = beacon.channels[i];
  return p;
}

// Flags 0xA5, 6.02 V, 2700 mA, 0 mA, 1100 mA, 17.65 mA, -5 C, 127 C, -128 C.
Beacon FirstSatellite() { return {256, "VZ4QLP", {0xA5, 100, 255, 0, 51, 1, 0xFB, 0x7F, 0x80}}; }
// Flags 163, 7.62 V, 10.59 mA, 4000 mA, 0 mA, 4500 mA, 0 C, -1 C, 25 C.
Beacon SecondSatellite() { return {4294967295u, "VZ8HRW", {163, 200, 1, 255, 0, 255, 0, 0xFF, 25}}; }

// Beacons told apart by their on-board time.
std::vector<Beacon> Numbered(std::uint32_t firstObcTime, int count) {
  // Copies of FirstSatellite that differ only in on-board time and flags, so listing lines can be
  // matched to beacons.
  std::vector<Beacon> beacons;
  for (int i = 0; i < count; ++i) {
    Beacon b = FirstSatellite();
    // Consecutive times: Numbered(100, 10) gives 100..109. Unsigned arithmetic wraps past
    // 4294967295.
    b.obcTime = firstObcTime + static_cast<std::uint32_t>(i);
    // Flags keep only the low 8 bits of i. Index 9999 gives 9999 % 256 = 15, which the capacity
    // test checks on the last row.
    b.channels[0] = static_cast<std::uint8_t>(i);
    beacons.push_back(b);
  }
  // Returned in on-board-time order, which the KISS tests expect the listing to keep.
  return beacons;
}

// Framing and escaping are left to bt::StuffKissFrame, the same code the program's KISS side uses.
std::string KissFrame(std::span<const std::uint8_t> bytes) { return bt::StuffKissFrame(bytes); }

// A frame with type byte 0 followed by the raw time text, with no length field and no terminator.
std::string KissTimeFrame(std::string_view time) {
  // The type byte is 0, as in beacon frames; only the content differs.
  std::vector<std::uint8_t> frame{0x00};
  frame.insert(frame.end(), time.begin(), time.end());
  // The time text is not checked, so the tests can put tabs and other control bytes into it.
  return KissFrame(frame);
}

// A reception-time frame, then the beacons as 24-byte frames of type 0.
std::string KissLog(const std::vector<Beacon>& beacons, std::string_view time = "2017-06-19 12:34:56") {
  // The time frame comes first, so each beacon after it is listed with that reception time.
  std::string log = KissTimeFrame(time);
  for (const Beacon& b : beacons) {
    // Type byte 0, then the whole payload.
    std::vector<std::uint8_t> frame{0x00};
    const Payload p = ToPayload(b);
    frame.insert(frame.end(), p.begin(), p.end());
    // Frames are simply concatenated, one after another.
    log += KissFrame(frame);
  }
  // An empty beacon list still gives the time frame alone.
  return log;
}

// One dump per beacon: time line, length line, two hex lines and the rule of asterisks.
std::string TextLog(const std::vector<Beacon>& beacons, std::string_view lineEnd = "\n",
                    std::string_view time = "2017-06-19 12:34:56") {
  // Each beacon becomes a separate dump, and each dump carries its own time line.
  std::string log;
  for (const Beacon& b : beacons) {
    // The same payload bytes as in the KISS log, so both readers should give identical tables.
    const Payload p = ToPayload(b);
    // lineEnd also ends the time line. With "\r\n" the reader keeps the CR in the reception time,
    // as the control-character test shows.
    log += std::string(time) + std::string(lineEnd) + "pdu_length = 24" + std::string(lineEnd);
    // Sixteen bytes per hex line; the last line holds whatever is left.
    for (std::size_t offset = 0; offset < p.size(); offset += 16) {
      // The offset is four hex digits made of two HexByte calls whose high byte is always 0, so
      // offset 16 gives "0010:". That is enough for one payload.
      log += bt::HexByte(0) + bt::HexByte(static_cast<std::uint8_t>(offset)) + ":";
      // std::min stops the last line at the payload's end.
      for (std::size_t i = offset; i < std::min(p.size(), offset + 16); ++i) log += " " + bt::HexByte(p[i]);
      log += lineEnd;
    }
    // Forty asterisks close each dump.
    log += std::string(40, '*') + std::string(lineEnd);
  }
  // An empty list gives an empty log.
  return log;
}

// ---- Running the program -----------------------------------------------------------------

struct Outcome {
  // Stays -1 when the spawn fails or the child does not exit normally; ADD_FAILURE has already
  // recorded the reason.
  int exitCode = -1;
  // Stays empty when Run sends standard output to a caller's file.
  std::string out;
  // The whole of standard error, compared byte for byte with the expected messages.
  std::string err;
};

// nullopt when the file cannot be opened, so a missing file and an empty one compare differently.
// Binary mode keeps the CR LF bytes.
std::optional<std::string> ReadWhole(const fs::path& path) {
  // Binary mode, so CR LF bytes reach the comparisons unchanged.
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives nullopt, not an empty string.
  if (!in) return std::nullopt;
  // Reads the whole file into one string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A trailing separator makes no empty last element, and empty text gives no lines. "a\n\nb" with
// "\n" gives {"a", "", "b"}; "a\r\nb\r\n" with "\r\n" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text, std::string_view end) {
  // One element per piece between separators.
  std::vector<std::string> lines;
  // Start of the piece being cut out.
  std::size_t begin = 0;
  // Ends when begin passes the text, so text ending on a separator adds no empty piece.
  while (begin < text.size()) {
    // Searches for the next separator from begin.
    std::size_t stop = text.find(end, begin);
    // With no further separator, the rest of the text is the last line.
    if (stop == std::string::npos) stop = text.size();
    // The separator itself is left out of the line.
    lines.push_back(text.substr(begin, stop - begin));
    // Skips the whole separator, so a two-byte "\r\n" is never split.
    begin = stop + end.size();
  }
  // The pieces in their order in the text.
  return lines;
}

// The appended tab keeps an empty last field: "a\t" becomes "a\t\t", which splits into {"a", ""}.
// An empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line) { return Lines(line + "\t", "\t"); }

// Each test gets its own temporary folder. The program runs with that folder as its working
// directory, and its standard streams are captured under "run".
class BeaconDecode : public ::testing::Test {
 protected:
  // Makes the test's temporary folder and its "run" subfolder.
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, hence the writable pattern.data().
    std::string pattern = (fs::temp_directory_path() / "bt-cli-XXXXXX").string();
    // Without a folder no test can run, so this is fatal for the test.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    // Later paths in the test are taken relative to this folder.
    folder_ = pattern;
    // Keeps the captured streams apart from the fixtures; the failure test lists the folder and
    // expects "run" among the names.
    fs::create_directory(folder_ / "run");
  }

  // Removes the folder and everything in it.
  void TearDown() override {
    // The error_code overload never throws, so teardown goes on even when a test left files it
    // cannot remove.
    std::error_code ec;
    // Errors are dropped, so a file the test could not remove does not fail the teardown.
    fs::remove_all(folder_, ec);
  }

  // Truncates any earlier file of that name. EXPECT rather than ASSERT lets the test go on and
  // report more.
  fs::path Write(const std::string& name, const std::string& content) const {
    // The file is put in this test's folder.
    const fs::path path = folder_ / name;
    // Binary and trunc, so the file holds exactly the content given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The content is written byte for byte.
    out << content;
    // A failed write is reported but the test goes on.
    EXPECT_TRUE(out.good()) << path;
    // The caller passes this path to the program.
    return path;
  }

  // Only builds the path; nothing is created on disk.
  fs::path Path(const std::string& name) const { return folder_ / name; }

  // Runs the program with args; its standard output goes to stdoutPath when one is given,
  // its standard input comes from stdinPath.
  Outcome Run(const std::vector<std::string>& args, const std::string& stdoutPath = {},
              const std::string& stdinPath = "/dev/null") const {
    // The default capture is read back into out. A caller's stdoutPath, such as /dev/full, is
    // never read, so out stays empty.
    const std::string outPath = stdoutPath.empty() ? (folder_ / "run" / "stdout").string() : stdoutPath;
    // Standard error always goes here and is read back after the child exits.
    const std::string errPath = (folder_ / "run" / "stderr").string();
    // The actions are carried out in the child before the program starts.
    posix_spawn_file_actions_t actions;
    // Set up before any action is added.
    posix_spawn_file_actions_init(&actions);
    // Opened for each spawn. /dev/null by default, so the program never waits on a terminal; for a
    // FIFO the open blocks until a writer opens it.
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    // O_TRUNC, so an earlier run's longer output cannot linger in the capture.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error is also truncated on each run.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // addchdir_np is a glibc extension and is not portable POSIX.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());  // relative names are the fixtures'

    // argv[0] is the program's path, BT_BEACON_DECODE, given by the build.
    std::vector<std::string> argvText{BT_BEACON_DECODE};
    // The caller's arguments follow argv[0] in order.
    argvText.insert(argvText.end(), args.begin(), args.end());
    // The C-style argument list that posix_spawn takes.
    std::vector<char*> argv;
    // The pointers point into argvText's strings, so argvText must outlive the posix_spawn call
    // below.
    for (std::string& a : argvText) argv.push_back(a.data());
    // posix_spawn needs the list to end with a null pointer.
    argv.push_back(nullptr);

    // exitCode keeps -1 until the child has exited normally.
    Outcome outcome;
    // Filled in by posix_spawn.
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, hence strerror(spawned) below.
    const int spawned = ::posix_spawn(&pid, BT_BEACON_DECODE, &actions, nullptr, argv.data(), environ);
    // The actions are no longer needed once the spawn call has returned.
    posix_spawn_file_actions_destroy(&actions);
    // Nonzero is the error number of the failed spawn.
    if (spawned != 0) {
      // The failure is recorded and the empty Outcome returned.
      ADD_FAILURE() << "cannot start " << BT_BEACON_DECODE << ": " << std::strerror(spawned);
      // Returned with exitCode -1.
      return outcome;
    }
    // Set by waitpid.
    int status = 0;
    // A child killed by a signal fails WIFEXITED; the raw status is printed to help diagnose it.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      // The raw wait status is printed.
      ADD_FAILURE() << "beacon-decode did not exit normally, status " << status;
      // The Outcome is returned with exitCode -1.
      return outcome;
    }
    // Only the low 8 bits of the exit status are available here.
    outcome.exitCode = WEXITSTATUS(status);
    // Read only when the default capture was used.
    if (stdoutPath.empty()) outcome.out = ReadWhole(outPath).value_or("");
    // A missing capture file gives an empty string.
    outcome.err = ReadWhole(errPath).value_or("");
    // The caller checks exitCode, out and err.
    return outcome;
  }

  // Absolute, because temp_directory_path is absolute; every path the tests build starts here.
  fs::path folder_;
};

// ObcTime column of a --records listing.
std::vector<std::string> ObcTimes(const std::string& listing) {
  // One entry per listing line.
  std::vector<std::string> times;
  // Listing lines end with LF.
  for (const std::string& line : Lines(listing, "\n")) {
    // Listing fields are separated by tabs.
    const std::vector<std::string> fields = Fields(line);
    // A line with fewer than four fields gives "?", so a malformed line shows up in the vector
    // comparison instead of throwing.
    times.push_back(fields.size() > 3 ? fields[3] : "?");
  }
  // One time per listing line, in listing order.
  return times;
}

// Texts as the listing shows them: Range(100, 3) gives "100", "101", "102".
std::vector<std::string> Range(std::uint32_t first, int count) {
  // The expected times as text.
  std::vector<std::string> texts;
  // Added as unsigned 32-bit numbers, so the sum wraps past 4294967295.
  for (int i = 0; i < count; ++i) texts.push_back(std::to_string(first + static_cast<std::uint32_t>(i)));
  // count texts in rising order.
  return texts;
}

// What the window writes for the same files: its readers and its CSV writer.
std::string WindowCsv(bt::LogKind kind, const std::vector<fs::path>& files, char separator) {
  // One store and one carry are shared across all files, read in the order given, as the program
  // reads them.
  auto state = std::make_unique<bt::testutil::Reading>();
  // The column captions CsvTable puts in the head line.
  const bt::ChannelTexts captions = bt::ChannelNames();
  // Files are read in the order given.
  for (const fs::path& file : files) {
    // On a read failure the message is returned as the "table", so the EXPECT_EQ that uses it
    // fails and prints which file.
    if (!bt::ReadLog(state->store, state->carry, kind, file.string(), {})) return "cannot read " + file.string();
  }
  // The separator goes only into the numbers; the field separator stays ';'.
  return bt::CsvTable(state->store, captions, separator);
}

// ---- Loading -----------------------------------------------------------------------------

// The small logs of tests/data give the CSV tables kept beside them, from the program and
// from the window's readers and writer alike, and piped in as /dev/stdin too.
TEST_F(BeaconDecode, DataLogsGiveTheirCsv) {
  // Pairs each data log with its reader option, the matching LogKind and the CSV kept beside it.
  struct Case {
    const char* log;
    const char* kind;
    bt::LogKind logKind;
    const char* csv;
  };
  // One log of each kind.
  const Case cases[] = {
      {"pass_vz4qlp.kss", "--kiss", bt::LogKind::Kiss, "pass_vz4qlp.csv"},
      {"pass_vz8hrw.txt", "--text", bt::LogKind::Text, "pass_vz8hrw.csv"},
  };
  // Each case runs the program directly, the window's code, and the program again through a pipe.
  for (const Case& c : cases) {
    // Failures inside the loop name the log.
    SCOPED_TRACE(c.log);
    // BT_TEST_DATA_DIR is given by the build.
    const fs::path log = fs::path(BT_TEST_DATA_DIR) / c.log;
    // The CSV stored beside the log.
    const std::optional<std::string> wanted = ReadWhole(fs::path(BT_TEST_DATA_DIR) / c.csv);
    // Fatal if the stored CSV is missing.
    ASSERT_TRUE(wanted.has_value());
    // The option comes first, then the log.
    const Outcome run = Run({c.kind, log.string()});
    // Exit status 0 on success.
    EXPECT_EQ(run.exitCode, 0);
    // Byte-for-byte comparison with the stored CSV.
    EXPECT_EQ(run.out, *wanted);
    // '.' is the program's default separator, so the window's table must be the very same bytes.
    EXPECT_EQ(WindowCsv(c.logKind, {log}, '.'), *wanted);

    // The FIFO is made fresh for each case.
    const fs::path pipe = Path("pipe");
    // mkfifo fails with EEXIST if the previous case's FIFO is still there.
    fs::remove(pipe);
    // Fatal if the FIFO cannot be made.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // thread while Run spawns and waits.
    std::thread writer([&] {
      // The open here blocks until the program opens the FIFO for reading.
      std::ofstream out(pipe, std::ios::binary);
      // The whole log goes through the FIFO.
      out << ReadWhole(log).value_or("");
    });
    // "/dev/stdin" as the log name, with standard input on the FIFO, makes the program read a
    // stream it cannot seek.
    const Outcome piped = Run({c.kind, "/dev/stdin"}, {}, pipe.string());
    // Run has already waited for the program, which read everything, so the writer has finished or
    // is about to.
    writer.join();
    // Standard error is printed on failure.
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    // The piped run must give the same table.
    EXPECT_EQ(piped.out, *wanted);
  }
}

// KISS logs accumulate into one store across files.
TEST_F(BeaconDecode, KissLogsAccumulateInTheOrderGiven) {
  // Ten beacons, on-board times 100..109.
  const fs::path first = Write("first.kss", KissLog(Numbered(100, 10)));
  // Five beacons, on-board times 200..204.
  const fs::path second = Write("second.txt", KissLog(Numbered(200, 5)));  // the name never picks the reader

  // fs::path converts implicitly to std::string on POSIX, so paths go straight into the argument
  // list.
  Outcome run = Run({"--kiss", first, second, "--records"});
  // Fatal, because the checks below read the listing.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // All ten of the first file, then the five of the second.
  std::vector<std::string> expected = Range(100, 10);
  for (const std::string& t : Range(200, 5)) expected.push_back(t);
  // All fifteen appear, in file order.
  EXPECT_EQ(ObcTimes(run.out), expected);
  // The first field is the record number. 15 on the last line means numbering runs on across files
  // instead of starting again.
  EXPECT_EQ(Fields(Lines(run.out, "\n").back())[0], "15");

  // Reversed file order gives reversed record order.
  run = Run({"--kiss", second, first, "--records"});
  // Fatal, because the checks below read the listing.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The second file's beacons now come first.
  EXPECT_EQ(ObcTimes(run.out).front(), "200");
  // The last record is the first file's last beacon.
  EXPECT_EQ(ObcTimes(run.out).back(), "109");

  // The same two files as a CSV table.
  run = Run({"--kiss", first, second});
  // Fatal, because the table is compared next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 16 = the head line plus 15 rows.
  EXPECT_EQ(Lines(run.out, "\r\n").size(), 16u);
  // The window's code must give the same bytes.
  EXPECT_EQ(run.out, WindowCsv(bt::LogKind::Kiss, {first, second}, '.'));
  // Nothing on standard error when nothing is wrong.
  EXPECT_EQ(run.err, "");
}

// A text log starts the records again, so only the last file's beacons remain.
TEST_F(BeaconDecode, EachTextLogStartsTheRecordsAgain) {
  // Ten beacons, on-board times 100..109.
  const fs::path first = Write("first.txt", TextLog(Numbered(100, 10)));
  // Five beacons, on-board times 200..204.
  const fs::path second = Write("second.txt", TextLog(Numbered(200, 5)));

  // One file alone gives all its beacons.
  Outcome run = Run({"--text", first, "--records"});
  // Fatal, because the listing is compared next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // All ten, in order.
  EXPECT_EQ(ObcTimes(run.out), Range(100, 10));

  // The same file followed by another.
  run = Run({"--text", first, second, "--records"});
  // Fatal, because the listing is compared next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Only the second file's five remain.
  EXPECT_EQ(ObcTimes(run.out), Range(200, 5));

  // The same two files as a CSV table.
  run = Run({"--text", first, second});
  // Fatal, because the table is compared next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The window's code gives the same table.
  EXPECT_EQ(run.out, WindowCsv(bt::LogKind::Text, {first, second}, '.'));
  // 6 = the head line plus the second file's 5 rows.
  EXPECT_EQ(Lines(run.out, "\r\n").size(), 6u);
}

// An empty KISS log and a text log with no dump both give the head line alone.
TEST_F(BeaconDecode, LogsWithoutBeaconsGiveTheHeadLineOnly) {
  // A KISS log of no bytes at all.
  const fs::path kiss = Write("empty.kss", "");
  // Text with no dump in it.
  const fs::path text = Write("empty.txt", "no frames here\n");
  // Both readers are run the same way.
  for (const auto& [kind, file] : {std::pair{"--kiss", kiss}, std::pair{"--text", text}}) {
    // Success, not an error, when nothing is found.
    const Outcome run = Run({kind, file});
    // The reader option names the failing case.
    EXPECT_EQ(run.exitCode, 0) << kind << ": " << run.err;
    // The CSV holds only the head line.
    EXPECT_EQ(run.out, kHeadLine) << kind;
    // The listing has no head line, so it is fully empty.
    EXPECT_EQ(Run({kind, file, "--records"}).out, "") << kind;
  }
}

// Beacons past the store's capacity are dropped and counted, but the run still succeeds.
TEST_F(BeaconDecode, BeaconsBeyondTheStoreAreDroppedAndCounted) {
  // Three more beacons than the store holds.
  const fs::path log = Write("long.kss", KissLog(Numbered(1, bt::kRecordCapacity + 3)));
  // Written to a file, which is read back below.
  const Outcome run = Run({"--kiss", log, "-o", Path("long.csv")});
  // Dropping is only a warning; the exit status stays 0.
  EXPECT_EQ(run.exitCode, 0);
  // The message names 10000, so the test expects kRecordCapacity to be 10000.
  EXPECT_EQ(run.err, "beacon-decode: 3 beacons beyond the first 10000 records were dropped\n");
  // The table written to the file.
  const std::vector<std::string> lines = Lines(ReadWhole(Path("long.csv")).value_or(""), "\r\n");
  // The head line plus one row per kept record.
  ASSERT_EQ(lines.size(), 10001u);
  // The last kept row's values.
  EXPECT_EQ(lines.back(), "15.00;6.02;2700.00;0.00;1100.00;17.65;-5.00;127.00;-128.00;");  // beacon 10000: flags 9999 % 256
}

// ---- CSV table ---------------------------------------------------------------------------

TEST_F(BeaconDecode, CsvTableByteForByte) {
  // One beacon of each satellite, in this order.
  const fs::path kiss = Write("pass1.kss", KissLog({FirstSatellite(), SecondSatellite()}));
  // The table with '.', the default separator.
  const std::string expectedPoint = std::string(kHeadLine) +
                                    "165.00;6.02;2700.00;0.00;1100.00;17.65;-5.00;127.00;-128.00;\r\n"
                                    "163.00;7.62;10.59;4000.00;0.00;4500.00;0.00;-1.00;25.00;\r\n";
  // Only the decimal separator differs; ';' still ends every field.
  const std::string expectedComma = std::string(kHeadLine) +
                                    "165,00;6,02;2700,00;0,00;1100,00;17,65;-5,00;127,00;-128,00;\r\n"
                                    "163,00;7,62;10,59;4000,00;0,00;4500,00;0,00;-1,00;25,00;\r\n";

  // The default separator.
  Outcome run = Run({"--kiss", kiss});
  // The error text is printed on failure.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Byte-for-byte comparison.
  EXPECT_EQ(run.out, expectedPoint);
  // Nothing on standard error.
  EXPECT_EQ(run.err, "");

  // The option and its value may stand before the file.
  run = Run({"--kiss", "--decimal-separator", ",", kiss});
  // The error text is printed on failure.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Commas in every number.
  EXPECT_EQ(run.out, expectedComma);
  // The window's writer gives the same bytes with ','.
  EXPECT_EQ(run.out, WindowCsv(bt::LogKind::Kiss, {kiss}, ','));

  // The same beacons from a hex dump give the same table.
  const fs::path text = Write("pass1.txt", TextLog({FirstSatellite(), SecondSatellite()}, "\r\n"));
  // The "=value" spelling, after the file, on a CR LF text dump: the same table as from KISS.
  run = Run({"--text", text, "--decimal-separator=,"});
  // The error text is printed on failure.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The same comma table as from KISS.
  EXPECT_EQ(run.out, expectedComma);
}

// With an output file, nothing goes to standard output.
TEST_F(BeaconDecode, OutputFileIsWrittenOrReplacedInsteadOfStandardOutput) {
  const fs::path kiss = Write("pass1.kss", KissLog({FirstSatellite(), SecondSatellite()}));
  // Longer than the new table, so the file must be truncated, not just overwritten in place.
  const fs::path csv = Write("pass1.csv", std::string(10000, 'x'));  // an earlier, longer export

  // The separate, "=" and attached forms, plus a relative name that resolves against the test
  // folder, the program's working directory.
  const std::vector<std::vector<std::string>> spellings{
      {"-o", csv}, {"--output", csv}, {"--output=" + csv.string()}, {"-o" + csv.string()}, {"-o", "pass1.csv"}};
  // The table as written to standard output.
  const std::string expected = Run({"--kiss", kiss}).out;
  // Each spelling writes the same file.
  for (const std::vector<std::string>& spelling : spellings) {
    // The reader option and the log come first.
    std::vector<std::string> args{"--kiss", kiss};
    // The spelling's words are appended.
    args.insert(args.end(), spelling.begin(), spelling.end());
    // Every spelling must succeed.
    const Outcome run = Run(args);
    // spelling.back() names the case.
    EXPECT_EQ(run.exitCode, 0) << spelling.back() << ": " << run.err;
    // Nothing reaches standard output.
    EXPECT_EQ(run.out, "") << spelling.back();
    // The whole file equals the table, so none of the old x bytes remain.
    EXPECT_EQ(ReadWhole(csv), expected) << spelling.back();
    // Puts the longer file back, so each spelling has to replace it again.
    Write("pass1.csv", std::string(10000, 'x'));
  }
}

// ---- TLM report --------------------------------------------------------------------------

TEST_F(BeaconDecode, TlmReportOfTheRecordNamed) {
  // The second satellite's values under a callsign neither satellite uses.
  Beacon unknown = SecondSatellite();
  // A callsign of neither satellite.
  unknown.callsign = "ABCDEF";
  // Records 1, 2 and 3, in this order.
  const fs::path log = Write("pass1.kss", KissLog({FirstSatellite(), SecondSatellite(), unknown}));
  // The credit text that ends the report's first line.
  const std::string credit(bt::kTlmCredit);

  // Records are numbered from 1, so "2" picks the second satellite's beacon.
  Outcome run = Run({"--kiss", log, "--tlm", "2"});
  // Fatal, because the report is compared next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A caption line, a rule of 72 '=', a blank line, then channels in two fixed-width columns.
  // Flags are shown in hex and temperatures without decimals.
  EXPECT_EQ(run.out,
            "VZ8HRW (TESK-RN4) Telemetry Decoder   " + credit + "\r\n" + std::string(72, '=') + "\r\n" +
                "\r\n"
                "Flags               0xA3                 |  Battery Voltage     7.62      V       \r\n"
                "Current In          10.59     mA         |  Current Out         4000.00   mA      \r\n"
                "Rail5 Current       0.00      mA         |  Rail3 Current       4500.00   mA      \r\n"
                "COM Temperature     0         C          |  EPS Temperature     -1        C       \r\n"
                "Battery Temperature 25        C         \r\n");

  // The "=value" spelling, with ','.
  run = Run({"--kiss", log, "--tlm=1", "--decimal-separator", ","});
  // Fatal, because the report is read next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Report lines end with CR LF.
  std::vector<std::string> lines = Lines(run.out, "\r\n");
  // 8 lines: caption, rule, blank, and five channel lines.
  ASSERT_EQ(lines.size(), 8u);
  // The first satellite's caption.
  EXPECT_EQ(lines[0], "VZ4QLP (VALMORA-5) Telemetry Decoder   " + credit);
  // The separator changes the report's numbers as well.
  EXPECT_EQ(lines[3], "Flags               0xA5                 |  Battery Voltage     6,02      V       ");

  // A record of neither satellite has no satellite caption.
  run = Run({"--kiss", log, "--tlm", "3"});
  // Fatal, because the report is read next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The same line split as before.
  lines = Lines(run.out, "\r\n");
  // The same eight lines as for a known satellite.
  ASSERT_EQ(lines.size(), 8u);
  // The satellite part of the caption is empty, leaving the leading space.
  EXPECT_EQ(lines[0], " Telemetry Decoder   " + credit);
}

// --tlm with a number outside 1..record count is a run failure, exit 1, not a usage error.
TEST_F(BeaconDecode, TlmRecordMustExist) {
  // Two records.
  const fs::path log = Write("pass1.kss", KissLog({FirstSatellite(), SecondSatellite()}));
  // No records at all.
  const fs::path empty = Write("empty.kss", "");
  // The log, the record asked for, and the expected message.
  struct Case {
    fs::path log;
    std::string record;
    std::string message;
  };
  // "-1" passes the number check but fails the range check, so its message matches the others.
  const Case cases[] = {
      {log, "3", "beacon-decode: there is no record 3: the logs hold 2 records\n"},
      {log, "0", "beacon-decode: there is no record 0: the logs hold 2 records\n"},
      {log, "-1", "beacon-decode: there is no record -1: the logs hold 2 records\n"},
      {empty, "1", "beacon-decode: there is no record 1: the logs hold 0 records\n"},
  };
  // Every case names an output file.
  for (const Case& c : cases) {
    // -o is given so the test can check that nothing gets written.
    const Outcome run = Run({"--kiss", c.log, "--tlm", c.record, "-o", Path("out.tlm")});
    // The record number names the failing case.
    EXPECT_EQ(run.exitCode, 1) << c.record;
    // The message gives the record count.
    EXPECT_EQ(run.err, c.message);
    // The output file is not even created.
    EXPECT_FALSE(fs::exists(Path("out.tlm"))) << c.record;
  }
}

// ---- Record listing ----------------------------------------------------------------------

TEST_F(BeaconDecode, RecordListingShowsTheDisplayTexts) {
  // Two records from one reception time.
  const fs::path log = Write("pass1.kss", KissLog({FirstSatellite(), SecondSatellite()}));
  // Tab-separated fields, LF line ends.
  const Outcome run = Run({"--kiss", log, "--records"});
  // Fatal, because the listing is compared next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Fields: record number, reception time, callsign, on-board time, hex flags, then the other
  // channels, with temperatures without decimals.
  EXPECT_EQ(run.out,
            "1\t2017-06-19 12:34:56\tVZ4QLP\t256\t0xA5\t6.02\t2700.00\t0.00\t1100.00\t17.65\t-5\t127\t-128\n"
            "2\t2017-06-19 12:34:56\tVZ8HRW\t4294967295\t0xA3\t7.62\t10.59\t4000.00\t0.00\t4500.00\t0\t-1\t25\n");

  // The separator changes the listing's numbers too.
  const Outcome comma = Run({"--kiss", log, "--records", "--decimal-separator", ","});
  // Fatal, because the listing is read next.
  ASSERT_EQ(comma.exitCode, 0) << comma.err;
  // Field 5 of the second record is its battery voltage.
  EXPECT_EQ(Fields(Lines(comma.out, "\n")[1])[5], "7,62");
}

TEST_F(BeaconDecode, RecordListingNeverPassesControlCharactersToTheTerminal) {
  // Callsign bytes: e acute, SOH, ESC, a C1 CSI, DEL, and a Latin-1 'y' with diaeresis.
  Beacon odd = FirstSatellite();
  // The length 6 is given explicitly so the embedded bytes are all kept.
  odd.callsign = std::string("\xE9\x01\x1B\x9B\x7F\xFF", 6);
  // A tab in the time would add a field if passed through; here it must become '?'.
  const fs::path kiss = Write("odd.kss", KissLog({odd}, "2017-06-19\t12:34:56"));
  // The listing of that one record.
  Outcome run = Run({"--kiss", kiss, "--records"});
  // Fatal, because the fields are read next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The first listing line, split at tabs.
  std::vector<std::string> fields = Fields(Lines(run.out, "\n").at(0));
  // Still 13 fields, so no tab got through.
  ASSERT_EQ(fields.size(), 13u);
  // The tab became '?'.
  EXPECT_EQ(fields[1], "2017-06-19?12:34:56");
  // Bytes 0x80..0xFF are read as Latin-1 and written as two-byte UTF-8; control bytes become '?'.
  EXPECT_EQ(fields[2], "\xC3\xA9????\xC3\xBF");

  // A text log with CR LF line ends keeps the CR in the reception time.
  const fs::path text = Write("crlf.txt", TextLog({FirstSatellite()}, "\r\n"));
  // The same beacon from a CR LF dump.
  run = Run({"--text", text, "--records"});
  // Fatal, because the fields are read next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Only LF is taken as the line end here.
  fields = Fields(Lines(run.out, "\n").at(0));
  // Still 13 fields.
  ASSERT_EQ(fields.size(), 13u);
  // The kept CR becomes '?' at the end of the time.
  EXPECT_EQ(fields[1], "2017-06-19 12:34:56?");
}

TEST_F(BeaconDecode, LongTimeLineGivesTheSameBytesAsAShortOne) {
  // A 100 kB time line, longer than the reader keeps as one line and than a piece of the
  // listing, with bytes the terminal gets changed lying across the pieces' edges.
  constexpr std::string_view kStart = "2017-06-19 12:34:56";
  // Plain text, a blank, bytes above 0x7F and control bytes, cycled below so they fall at many
  // offsets.
  constexpr std::string_view kFill = "ab \xE9\x01\x7F\xA0*\t\xFF,0123456789:";
  // The normal time comes first.
  std::string time(kStart);
  while (time.size() < 100'000) time += kFill[time.size() % kFill.size()];
  // Ends with CR, like a CR LF time line read with LF ends.
  time += '\r';
  // The listing's form of the time, worked out apart from the program's own.
  std::string shown;
  // Applies the listing's rule to each byte of the time.
  for (const char c : time) {
    // As unsigned, so bytes above 0x7F compare as such.
    const auto byte = static_cast<unsigned char>(c);
    // C0 controls, DEL and C1 controls (0x7F..0x9F) become '?'.
    if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
      // One '?' per control byte.
      shown += '?';
    } else if (byte < 0x80) {
      // The byte is kept unchanged.
      shown += c;
    } else {
      // Two-byte UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3 here, and 0x80 | 0x29 = 0xA9 below.
      shown += static_cast<char>(0xC0 | (byte >> 6));
      // The low six bits go into the continuation byte.
      shown += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  // Three beacons, so the long time is repeated in every dump.
  const std::vector<Beacon> beacons = {FirstSatellite(), SecondSatellite(), FirstSatellite()};
  // The normal time.
  const fs::path shortLog = Write("short.txt", TextLog(beacons, "\n", kStart));
  // The same beacons with the long time.
  const fs::path longLog = Write("long.txt", TextLog(beacons, "\n", time));

  // The listing with the short time.
  const Outcome shortList = Run({"--text", shortLog, "--records"});
  // Fatal, because its lines build the expected listing.
  ASSERT_EQ(shortList.exitCode, 0) << shortList.err;
  // The expected long listing.
  std::string wanted;
  // line is a copy, so replace changes only the copy.
  for (std::string line : Lines(shortList.out, "\n")) {
    // Every short line has the normal time in field 1.
    ASSERT_EQ(Fields(line).at(1), kStart);
    // Only the time field changes.
    wanted += line.replace(line.find(kStart), kStart.size(), shown) + "\n";
  }
  // The listing with the long time.
  const Outcome longList = Run({"--text", longLog, "--records"});
  // Fatal, because the listing is compared next.
  ASSERT_EQ(longList.exitCode, 0) << longList.err;
  // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch prints two sizes rather than two 300 kB texts.
  EXPECT_TRUE(longList.out == wanted) << longList.out.size() << " bytes listed, " << wanted.size() << " wanted";
  // The same listing through -o.
  ASSERT_EQ(Run({"--text", longLog, "--records", "-o", Path("long.lst")}).exitCode, 0);
  // The file must match too.
  EXPECT_TRUE(ReadWhole(Path("long.lst")) == wanted) << "the listing as a file";

  // The exports hold no reception time: the long line changes none of their bytes.
  for (const std::vector<std::string>& output : {std::vector<std::string>{}, {"--tlm", "2"}}) {
    // The exports with the short time go to one file.
    std::vector<std::string> shortArgs = {"--text", shortLog.string(), "-o", Path("short.out").string()};
    // The exports with the long time go to another file.
    std::vector<std::string> longArgs = {"--text", longLog.string(), "-o", Path("long.out").string()};
    // The same extra options for both runs.
    shortArgs.insert(shortArgs.end(), output.begin(), output.end());
    // The same extra options.
    longArgs.insert(longArgs.end(), output.begin(), output.end());
    // Fatal if either run fails.
    ASSERT_EQ(Run(shortArgs).exitCode, 0);
    // Fatal if this run fails.
    ASSERT_EQ(Run(longArgs).exitCode, 0);
    // The short run's export.
    const std::optional<std::string> shortOut = ReadWhole(Path("short.out"));
    // Not empty, so two empty files cannot pass as equal.
    ASSERT_TRUE(shortOut.has_value() && !shortOut->empty());
    // The long time changes no byte of the export.
    EXPECT_EQ(ReadWhole(Path("long.out")), shortOut) << (output.empty() ? "CSV" : "TLM");
  }
}

// A frame download: one "time|hex" line per beacon.
std::string SatnogsCsv(const std::vector<std::pair<std::string, Beacon>>& lines) {
  // A time, '|', the payload as hex with no spaces, and CR LF on each line.
  std::string out;
  // One line per pair.
  for (const auto& [time, beacon] : lines) {
    // The time text is written as given, even when it is not a time.
    out += time + "|";
    // Every payload byte as two hex digits.
    for (std::uint8_t b : ToPayload(beacon)) out += bt::HexByte(b);
    // CR LF after each line.
    out += "\r\n";
  }
  // An empty list gives an empty file.
  return out;
}

// SatNOGS downloads from several files are merged into one list, ordered by reception time, and
// the skipped items are counted.
TEST_F(BeaconDecode, SatnogsDownloadsAreMergedOrderedAndReported) {
  // On-board times 500, 501 and 502.
  const std::vector<Beacon> b = Numbered(500, 3);
  // Out of time order, with a line that has no time, and b[0] twice at two times.
  const fs::path csv = Write("frames.csv", SatnogsCsv({{"2021-03-21 19:24:40", b[2]},
                                                      {"2021-03-21 19:24:31", b[0]},
                                                      {"not a frame", b[1]},
                                                      {"2021-03-21 19:24:35", b[0]}}));
  // b[1]'s frame arrives through a JSON page, with fractional seconds.
  std::string page = R"({"next": null, "previous": null, "results": [{"timestamp": "2021-03-21T19:24:33.5Z", "frame": ")";
  // b[1] as hex.
  for (std::uint8_t byte : ToPayload(b[1])) page += bt::HexByte(byte);
  // A second result with no frame.
  page += R"("}, {"timestamp": "2021-03-21T19:24:20Z"}]})";
  // The JSON page.
  const fs::path json = Write("page.json", page);
  // A file with nothing the reader can use.
  const fs::path noise = Write("noise.csv", "hello\n");

  // The JSON page, the noise and the CSV, in that order.
  Outcome run = Run({"--satnogs", json, noise, csv, "--records"});
  // Fatal, because the listing is read next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // In reception-time order: b[0] at 19:24:31, then b[1] from the JSON page, then b[2] at
  // 19:24:40.
  EXPECT_EQ(ObcTimes(run.out), (std::vector<std::string>{"500", "501", "502"}));
  // The JSON time is listed without its fraction.
  EXPECT_EQ(Fields(Lines(run.out, "\n")[1])[1], "2021-03-21 19:24:33");
  // A note for the file with nothing readable, then one summary line with counts taken over all
  // the files.
  EXPECT_EQ(run.err, "beacon-decode: " + noise.string() + ": nothing readable\n" +
                         "beacon-decode: 1 duplicate frame merged, 2 unreadable lines skipped, "
                         "1 unreadable object skipped\n");

  // Reversed file order; record 3 must still be the latest frame, b[2], a beacon of the first
  // satellite.
  run = Run({"--satnogs", csv, json, "--tlm", "3", "-o", Path("r3.tlm")});
  // Fatal, because the report is read next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The report is captioned for the first satellite.
  EXPECT_NE(ReadWhole(Path("r3.tlm")).value_or("").find("VALMORA-5"), std::string::npos);

  // The CSV table of the same files.
  run = Run({"--satnogs", csv, json});
  // Fatal, because the table is read next.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The head line plus three beacons; the duplicate appears once.
  EXPECT_EQ(Lines(run.out, "\r\n").size(), 4u);
  // The table starts with the usual head line.
  EXPECT_EQ(run.out.substr(0, kHeadLine.size()), kHeadLine);
}

// ---- Failures ----------------------------------------------------------------------------

TEST_F(BeaconDecode, UnreadableLogStopsWithoutOutput) {
  // A readable KISS log.
  const fs::path good = Write("good.kss", KissLog({FirstSatellite()}));
  // A readable text log.
  const fs::path goodText = Write("good.txt", TextLog({FirstSatellite()}));
  // Never created.
  const fs::path missing = Path("missing.kss");
  // A folder with a log's name.
  fs::create_directory(Path("folder.kss"));
  struct Case {
    std::string kind;
    std::vector<std::string> files;
    std::string message;
  };
  // A bad file anywhere in the list fails the whole run, even when readable logs come before or
  // after it.
  const Case cases[] = {
      {"--kiss", {good, missing, good}, "beacon-decode: cannot read " + missing.string() + ": No such file or directory\n"},
      {"--text", {goodText, missing}, "beacon-decode: cannot read " + missing.string() + ": No such file or directory\n"},
      {"--kiss", {Path("folder.kss")}, "beacon-decode: cannot read " + Path("folder.kss").string() + ": Is a directory\n"},
      {"--text", {Path("folder.kss")}, "beacon-decode: cannot read " + Path("folder.kss").string() + ": Is a directory\n"},
      {"--satnogs", {good, missing}, "beacon-decode: cannot read " + missing.string() + ": No such file or directory\n"},
  };
  // An earlier export the failed runs must leave alone.
  const fs::path earlier = Write("earlier.csv", "earlier export\r\n");
  // Each case is run several ways.
  for (const Case& c : cases) {
    // Once onto a new name, once onto the existing file.
    for (const std::string& output : {Path("new.csv").string(), earlier.string()}) {
      // -o comes before the files.
      std::vector<std::string> args{c.kind, "-o", output};
      // The files follow.
      args.insert(args.end(), c.files.begin(), c.files.end());
      // Every run must fail.
      const Outcome run = Run(args);
      // The kind and the last file name the case.
      EXPECT_EQ(run.exitCode, 1) << c.kind << " " << c.files.back();
      // The message names the bad file.
      EXPECT_EQ(run.err, c.message);
      // Nothing on standard output.
      EXPECT_EQ(run.out, "");
    }
    // The new name is never created.
    EXPECT_FALSE(fs::exists(Path("new.csv")));
    // The earlier export is untouched.
    EXPECT_EQ(ReadWhole(earlier), "earlier export\r\n");

    // The same files without -o.
    std::vector<std::string> args{c.kind};
    args.insert(args.end(), c.files.begin(), c.files.end());
    // Even without -o, nothing is written to standard output.
    EXPECT_EQ(Run(args).out, "") << "nothing on standard output either";
  }
  // Nothing but the fixtures: no temporary output file either.
  std::vector<std::string> names;
  // A leftover temporary file from writing the output would show up here.
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
  // Sorted, for a stable comparison.
  std::sort(names.begin(), names.end());
  // Only the fixtures and the run folder.
  EXPECT_EQ(names, (std::vector<std::string>{"earlier.csv", "folder.kss", "good.kss", "good.txt", "run"}));
}

// Errors when writing the output exit with 1.
TEST_F(BeaconDecode, UnwritableOutputIsAnError) {
  // One beacon.
  const fs::path log = Write("pass1.kss", KissLog({FirstSatellite()}));

  // The output's folder does not exist.
  Outcome run = Run({"--kiss", log, "-o", Path("no/such/folder.csv")});
  // A write failure exits with 1.
  EXPECT_EQ(run.exitCode, 1);
  // The message carries the system's error text.
  EXPECT_EQ(run.err, "beacon-decode: cannot write " + Path("no/such/folder.csv").string() + ": No such file or directory\n");

  // The rest of the test needs /dev/full.
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Opening /dev/full succeeds; writing to it fails.
  run = Run({"--kiss", log, "--output", "/dev/full"});
  // The write failure is reported.
  EXPECT_EQ(run.exitCode, 1);
  // The error from writing.
  EXPECT_EQ(run.err, "beacon-decode: cannot write /dev/full: No space left on device\n");

  // Standard output itself goes to /dev/full.
  run = Run({"--kiss", log, "--records"}, "/dev/full");
  // A failed write to standard output also exits with 1.
  EXPECT_EQ(run.exitCode, 1);
  // The message names standard output rather than a file.
  EXPECT_EQ(run.err, "beacon-decode: cannot write to standard output: No space left on device\n");
}

// -o onto a file the user may not write fails as a shell redirection would, the file left
// as it was: the folder's permission would let a rename replace it and take it from its
// owner. Root writes any file, so the program runs as "nobody" when the tests run as root.
TEST_F(BeaconDecode, OutputTheUserMayNotWriteIsRefused) {
  // Only as root can the test change owners and drop to uid 65534.
  const bool root = ::geteuid() == 0;
  // One beacon.
  const fs::path log = Write("pass1.kss", KissLog({FirstSatellite()}));
  // Anyone may write the folder, so only the file's own permissions can stop the program.
  fs::permissions(folder_, fs::perms::all);
  // What the file is, its owner and its mode.
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
  };
  // As root, the read-only file belongs to uid 65534, the user the child becomes, so it is refused
  // despite being the child's own file.
  std::vector<Case> cases = {{"one's own read-only file", root ? 65534 : ::geteuid(), 0444}};
  // A root-owned 0644 file that uid 65534 may read but not write.
  if (root) cases.push_back({"another user's file", 0, 0644});
  // Each case starts from a fresh earlier export.
  for (const Case& c : cases) {
    // Failures name the case.
    SCOPED_TRACE(c.what);
    // The file the program is told to write.
    const fs::path target = Write("earlier.csv", "earlier export\r\n");
    // Only root can change the owner.
    if (root) {
      // Group 0 for the root-owned file, 65534 otherwise.
      ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner == 0 ? 0 : 65534), 0);
    }
    // Fatal if the mode cannot be set.
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    // The child's standard error is collected here.
    const fs::path errPath = Path("run/stderr");
    // fork instead of Run, because the child has to drop its ids before exec.
    const pid_t pid = ::fork();
    // Child side.
    if (pid == 0) {
      // Opened before the ids are dropped.
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      // Exit codes 90..92 tell the child's own setup failures apart from the program's status 1.
      if (err < 0 || ::dup2(err, 2) < 0) ::_exit(90);
      // setgid before setuid: once the uid is dropped the group can no longer be changed.
      if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(91);
      ::execl(BT_BEACON_DECODE, BT_BEACON_DECODE, "--kiss", log.c_str(), "-o", target.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(92);
    }
    // Set by waitpid.
    int status = 0;
    // Fatal if the wait fails.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Fatal if the child did not exit normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "90-92: the child could not start the program";
    // The refusal is reported as if by the system.
    EXPECT_EQ(ReadWhole(errPath), "beacon-decode: cannot write " + target.string() + ": Permission denied\n");
    // The content is untouched.
    EXPECT_EQ(ReadWhole(target), "earlier export\r\n");
    // Zeroed before the call.
    struct stat info {};
    // Fatal if the file is gone.
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The same owner, so no new file replaced it.
    EXPECT_EQ(info.st_uid, c.owner);
    // The same mode as set above.
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    // So the next case's Write makes a fresh file.
    fs::remove(target);
  }
}

// Usage errors exit with 2, print one line with a hint, and produce no output at all.
TEST_F(BeaconDecode, UsageErrors) {
  // A readable log for the cases that need one.
  const std::string log = Write("pass1.kss", KissLog({FirstSatellite()})).string();
  // Never to be created.
  const std::string out = Path("out.csv").string();
  // The arguments and the problem text expected.
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Every usage error is expected with the exact text the program prints.
  const Case cases[] = {
      {{log}, "say how to read the logs: --kiss, --text, --satnogs or --kiss-tcp"},
      {{"--kiss"}, "no log file given"},
      {{"--kiss", "--records"}, "no log file given"},
      {{"--kiss", "--text", log}, "--kiss, --text and --satnogs cannot be used together"},
      {{"--satnogs", "--kiss", log}, "--kiss, --text and --satnogs cannot be used together"},
      {{"--kiss", "--tlm", "1", "--records", log}, "--tlm and --records cannot be used together"},
      {{"--kiss", log, "--frobnicate"}, "unknown option --frobnicate"},
      {{"--kiss", log, "-x"}, "unknown option -x"},
      {{"--kiss", log, "--records=yes"}, "option --records takes no value"},
      {{"--kiss", log, "-o"}, "option -o needs a value"},
      {{"--kiss", log, "--output="}, "the output file name is empty"},
      {{"--kiss", log, "--tlm"}, "option --tlm needs a value"},
      {{"--kiss", log, "--tlm", "two"}, "--tlm needs a record number, not \"two\""},
      {{"--kiss", log, "--tlm", "2x"}, "--tlm needs a record number, not \"2x\""},
      {{"--kiss", log, "--tlm", "99999999999999999999"}, "--tlm needs a record number, not \"99999999999999999999\""},
      {{"--kiss", log, "--decimal-separator", ""},
       "--decimal-separator needs one printable character other than a letter, a digit, '+', '-', ';' or a quote, not \"\""},
      {{"--kiss", log, "--decimal-separator", ".,"},
       "--decimal-separator needs one printable character other than a letter, a digit, '+', '-', ';' or a quote, not \".,\""},
      {{"--kiss", log, "--decimal-separator", "\x1b"},
       "--decimal-separator needs one printable character other than a letter, a digit, '+', '-', ';' or a quote, not \"?\""},
      {{"--kiss", log, "--bad\x1b]0;title\x07"}, "unknown option --bad?]0;title?"},
      {{"--kiss-tcp", "localhost"},
       "--kiss-tcp needs HOST:PORT, not \"localhost\": The port is missing: enter HOST:PORT, for example 127.0.0.1:8001"},
      {{"--kiss-tcp", ":8001"},
       "--kiss-tcp needs HOST:PORT, not \":8001\": The host is missing: enter HOST:PORT, for example 127.0.0.1:8001"},
      // A port beyond 65535 would wrap round to another one.
      {{"--kiss-tcp", "127.0.0.1:73537"},
       "--kiss-tcp needs HOST:PORT, not \"127.0.0.1:73537\": The port must be a number from 1 to 65535"},
      {{"--kiss", "--kiss-tcp", "127.0.0.1:8001"}, "--kiss-tcp reads from a server, not with --kiss, --text or --satnogs"},
      {{"--kiss-tcp", "127.0.0.1:8001", log}, "--kiss-tcp reads from a server, not from FILEs"},
      {{"--kiss", log, "--record", "r.kss"}, "--record records what --kiss-tcp receives"},
      {{"--kiss-tcp", "127.0.0.1:8001", "--record="}, "the recording's file name is empty"},
  };
  // Each case runs with --output in front.
  for (const Case& c : cases) {
    // Every case also names an output file, which must not appear.
    std::vector<std::string> args{"--output", out};
    // The case's own arguments follow.
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Every case must fail.
    const Outcome run = Run(args);
    // The whole command line, for failure messages.
    std::string shown;
    // Joined with blanks.
    for (const std::string& a : args) shown += a + " ";
    // 2 for usage errors, where run failures give 1.
    EXPECT_EQ(run.exitCode, 2) << shown;
    // The problem, then the hint line.
    EXPECT_EQ(run.err, "beacon-decode: " + c.problem + "\nTry 'beacon-decode --help' for more information.\n")
        << shown;
    // Nothing on standard output.
    EXPECT_EQ(run.out, "") << shown;
    // The output file is never created.
    EXPECT_FALSE(fs::exists(out)) << shown;
  }
  // No arguments at all.
  const Outcome bare = Run({});
  // Still a usage error.
  EXPECT_EQ(bare.exitCode, 2);
  // The message lists the reader options.
  EXPECT_NE(bare.err.find("--kiss, --text, --satnogs or --kiss-tcp"), std::string::npos);
}

// What a spreadsheet could read as part of a number ("7E54" is 7 x 10^54) or of the table
// is refused; other punctuation is taken.
TEST_F(BeaconDecode, DecimalSeparatorCannotBePartOfANumberOrTheTable) {
  // One beacon, 6.02 V.
  const std::string log = Write("pass1.kss", KissLog({FirstSatellite()})).string();
  // Letters, digits, signs, quotes, ';' and blanks are all refused.
  for (const char* refused : {"E", "e", "\"", "'", ";", "0", "7", "+", "-", "x", "i", "N", " ", "\t"}) {
    // Each is tried alone.
    const Outcome run = Run({"--kiss", log, "--decimal-separator", refused});
    // A refused character is a usage error.
    EXPECT_EQ(run.exitCode, 2) << refused;
    // Nothing on standard output.
    EXPECT_EQ(run.out, "") << refused;
  }
  // Punctuation the tests accept.
  for (const char* taken : {",", ".", ":", "/", "_", "|"}) {
    // Each is tried alone.
    const Outcome run = Run({"--kiss", log, "--decimal-separator", taken});
    // Accepted.
    EXPECT_EQ(run.exitCode, 0) << taken;
    // The battery voltage of 6.02 shows with the chosen separator.
    EXPECT_NE(run.out.find(std::string("6") + taken + "02;"), std::string::npos) << taken << "\n" << run.out;
  }
}

// Naming one of the logs as the output fails however the path is spelled, and the log is left as
// it was.
TEST_F(BeaconDecode, OutputThatIsOneOfTheLogsIsRefused) {
  // One beacon.
  const std::string log = KissLog({FirstSatellite()});
  // The first log.
  const fs::path first = Write("first.kss", log);
  // The log the output points at.
  const fs::path pass = Write("pass.kss", log);
  // link.csv points at pass.kss.
  fs::create_symlink(pass, Path("link.csv"));
  // Needed for the ".." spelling below.
  fs::create_directory(Path("sub"));
  // Absolute, relative, through "..", and through the symlink: the same file each time.
  for (const std::string& output : {pass.string(), std::string("./pass.kss"), Path("sub/../pass.kss").string(),
                                    Path("link.csv").string()}) {
    // Both logs are read and the output names the second.
    const Outcome run = Run({"--kiss", first, pass, "-o", output});
    // The spelling names the failing case.
    EXPECT_EQ(run.exitCode, 1) << output;
    // The message quotes the output as given and the log as named.
    EXPECT_EQ(run.err, "beacon-decode: the output " + output + " is the log " + pass.string() +
                           ": it would be replaced by what is read from it\n");
    // The log is untouched.
    EXPECT_EQ(ReadWhole(pass), log) << output;
  }
  // The link itself is not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(Path("link.csv")));
}

// File names in messages keep valid UTF-8 and turn control characters into '?'.
TEST_F(BeaconDecode, ControlCharactersInFileNamesReachTheTerminalAsQuestionMarks) {
  const std::string name = "pass\x1b[2J\x07\xc2\x9b" "1\xff-\xc3\xa4.kss";  // ESC, BEL, C1 CSI, a stray byte, "ä"
  // The file does not exist.
  const Outcome run = Run({"--kiss", Path(name).string()});
  // A missing file exits with 1.
  EXPECT_EQ(run.exitCode, 1);
  // ESC and BEL each become '?', the two-byte C1 CSI becomes one '?', the stray byte becomes '?',
  // and "ä" is kept.
  EXPECT_EQ(run.err, "beacon-decode: cannot read " + Path("pass?[2J??1?-\xc3\xa4.kss").string() +
                         ": No such file or directory\n");
}

// Root reads through permission bits, so the program runs as "nobody" here.
TEST_F(BeaconDecode, LogWithoutReadPermissionIsAFailure) {
  // Lets the child, after dropping to uid 65534, reach files in the folder.
  fs::permissions(folder_, fs::perms::all);
  // A readable text log.
  const fs::path secret = Write("secret.txt", TextLog({FirstSatellite()}));
  // Unreadable even by its owner.
  fs::permissions(secret, fs::perms::none);
  // Both readers must report it.
  for (const char* kind : {"--text", "--kiss"}) {
    // The child's standard error.
    const std::string errPath = Path("err.txt").string();
    // Opened in the parent; the forked child inherits the descriptor.
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Fatal if the file cannot be opened.
    ASSERT_GE(err, 0);
    // fork so the child can drop root before exec.
    const pid_t pid = ::fork();
    // Child side.
    if (pid == 0) {
      ::dup2(err, 2);
      // Standard output is thrown away.
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      // Only the uid is dropped; exit 90 marks a failure to do so.
      if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(90);
      ::execl(BT_BEACON_DECODE, BT_BEACON_DECODE, kind, secret.c_str(), static_cast<char*>(nullptr));
      ::_exit(91);
    }
    ::close(err);
    // Set by waitpid.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Fatal if the child did not exit normally.
    ASSERT_TRUE(WIFEXITED(status));
    // 90 means the child could not drop root.
    if (WEXITSTATUS(status) == 90) GTEST_SKIP() << "cannot drop root's privileges here";
    // A read failure exits with 1.
    EXPECT_EQ(WEXITSTATUS(status), 1) << kind;
    // The message carries the system's error text.
    EXPECT_EQ(ReadWhole(errPath), "beacon-decode: cannot read " + secret.string() + ": Permission denied\n") << kind;
  }
}

TEST_F(BeaconDecode, ReadErrorPartWayIsAFailure) {
  // bt::testutil::EioFileFails decides whether reading /proc/self/mem fails with EIO on this
  // system.
  if (!bt::testutil::EioFileFails()) GTEST_SKIP() << "/proc/self/mem gives no EIO here";
  // A readable log before the failing one.
  const fs::path good = Write("good.kss", KissLog({FirstSatellite()}));
  // Both readers fail the same way.
  for (const char* kind : {"--kiss", "--text"}) {
    // In the program, /proc/self/mem is the program's own memory.
    const Outcome run = Run({kind, good, "/proc/self/mem", "-o", Path("out.csv")});
    // A read failure exits with 1.
    EXPECT_EQ(run.exitCode, 1) << kind;
    // The system's error text.
    EXPECT_EQ(run.err, "beacon-decode: cannot read /proc/self/mem: Input/output error\n");
    // No output file is created.
    EXPECT_FALSE(fs::exists(Path("out.csv")));
  }
}

// A SatNOGS read error also fails the run and leaves any output alone.
TEST_F(BeaconDecode, SatnogsReadErrorPartWayIsAFailureAndLeavesTheOutputAlone) {
  // The same check as for the other readers.
  if (!bt::testutil::EioFileFails()) GTEST_SKIP() << "/proc/self/mem gives no EIO here";
  // A readable frame download.
  const fs::path good = Write("frames.csv", SatnogsCsv({{"2021-03-21 19:24:31", FirstSatellite()}}));
  // An earlier export that must stay.
  const fs::path earlier = Write("earlier.csv", "earlier export\r\n");
  // The failing file alone, and between two good ones.
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{"/proc/self/mem"}, std::vector<std::string>{good, "/proc/self/mem", good}}) {
    // A new output and an existing one.
    for (const std::string& output : {Path("new.csv").string(), earlier.string()}) {
      // -o comes before the files.
      std::vector<std::string> args{"--satnogs", "-o", output};
      // The files follow.
      args.insert(args.end(), files.begin(), files.end());
      // Every run must fail.
      const Outcome run = Run(args);
      // The file count and the output name the case.
      EXPECT_EQ(run.exitCode, 1) << files.size() << " files, " << output;
      // The same message in every case.
      EXPECT_EQ(run.err, "beacon-decode: cannot read /proc/self/mem: Input/output error\n");
      // Nothing on standard output.
      EXPECT_EQ(run.out, "");
    }
  }
  // Never created.
  EXPECT_FALSE(fs::exists(Path("new.csv")));
  // Still the earlier export.
  EXPECT_EQ(ReadWhole(earlier), "earlier export\r\n");
}

// After "--", a name starting with '-' is a file, not an option.
TEST_F(BeaconDecode, FilesMayFollowDoubleDashAndStartWithADash) {
  // A log whose name starts with '-'.
  Write("-pass1.kss", KissLog({FirstSatellite()}));
  // Options come before "--".
  const Outcome run = Run({"--kiss", "--records", "--", "-pass1.kss"});
  // It is read as a log.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // One beacon was read.
  EXPECT_EQ(Lines(run.out, "\n").size(), 1u);
}

// --version and --help print to standard output and exit with 0.
TEST_F(BeaconDecode, HelpAndVersion) {
  // The version line.
  const Outcome version = Run({"--version"});
  // Exits with 0.
  EXPECT_EQ(version.exitCode, 0);
  // Name, blank, version, LF.
  EXPECT_EQ(version.out, "beacon-decode 0.2\n");
  // Nothing on standard error.
  EXPECT_EQ(version.err, "");

  // The long and short forms.
  for (const std::string flag : {"--help", "-h"}) {
    // Each is run alone.
    const Outcome help = Run({flag});
    // Exits with 0.
    EXPECT_EQ(help.exitCode, 0) << flag;
    // Nothing on standard error.
    EXPECT_EQ(help.err, "") << flag;
    // "--record " with its blank so that "--records" cannot match it.
    for (const char* option : {"--kiss", "--text", "--satnogs", "--kiss-tcp", "--record ", "SIGTERM", "--tlm",
                               "--records", "--output", "--decimal-separator", "--version", "Exit status"}) {
      // Each word must appear somewhere in the help.
      EXPECT_NE(help.out.find(option), std::string::npos) << flag << " does not explain " << option;
    }
  }
  // Help wins over whatever else stands on the line.
  EXPECT_EQ(Run({"--kiss", "--help"}).exitCode, 0);
}

// ---- Man page ----------------------------------------------------------------------------

// The options a text names, each with the argument that follows it ("--tlm N", "--output
// FILE", "-o"): a "-" or "--" that starts a word, then letters and hyphens, then an upper
// case word after a blank or "=". Words like "beacon-decode" and "'-'" name none.
std::set<std::string> NamedOptions(const std::string& text) {
  // ASCII lower case only.
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  // ASCII upper case only.
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // A set, so repeats count once and the order is sorted.
  std::set<std::string> options;
  // Scans for a '-' that can start an option.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '-' after a letter, a digit or another '-' is inside a word or a "--", as in
    // "beacon-decode".
    if (text[i] != '-' || (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '-'))) continue;
    // The first character after the dash.
    std::size_t end = i + 1;
    // At most one more dash.
    if (end < text.size() && text[end] == '-') ++end;
    // A letter must follow the dashes, so "'-'" and a bare "--" name nothing.
    if (end >= text.size() || !lower(text[end])) continue;
    while (end < text.size() && (lower(text[end]) || text[end] == '-')) ++end;
    // The option without its argument.
    std::string option = text.substr(i, end - i);
    // "--tlm=N" gives "--tlm N". "-oFILE" stays "-o", because the letter loop stops at the upper
    // case 'F' with no blank or '=' before it.
    if (end + 1 < text.size() && (text[end] == ' ' || text[end] == '=') && upper(text[end + 1])) {
      // The argument starts after the blank or '='.
      std::size_t argEnd = end + 1;
      while (argEnd < text.size() && upper(text[argEnd])) ++argEnd;
      // Always joined with a blank, however written.
      option += " " + text.substr(end + 1, argEnd - end - 1);
    }
    // Repeats are counted once.
    options.insert(option);
    // Skips what has been read; the loop's ++i moves past it.
    i = end;
  }
  // The option names, sorted.
  return options;
}

// The man page as man shows it, near enough: font changes and escaped hyphens undone,
// comment lines dropped. The examples, which give values rather than argument names, are
// left out.
std::string ManPageText(const std::string& roff) {
  // The text as man shows it, near enough.
  std::string text;
  // Read line by line.
  std::istringstream lines(roff);
  // Each line of the roff source.
  for (std::string line; std::getline(lines, line);) {
    // Lines starting with the roff comment .\" are dropped.
    if (line.rfind(".\\\"", 0) == 0) continue;
    // Nothing from the EXAMPLES heading on is kept.
    if (line == ".SH EXAMPLES") break;
    // Undoes the escapes on each line.
    for (std::size_t i = 0; i < line.size(); ++i) {
      // "\-" becomes '-'.
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
        // The hyphen is kept.
        text += '-';
        // Skips the '-' as well.
        ++i;
      } else if (line[i] == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
        // Moves to the font letter, which the loop's ++i then skips.
        i += 2;
      } else {
        // Kept as it is.
        text += line[i];
      }
    }
    // getline removed the LF; it is put back.
    text += '\n';
  }
  // The plain text up to the examples.
  return text;
}

// A set iterates in sorted order, so two sets with equal items give equal text, and a failure
// shows both lists readably.
std::string Join(const std::set<std::string>& items) {
  // The items, each followed by "; ".
  std::string joined;
  // One "; " after each item.
  for (const std::string& item : items) joined += item + "; ";
  // An empty set gives an empty text.
  return joined;
}

// The man page must name the same options, with the same argument words, as --help.
TEST_F(BeaconDecode, ManPageNamesTheOptionsOfHelp) {
  // BT_BEACON_DECODE_MAN is given by the build.
  std::ifstream file(BT_BEACON_DECODE_MAN);
  // Fatal if the page is missing.
  ASSERT_TRUE(file) << BT_BEACON_DECODE_MAN;
  // The whole roff source.
  const std::string roff((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The page as man shows it.
  const std::string page = ManPageText(roff);
  // The help text.
  const Outcome help = Run({"--help"});
  // Fatal if help fails.
  ASSERT_EQ(help.exitCode, 0);

  // Guards against an empty set, which would make the comparison below pass trivially.
  const std::set<std::string> inHelp = NamedOptions(help.out);
  // Three options the help must name.
  EXPECT_TRUE(inHelp.count("--tlm N") == 1 && inHelp.count("-o") == 1 && inHelp.count("--kiss") == 1)
      << "the help's options are not found: " << Join(inHelp);
  // Compared as text, so a failure prints both sets.
  EXPECT_EQ(Join(NamedOptions(page)), Join(inHelp)) << "the man page and --help name different options";
  // The page must give "beacon-decode <kVersion>" as a quoted roff argument.
  EXPECT_NE(roff.find("\"beacon-decode " + std::string(bt::kVersion) + "\""), std::string::npos)
      << "the man page does not give the version";
  // The page has an EXIT STATUS section.
  EXPECT_NE(page.find("EXIT STATUS"), std::string::npos);
}

// Help and man page tell what this build has; the archive's options in a build without it
// are usage errors that say so.
TEST_F(BeaconDecode, ArchiveOptionsOnlyAsTheBuildHasThem) {
  // The same man page.
  std::ifstream file(BT_BEACON_DECODE_MAN);
  // Fatal if the page is missing.
  ASSERT_TRUE(file) << BT_BEACON_DECODE_MAN;
  // The page as man shows it.
  const std::string page = ManPageText(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  // The help text.
  const Outcome help = Run({"--help"});
  // Fatal if help fails.
  ASSERT_EQ(help.exitCode, 0);
  // "--archive URL" is described whether or not the build has the archive.
  for (const std::string& text : {help.out, page}) EXPECT_NE(text.find("--archive URL"), std::string::npos);
#ifdef BT_HAVE_ARCHIVE
  // With the archive built in, neither text marks anything as missing.
  for (const std::string& text : {help.out, page}) EXPECT_EQ(text.find("not in this build"), std::string::npos);
#else
  // Without it, the help's archive section says it is not in this build.
  EXPECT_NE(help.out.find("Storing in the shared archive (not in this build):"), std::string::npos) << help.out;
  // The page says so too.
  EXPECT_NE(page.find("Storing in the shared archive (not in this build)"), std::string::npos) << page;
  // A readable log for the cases.
  const std::string log = Write("pass.kss", KissLog({FirstSatellite()})).string();
  // The arguments, and the option the message must name.
  struct Case {
    // The full command line.
    std::vector<std::string> args;
    // The archive option expected in the message.
    std::string option;
  };
  // Separate and "=" forms of --archive, and --station alone; the message names the first such
  // option.
  const Case cases[] = {
      {{"--archive", "postgresql://db.example.org/beacons", "--station", "north", "--kiss", log}, "--archive"},
      {{"--kiss", log, "--archive=postgresql:///beacons"}, "--archive"},
      {{"--station", "north", "--kiss", log}, "--station"},
  };
  // Every case is a usage error.
  for (const Case& c : cases) {
    // Each command line is run as given.
    const Outcome run = Run(c.args);
    // Exit 2, as for other usage errors.
    EXPECT_EQ(run.exitCode, 2) << c.option;
    // The same hint line as other usage errors.
    EXPECT_EQ(run.err, "beacon-decode: " + c.option +
                           " is not in this build: this beacon-decode was built without the archive\n"
                           "Try 'beacon-decode --help' for more information.\n");
    // Nothing on standard output.
    EXPECT_EQ(run.out, "");
  }
#endif
}

// Checks NamedOptions on a short help text.
TEST(NamedOptions, FindsOptionsAndTheirArgumentsOnly) {
  // Not found: "[OPTION]", "'-'", "\"--\"", and the hyphens in "beacon-decode" and "single-byte".
  // "--tlm=N" gives "--tlm N", and "-oFILE" adds nothing new.
  EXPECT_EQ(Join(NamedOptions("Usage: beacon-decode --kiss|--text [OPTION]... FILE...\n"
                              "  -o, --output FILE  write; '-' and \"--\" end, single-byte, --tlm=N -oFILE\n")),
            Join({"--kiss", "--output FILE", "--text", "--tlm N", "-o"}));
}

}  // namespace
