// beacon-decode's table with times and its check against the operator's limits, run as a
// separate process: the table's bytes, the check's lines and exit status, and where
// limits.ini is found.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/telemetry.h"
#include "input/kiss_framer.h"

// Tests that run the built beacon-decode program as a child process and compare its standard
// output, standard error and exit status with exact expected text. Each test gets a fresh
// temporary folder from the Limits fixture, and writes its KISS logs and limits files there with
// Write and KissLog. Run starts the program with posix_spawn inside that folder, reads standard
// input from /dev/null, and captures the output streams in files that it reads back once the child
// has exited. The environment holds only environment_, which SetUp starts with a private HOME and
// which a test may extend before later calls. The tests cover the CSV table, the events list, the
// check with exit 3, usage errors with exit 2, unreadable limits with exit 1, and the order in
// which limits.ini is searched for.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- A small KISS log --------------------------------------------------------------------

struct Beacon {
  // Text written raw into its own KISS frame ahead of the payload frame; the expected table shows
  // it come back as "2017-06-19T12:34:56Z" for "2017-06-19 12:34:56".
  std::string time;  // the reception-time frame before it
  std::string callsign;
  // Copied unchanged into the payload at offsets 14 to 22, so the decoded values in kTable follow
  // from these bytes alone.
  std::array<std::uint8_t, 9> channels;  // payload bytes 14..22, raw
};

// Each beacon becomes two frames passed through bt::StuffKissFrame, its time and then its payload.
// Both start with a zero byte ahead of the content, which is why every payload offset below is
// written as 1 + n.
std::string KissLog(const std::vector<Beacon>& beacons) {
  std::string log;
  for (const Beacon& b : beacons) {
    std::vector<std::uint8_t> time{0x00};
    time.insert(time.end(), b.time.begin(), b.time.end());
    log += bt::StuffKissFrame(time);
    // Every payload byte not set below stays zero, which is why the later records show zeros for
    // most channels.
    std::vector<std::uint8_t> frame(1 + bt::kBeaconPayloadSize, 0x00);
    frame[1 + 6] = 0x01;  // on-board time 256
    // at() throws std::out_of_range for a callsign shorter than six characters, and anything past
    // six is ignored.
    for (std::size_t i = 0; i < 6; ++i) frame[1 + 8 + i] = static_cast<std::uint8_t>(b.callsign.at(i));
    for (std::size_t i = 0; i < 9; ++i) frame[1 + 14 + i] = b.channels[i];
    log += bt::StuffKissFrame(frame);
  }
  return log;
}

// Within every limit; 6.212 V in CRITICAL mode; 8.1 V in SAFE MODE.
const std::vector<Beacon> kPass = {
    {"2017-06-19 12:34:56", "VZ4QLP", {0xA5, 200, 1, 85, 51, 102, 0xFB, 0x14, 0x80}},
    {"2017-06-19 12:40:00", "VZ8HRW", {0x25, 112, 0, 0, 0, 0, 0, 0, 0}},
    {"2017-06-19 12:45:00", "VZ4QLP", {0x65, 230, 0, 0, 0, 0, 0, 0, 0}},
};
// Leaves out the CRITICAL record, so only yellow states remain and the check has nothing red to
// report.
const std::vector<Beacon> kCalmPass = {kPass[0], kPass[2]};

// From the expected outputs, 6.212 is red below 6.5, 8.1 is yellow above 8.0 but under 8.3, and
// 7.62 lies within.
constexpr std::string_view kLimits = "# an operator's limits\nBattery Voltage = 6.5, 6.8, 8.0, 8.3\n";

// Lines end in CRLF and records are numbered from 1. Beyond Limits stays empty for a record that
// is within limits, and the trailing columns are left empty in every row.
const std::string kTable =
    "Record,Reception Time,Satellite,Callsign,On-board Time,Mode,R1,R2,R3,R4,R5,R6,Flags,Battery Voltage (V),"
    "Current In (mA),Current Out (mA),Rail5 Current (mA),Rail3 Current (mA),COM Temperature (C),"
    "EPS Temperature (C),Battery Temperature (C),Beyond Limits,Level,Elevation (deg),Azimuth (deg),Range (km),Illumination,"
    "Latitude (deg),Longitude (deg),Altitude (km)\r\n"
    "1,2017-06-19T12:34:56Z,VALMORA-5,VZ4QLP,256,NORMAL MODE,1,0,0,1,0,1,165,7.62,10.588235294117647,"
    "1333.3333333333333,1100,1800,-5,20,-128,,within,,,,,,,\r\n"
    "2,2017-06-19T12:40:00Z,TESK-RN4,VZ8HRW,256,CRITICAL,1,0,0,1,0,1,37,6.212,0,0,0,0,0,0,0,Battery Voltage,red,,,,,,,\r\n"
    "3,2017-06-19T12:45:00Z,VALMORA-5,VZ4QLP,256,SAFE MODE,1,0,0,1,0,1,101,8.1,0,0,0,0,0,0,0,Battery Voltage,"
    "yellow,,,,,,,\r\n";

// ---- Running the program -----------------------------------------------------------------

struct Outcome {
  // Stays -1 when the spawn fails or the child does not exit normally, so the test's status
  // comparison fails as well.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the CRLF line ends; a file that cannot be opened gives an empty string.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Limits : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX inside the buffer it is given, so pattern names the new folder
  // afterwards; a failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bt-cli-limits-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    folder_ = pattern;
    // Holds the captured output files, and serves as a directory for the test that passes "run" as
    // a limits file.
    fs::create_directories(folder_ / "run");
    // The user's folders of the runs, so that no real limits.ini is found.
    fs::create_directories(folder_ / "home");
    // Becomes the child's whole environment; one test appends XDG_CONFIG_HOME to it for later
    // runs.
    environment_ = {"HOME=" + (folder_ / "home").string()};
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(folder_, ec);
  }

  // name is relative to the test folder; missing parent folders are created and an existing file
  // is truncated.
  fs::path Write(const fs::path& name, std::string_view content) const {
    const fs::path path = folder_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    EXPECT_TRUE(out.good()) << path;
    return path;
  }

  // The program copied into a folder of its own, so that limits.ini can lie beside it.
  fs::path ProgramCopy() {
    // A copy of the program named by BT_BEACON_DECODE, placed where a test can write limits.ini
    // beside it; overwrite_existing lets a second call succeed.
    const fs::path copy = folder_ / "program" / "beacon-decode";
    fs::create_directories(copy.parent_path());
    fs::copy_file(BT_BEACON_DECODE, copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  // Runs program with args in the test's folder; the environment holds only HOME and what
  // the test added.
  Outcome Run(const std::vector<std::string>& args, const fs::path& program = BT_BEACON_DECODE) const {
    // Both files are truncated on each run, so an Outcome holds that run's text only.
    const std::string outPath = (folder_ / "run" / "stdout").string();
    const std::string errPath = (folder_ / "run" / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts in the test folder, so relative names in args, such as pass.kss or -o
    // check.txt, resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());

    // argv[0] is the program path. The strings live in argvText, so the char pointers stay valid
    // through posix_spawn.
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Copied because environment_ is const inside this const method, and posix_spawn needs
    // non-const char pointers.
    std::vector<std::string> envText = environment_;
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome outcome;
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, hence strerror(spawned).
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
      return outcome;
    }
    int status = 0;
    // A child ended by a signal counts as a failure, and its output is not read.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      ADD_FAILURE() << "beacon-decode did not exit normally, status " << status;
      return outcome;
    }
    outcome.exitCode = WEXITSTATUS(status);
    outcome.out = ReadWhole(outPath);
    outcome.err = ReadWhole(errPath);
    return outcome;
  }

  fs::path folder_;
  std::vector<std::string> environment_;
};

// ---- The table ---------------------------------------------------------------------------

TEST_F(Limits, TableByteForByteToStandardOutputAndToAFile) {
  Write("pass.kss", KissLog(kPass));
  Write("ops.ini", kLimits);
  // Checks the table sent to standard output, with "--limits" and its file name given as separate
  // arguments.
  const Outcome run = Run({"--kiss", "pass.kss", "--table", "--limits", "ops.ini"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kTable);

  // The "--limits=FILE" form and -o must give the same bytes in the file, and nothing on standard
  // output.
  const Outcome toFile = Run({"--kiss", "pass.kss", "--table", "--limits=ops.ini", "-o", "pass.table.csv"});
  EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(ReadWhole(folder_ / "pass.table.csv"), kTable);
}

// ---- The limit events ----------------------------------------------------------------------

TEST_F(Limits, EventsListEachChangeIntoAndOutOfYellowAndRed) {
  // A fourth record repeats the first at a later time, so the list must show the return from
  // yellow to within. Record 1 starts within and gives no line, since only changes are listed. The
  // limit 8.0 prints as "8".
  std::vector<Beacon> beacons = kPass;
  beacons.push_back(kPass[0]);
  beacons.back().time = "2017-06-19 12:50:00";
  Write("pass.kss", KissLog(beacons));
  Write("ops.ini", kLimits);
  const Outcome run = Run({"--kiss", "pass.kss", "--events", "--limits", "ops.ini"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "record,time_utc,satellite,channel,value,limit,state\r\n"
            "2,2017-06-19T12:40:00Z,VZ8HRW (TESK-RN4),mode,CRITICAL,,red\r\n"
            "2,2017-06-19T12:40:00Z,VZ8HRW (TESK-RN4),Battery Voltage,6.212,6.5,red\r\n"
            "3,2017-06-19T12:45:00Z,VZ4QLP (VALMORA-5),mode,SAFE MODE,,yellow\r\n"
            "3,2017-06-19T12:45:00Z,VZ4QLP (VALMORA-5),Battery Voltage,8.1,8,yellow\r\n"
            "4,2017-06-19T12:50:00Z,VZ4QLP (VALMORA-5),mode,NORMAL MODE,,within\r\n"
            "4,2017-06-19T12:50:00Z,VZ4QLP (VALMORA-5),Battery Voltage,7.62,8,within\r\n");
}

// ---- A file that gives no beacon -----------------------------------------------------------

// Read as the wrong kind, a log gives no beacon: the exit status stays, and standard error
// tells what the file may be.
TEST_F(Limits, AFileWithoutBeaconsSaysWhatItMayBe) {
  // Every case still exits 0; only standard error differs.
  Write("pass.kss", KissLog(kPass));
  Write("pass.txt", "2017-06-20 08:00:00 ***** MESSAGE DEBUG PRINT ********\npdu_length = 23\n");
  // The length constructor keeps the embedded zero bytes that a plain C string would cut off.
  Write("shot.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  // An empty file gives no message at all.
  Write("empty.kss", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--kiss", "pass.txt"}, "beacon-decode: pass.txt: no KISS frame found: is it a text log?\n"},
      {{"--text", "pass.kss"}, "beacon-decode: pass.kss: no beacon found: is it a KISS log?\n"},
      {{"--kiss", "shot.png"}, "beacon-decode: shot.png: no KISS frame found: is it a PNG picture?\n"},
      {{"--kiss", "pass.kss", "pass.txt"}, "beacon-decode: pass.txt: no KISS frame found: is it a text log?\n"},
      {{"--kiss", "empty.kss"}, ""},
  };
  for (const Case& c : cases) {
    // The last argument names the file, which tells the cases apart in a failure report.
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    // --records is the output asked for in every case.
    args.push_back("--records");
    const Outcome run = Run(args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, c.err);
  }
}

// ---- The check ---------------------------------------------------------------------------

TEST_F(Limits, CheckListsTheRedRecordsAndExitsWithThree) {
  Write("pass.kss", KissLog(kPass));
  Write("calm.kss", KissLog(kCalmPass));
  Write("ops.ini", kLimits);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
  };
  // Without limits "nothing red" means only that no mode was CRITICAL, and it is said.
  const std::string modeOnly = "beacon-decode: no limits set: only the mode was checked\n";
  // Exit status 3 means a record was red, whether from a limit or from CRITICAL mode; the
  // yellow-only cases exit 0.
  const Case cases[] = {
      {"red value and CRITICAL",
       {"--kiss", "pass.kss", "--check", "--limits", "ops.ini"},
       3,
       "2\t2017-06-19T12:40:00Z\tTESK-RN4\tBattery Voltage 6.212 below the red limit 6.5; mode CRITICAL\n",
       ""},
      {"CRITICAL without limits", {"--kiss", "pass.kss", "--check"}, 3, "2\t2017-06-19T12:40:00Z\tTESK-RN4\tmode CRITICAL\n",
       modeOnly},
      // 8.1 V in SAFE MODE is yellow twice over, and no red.
      {"yellow only", {"--kiss", "calm.kss", "--check", "--limits", "ops.ini"}, 0, "", ""},
      {"no limits, no CRITICAL", {"--kiss", "calm.kss", "--check"}, 0, "", modeOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // With -o the lines go to the file, and the status stays.
  const Outcome toFile = Run({"--kiss", "pass.kss", "--check", "-o", "check.txt"});
  EXPECT_EQ(toFile.exitCode, 3);
  EXPECT_EQ(ReadWhole(folder_ / "check.txt"), cases[1].out);
}

TEST_F(Limits, UsageErrorsAndAnUnreadableLimitsFile) {
  Write("pass.kss", KissLog(kPass));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string problem;
  };
  // Usage errors exit 2 and end with the --help hint. Trouble reading the limits file exits 1
  // without the hint. Standard output stays empty either way.
  const Case cases[] = {
      {{"--kiss", "pass.kss", "--limits", "ops.ini"}, 2, "--limits gives the limits of --table, --check, --events and --passes"},
      {{"--kiss", "pass.kss", "--limits", "ops.ini", "--tlm", "1"}, 2, "--limits gives the limits of --table, --check, --events and --passes"},
      {{"--kiss", "pass.kss", "--check", "--table"}, 2, "--table and --check cannot be used together"},
      {{"--kiss", "pass.kss", "--table", "--records"}, 2, "--records and --table cannot be used together"},
      {{"--kiss", "pass.kss", "--table", "--limits="}, 2, "the limits file name is empty"},
      {{"--kiss", "pass.kss", "--table", "--decimal-separator", ","},
       2,
       "--table writes '.' in numbers, whatever --decimal-separator says"},
      {{"--kiss", "pass.kss", "--check", "--limits", "missing.ini"},
       1,
       "cannot read the limits missing.ini: No such file or directory"},
      {{"--kiss", "pass.kss", "--check", "--limits", "run"}, 1, "cannot read the limits run: Is a directory"},
      // A file without end is refused after its first megabyte, not read into memory.
      {{"--kiss", "pass.kss", "--check", "--limits", "/dev/zero"}, 1,
       "cannot read the limits /dev/zero: longer than 1 MB: not read"},
  };
  for (const Case& c : cases) {
    const Outcome run = Run(c.args);
    SCOPED_TRACE(c.problem);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const std::string hint = c.exitCode == 2 ? "Try 'beacon-decode --help' for more information.\n" : "";
    EXPECT_EQ(run.err, "beacon-decode: " + c.problem + "\n" + hint);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Limits, HelpTellsTheNewOutputsAndTheirStatus) {
  const Outcome help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // Each text only has to appear somewhere in the help, in any order.
  for (const char* text : {"--table", "--check", "--limits FILE", "limits.ini", "/etc/beacon-telemetry", "3 when --check"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

// ---- Where limits.ini is found -----------------------------------------------------------

// Each place holds its own red limit, which the check's line names.
TEST_F(Limits, FoundBesideTheProgramThenInTheUsersFolderAndOverriddenByTheOption) {
  // A system-wide file would be found by the search and change the expected lines, so the test
  // cannot run on such a machine.
  if (fs::exists(fs::path("/etc/beacon-telemetry/limits.ini"))) {
    GTEST_SKIP() << "this machine has a system-wide limits.ini";
  }
  Write("pass.kss", KissLog(kPass));
  const fs::path program = ProgramCopy();
  const fs::path xdg = folder_ / "xdg";
  const auto line = [](const char* limit) {
    return "2\t2017-06-19T12:40:00Z\tTESK-RN4\tBattery Voltage 6.212 below the red limit " + std::string(limit) +
           "; mode CRITICAL\n";
  };
  const std::string modeOnly = "2\t2017-06-19T12:40:00Z\tTESK-RN4\tmode CRITICAL\n";

  // None anywhere.
  EXPECT_EQ(Run({"--kiss", "pass.kss", "--check"}, program).out, modeOnly);

  // ~/.config when XDG_CONFIG_HOME is not set.
  Write("home/.config/beacon-telemetry/limits.ini", "Battery Voltage = 6.3");
  // HOME points into the test folder, so this file is the only one the copy can find.
  EXPECT_EQ(Run({"--kiss", "pass.kss", "--check"}, program).out, line("6.3"));

  // XDG_CONFIG_HOME in its place.
  environment_.push_back("XDG_CONFIG_HOME=" + xdg.string());
  // Once XDG_CONFIG_HOME is set, ~/.config is no longer read, even though its file still exists.
  EXPECT_EQ(Run({"--kiss", "pass.kss", "--check"}, program).out, modeOnly);
  Write("xdg/beacon-telemetry/limits.ini", "Battery Voltage = 6.4");
  EXPECT_EQ(Run({"--kiss", "pass.kss", "--check"}, program).out, line("6.4"));

  // The program's folder comes first.
  Write("program/limits.ini", "Battery Voltage = 6.45");
  // The file beside the copy wins over the one under XDG_CONFIG_HOME, so the line shows 6.45, not
  // 6.4.
  EXPECT_EQ(Run({"--kiss", "pass.kss", "--check"}, program).out, line("6.45"));

  // --limits overrides the search.
  Write("ops.ini", kLimits);
  // An explicit file wins over all three places in the search.
  EXPECT_EQ(Run({"--kiss", "pass.kss", "--check", "--limits", "ops.ini"}, program).out, line("6.5"));
  // The table finds it as well.
  const Outcome table = Run({"--kiss", "pass.kss", "--table"}, program);
  // Without --limits the table uses the program folder's limit 6.45, and 6.212 is still red.
  EXPECT_NE(table.out.find(",Battery Voltage,red,,,,,,,\r\n"), std::string::npos) << table.out;
}

TEST_F(Limits, EveryBadLineIsSkippedAndToldByItsNumber) {
  Write("pass.kss", KissLog(kPass));
  // Saved with a byte-order mark, as some editors do; a long value is quoted by its start.
  Write("ops.ini", "\xEF\xBB\xBF" "Battery Voltage = 6.5\nBattery Voltage 6.9\nCurrent In = 1, " + std::string(100000, 'x') +
                       "\nWarp Drive = 1\n");
  // The good first line still applies, so record 2 is red and the exit status is 3.
  const Outcome run = Run({"--kiss", "pass.kss", "--check", "--limits", "ops.ini"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "2\t2017-06-19T12:40:00Z\tTESK-RN4\tBattery Voltage 6.212 below the red limit 6.5; mode CRITICAL\n");
  // Line numbers count from 1 even with the byte-order mark. The long value is cut to 32
  // characters plus "..." and its byte count, and each bad line gets one message.
  EXPECT_EQ(run.err,
            "beacon-decode: ops.ini: limits.ini line 2 skipped: no \"=\"\n"
            "beacon-decode: ops.ini: limits.ini line 3 skipped: not a number: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" (100000 bytes)\n"
            "beacon-decode: ops.ini: limits.ini line 4 skipped: unknown channel \"Warp Drive\"\n");
}

}  // namespace
