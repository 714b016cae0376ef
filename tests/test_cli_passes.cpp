// beacon-decode --passes run as a separate process on a small fixture log.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "input/kiss_framer.h"
#include "test_support.h"

// Declared here so that posix_spawn can hand the test's own environment on to the child unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Two passes of VALMORA-5 (one beacon missed in the first) around a one-beacon TESK-RN4 pass.
const std::string kLog = std::string(BT_TEST_DATA_DIR) + "/passes_two_satellites.txt";
// The expected passes CSV for kLog, which the program's output must match byte for byte.
const std::string kTable = std::string(BT_TEST_DATA_DIR) + "/passes_two_satellites.csv";

// Reads in binary so CR LF line ends survive. A file that cannot be opened gives nullopt, and
// nullopt compares unequal to any text, even an empty one.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// exitCode stays -1, and out and err stay empty, when the program did not reach a normal exit.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class BeaconDecodePasses : public ::testing::Test {
 protected:
  // Standard input comes from /dev/null so the program cannot wait on the terminal. Standard
  // output and error go to files in folder_, and O_TRUNC empties them on every call, so each Run
  // sees only its own output. Failing to spawn, to wait, or ending by a signal records a test
  // failure and returns the default Outcome.
  Outcome Run(std::vector<std::string> args) const {
    const std::string outPath = folder_.File("stdout");
    const std::string errPath = folder_.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program's path also becomes argv[0].
    args.insert(args.begin(), BT_BEACON_DECODE);
    std::vector<char*> argv;
    // args is taken by value so data() gives writable char pointers, and these stay valid until
    // posix_spawn has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome outcome;
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno. When it is nonzero, the
    // short-circuit below never calls waitpid on an unset pid.
    const int spawned = ::posix_spawn(&pid, BT_BEACON_DECODE, &actions, nullptr, argv.data(), environ);
    // The child has already received its file actions, so they can be destroyed before waiting.
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      ADD_FAILURE() << "beacon-decode did not run to its end";
      return outcome;
    }
    outcome.exitCode = WEXITSTATUS(status);
    outcome.out = ReadWhole(outPath).value_or("");
    outcome.err = ReadWhole(errPath).value_or("");
    return outcome;
  }

  bt::testutil::TempDir folder_;
};

TEST_F(BeaconDecodePasses, FixtureGivesItsTableByteForByte) {
  const std::optional<std::string> table = ReadWhole(kTable);
  ASSERT_TRUE(table);
  // The decimal separator of the record table does not reach the passes' CSV.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--text", kLog, "--passes"},
        std::vector<std::string>{"--passes", "--decimal-separator", ",", "--text", kLog}}) {
    // Both argument orders give the same table, and the record table's "," separator leaves the
    // passes' CSV unchanged.
    const Outcome run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, *table);
  }
  // With -o the table goes only to the file, and standard output stays empty.
  const std::string output = folder_.File("passes.csv");
  const Outcome run = Run({"--text", kLog, "--passes", "-o", output});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadWhole(output), *table);
}

TEST_F(BeaconDecodePasses, GapOptionJoinsPasses) {
  // The gap is in minutes. With 90 the missed beacon's gap no longer splits VALMORA-5's passes.
  const Outcome run = Run({"--text", kLog, "--passes", "--pass-gap=90"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // VALMORA-5's two passes become one of five beacons, 1 h 30 min long.
  EXPECT_NE(run.out.find("\r\nVZ4QLP (VALMORA-5),2017-06-20T08:00:00Z,2017-06-20T09:30:00Z,5400,5,"), std::string::npos)
      << run.out;
  // Three line ends: the header, the joined VALMORA-5 pass and the TESK-RN4 pass.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3);
}

TEST_F(BeaconDecodePasses, RecordsWithoutReadableTimeAreReported) {
  std::string log;
  // Each reception is a time frame (a 0x00 byte, then the text) followed by a beacon frame. Only
  // the first time is unreadable, so exactly one record is left out of the passes.
  for (const char* time : {"not a time, really!", "2017-06-20 08:00:00"}) {
    std::vector<std::uint8_t> timeFrame{0x00};
    timeFrame.insert(timeFrame.end(), time, time + std::char_traits<char>::length(time));
    log += bt::StuffKissFrame(timeFrame);
    // A 24-byte zero beacon with the callsign written from offset 9 onward.
    std::vector<std::uint8_t> beacon(24, 0);
    const std::string callsign = "VZ4QLP";
    std::copy(callsign.begin(), callsign.end(), beacon.begin() + 9);
    log += bt::StuffKissFrame(beacon);
  }
  const std::string path = folder_.Write("untimed.kss", log);
  const Outcome run = Run({"--kiss", path, "--passes"});
  EXPECT_EQ(run.exitCode, 0);
  // An unreadable time is reported on standard error and does not change the exit code.
  EXPECT_EQ(run.err, "beacon-decode: 1 record without a readable reception time is in no pass\n");
  // The header plus the one pass of the timed record.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
}

TEST_F(BeaconDecodePasses, UsageErrorsAndAnOutputThatIsTheLog) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--text", kLog, "--passes", "--tlm", "1"}, "--tlm and --passes cannot be used together"},
      {{"--text", kLog, "--records", "--passes"}, "--records and --passes cannot be used together"},
      {{"--text", kLog, "--passes", "--pass-gap", "0"}, "--pass-gap needs a whole number of minutes from 1 to 10080, not \"0\""},
      {{"--text", kLog, "--passes", "--pass-gap=1.5"}, "--pass-gap needs a whole number of minutes from 1 to 10080, not \"1.5\""},
      {{"--text", kLog, "--pass-gap", "20"}, "--pass-gap goes with --passes"},
  };
  for (const Case& c : cases) {
    const Outcome run = Run(c.args);
    // Each usage error exits with 2, adds the help hint and prints nothing to standard output.
    EXPECT_EQ(run.exitCode, 2) << c.error;
    EXPECT_EQ(run.err, "beacon-decode: " + c.error + "\nTry 'beacon-decode --help' for more information.\n");
    EXPECT_EQ(run.out, "");
  }
  // A copy of the log is used both as the input and as the -o target.
  const std::string copy = folder_.Write("log.txt", ReadWhole(kLog).value_or(""));
  const Outcome run = Run({"--text", copy, "--passes", "-o", copy});
  // Exit 1, and the copy still equals the fixture, so the output was refused before the file was
  // truncated.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(ReadWhole(copy), ReadWhole(kLog));
}

}  // namespace
