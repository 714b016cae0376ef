// beacon-decode --tle FILE --ephemeris FROM,TO,STEP run as a separate process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

// Passed to posix_spawn so the child runs with the test's own environment.
extern char** environ;

namespace {

// A near-Earth set with an eccentric orbit and one whose drag brings it down at 55
// minutes, with the model's published positions for them.
constexpr std::string_view kSets =
    "VANGUARD 1\n"
    "1 00005U 58002B   00179.78495062  .00000023  00000-0  28098-4 0  4753\n"
    "2 00005  34.2682 348.7242 1859667 331.7664  19.3264 10.82419157413667\n"
    "1 28872U 05037B   05333.02012661  .25992681  00000-0  24476-3 0  1534\n"
    "2 28872  96.4736 157.9986 0303955 244.0492 110.6523 16.46015938 10708\n";

// The CSV head line every ephemeris output starts with: ten columns, the last holding an error
// text that stays empty when a state was computed.
constexpr std::string_view kHeader = "norad,minutes_from_epoch,time_utc,x_km,y_km,z_km,vx_km_s,vy_km_s,vz_km_s,error";

// exitCode stays -1, and out and err stay empty, when the child could not be spawned or did not
// exit normally.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the "\r\n" line ends intact for the checks; a file that cannot be opened
// yields an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each part loses a trailing '\r', so CRLF lines compare as plain text; getline gives no part
// after a final separator, so an empty one is added: "a\r\nb\r\n" split on '\n' gives {"a", "b",
// ""}, and empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    if (!part.empty() && part.back() == '\r') part.pop_back();
    parts.push_back(part);
  }
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

class BeaconDecodeOrbit : public ::testing::Test {
 protected:
  // args is taken by value so the program path can be put in front; stdout and stderr are
  // truncated on each run, so an Outcome holds only that run's text.
  Outcome Run(std::vector<std::string> args) const {
    const std::string outPath = folder_.File("stdout");
    const std::string errPath = folder_.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), BT_BEACON_DECODE);
    std::vector<char*> argv;
    // The pointers point into args, which outlives the posix_spawn call that reads them.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome outcome;
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, BT_BEACON_DECODE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A failed spawn, a failed wait or a death by signal all count as a test failure and return
    // the Outcome with exit code -1.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      ADD_FAILURE() << "beacon-decode did not run to its end";
      return outcome;
    }
    outcome.exitCode = WEXITSTATUS(status);
    outcome.out = ReadWhole(outPath);
    outcome.err = ReadWhole(errPath);
    return outcome;
  }

  bt::testutil::TempDir folder_;
  // Declared after folder_, so it is initialized after it: the folder exists before the file is
  // written into it.
  const std::string sets_ = folder_.Write("sets.tle", kSets);
};

TEST_F(BeaconDecodeOrbit, MinutesFromEachEpochGiveThePublishedStatesAndTheDecay) {
  const Outcome run = Run({"--tle", sets_, "--ephemeris", "+0,+55,55"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Split(run.out, '\n');
  // Two times (0 and 55 minutes) for each of the two sets: 1 + 2 * 2 + 1 = 6.
  ASSERT_EQ(lines.size(), 6u) << run.out;  // header, two rows per set, the last line end
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_NE(run.out.find("\r\n"), std::string::npos);
  struct Expected {
    std::size_t line;
    const char* start;  // norad, minutes, time
    double values[6];
  };
  const std::vector<Expected> expected = {
      {1, "5,0.00000000,2000-06-27T18:50:19.734Z",
       {7022.46529266, -1400.08296755, 0.03995155, 1.893841015, 6.405893759, 4.534807250}},
      {3, "28872,0.00000000,2005-11-29T00:28:58.939Z",
       {-6131.82730456, 2446.52815528, -253.64211033, -0.144920228, 0.995100963, 7.658645067}},
  };
  for (const Expected& e : expected) {
    const std::vector<std::string> fields = Split(lines[e.line], ',');
    ASSERT_EQ(fields.size(), 10u) << lines[e.line];
    EXPECT_EQ(fields[0] + "," + fields[1] + "," + fields[2], e.start);
    for (std::size_t i = 0; i < 6; ++i) {
      // The tolerance is two units of the last printed digit.
      EXPECT_NEAR(std::strtod(fields[3 + i].c_str(), nullptr), e.values[i], i < 3 ? 2e-8 : 2e-9) << lines[e.line];
    }
    EXPECT_EQ(fields[9], "");
    // Positions to 1e-8 km, velocities to 1e-9 km/s.
    EXPECT_EQ(fields[3].size() - fields[3].find('.'), 9u);
    EXPECT_EQ(fields[6].size() - fields[6].find('.'), 10u);
  }
  // The reference stops there with its code 6.
  EXPECT_EQ(lines[4], "28872,55.00000000,2005-11-29T01:23:58.939Z,,,,,,,6: satellite has decayed (below the Earth's surface)");
}

TEST_F(BeaconDecodeOrbit, UtcTimesAreTakenForEverySet) {
  const Outcome run = Run({"--tle", sets_, "--tle", std::string(BT_SAMPLES_DIR) + "/orbital_elements.tle",
                           "--ephemeris", "2026-03-14T10:00:00Z,2026-03-14T10:01:00Z,0.5"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Split(run.out, '\n');
  // Three rows for each of the two sets here and the five samples.
  ASSERT_EQ(lines.size(), 1u + 7u * 3u + 1u);
  for (std::size_t set = 0; set < 7; ++set) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::vector<std::string> fields = Split(lines[1 + set * 3 + k], ',');
      ASSERT_GE(fields.size(), 3u);
      // With a step of 0.5 minutes, k = 0, 1 and 2 give 10:00:00, 10:00:30 and 10:01:00.
      EXPECT_EQ(fields[2], std::string("2026-03-14T10:0") + (k == 2 ? "1:00" : k == 1 ? "0:30" : "0:00") + ".000Z");
    }
  }
  // The last sample set's epoch is 2026 day 72.94465539, 22:40:18.2257: 10:00 the next day
  // is 679.6962384 minutes on.
  EXPECT_EQ(lines[19].substr(0, 19), "43880,679.69623840,");
}

TEST_F(BeaconDecodeOrbit, WrongUsesAreUsageErrors) {
  const std::string logFile = folder_.Write("log.txt", "");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Bare numbers without a sign, a range that runs backwards, a zero step, two fields only and an
  // impossible date are all refused with the same message.
  const std::vector<Case> cases = {
      {{"--ephemeris", "+0,+10,1"}, "--ephemeris needs --tle FILE"},
      {{"--tle", sets_, "--ephemeris", "0,10,1"}, "--ephemeris needs FROM,TO,STEP"},
      {{"--tle", sets_, "--ephemeris", "+10,-10,1"}, "--ephemeris needs FROM,TO,STEP"},
      {{"--tle", sets_, "--ephemeris", "+0,+10,0"}, "--ephemeris needs FROM,TO,STEP"},
      {{"--tle", sets_, "--ephemeris", "+0,+10"}, "--ephemeris needs FROM,TO,STEP"},
      {{"--tle", sets_, "--ephemeris", "2026-02-30T00:00:00Z,+10,1"}, "--ephemeris needs FROM,TO,STEP"},
      {{"--tle", sets_, "--ephemeris", "+0,+10,1", "--text", logFile}, "it reads no logs"},
  };
  for (const Case& c : cases) {
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.message;
    // find rather than equality, since the message comes with a prefix and more text around it.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(BeaconDecodeOrbit, ABadSetIsToldWithItsLineAndTheOthersAreWritten) {
  std::string text(kSets);
  text[text.find("4753")+3] = '4';  // line 2's checksum digit is right, line 1's now wrong
  const std::string file = folder_.Write("bad.tle", text);
  const Outcome run = Run({"--tle", file, "--ephemeris", "+0,+0,1"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "beacon-decode: " + file + ": line 2: wrong checksum; the set is skipped\n");
  // Only set 28872 is left: the header, its single row at +0, and the empty part after the last
  // line end.
  EXPECT_EQ(Split(run.out, '\n').size(), 3u);
  EXPECT_EQ(run.out.find("\r\n5,"), std::string::npos);

  // -o writes the same; it may not name an element file.
  const std::string output = folder_.File("out.csv");
  // Writing with -o gives the same bytes as standard output.
  EXPECT_EQ(Run({"--tle", file, "--ephemeris", "+0,+0,1", "-o", output}).exitCode, 0);
  EXPECT_EQ(ReadWhole(output), run.out);
  // An output that names the element file is refused as a usage error, and the file keeps its
  // text.
  const Outcome over = Run({"--tle", file, "--ephemeris", "+0,+0,1", "-o", file});
  EXPECT_EQ(over.exitCode, 2);
  EXPECT_NE(over.err.find("it would be replaced by the output"), std::string::npos);
  EXPECT_EQ(ReadWhole(file), text);

  // A missing element file is a run-time error, exit 1, not a usage error, exit 2.
  const Outcome missing = Run({"--tle", folder_.File("none.tle"), "--ephemeris", "+0,+0,1"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

}  // namespace
