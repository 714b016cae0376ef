// beacon-decode's orbit options around the station: --predict's passes as CSV, and
// --station-position in place of conf.ini's station, run as a separate process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// Adjacent literals: the macro must expand to a string literal.
const std::string kElements = BT_SAMPLES_DIR "/orbital_elements.tle";
// The passes are ordered by AOS, not by satellite. VALMORA-5's pass (11:51:54) comes before
// TESK-RN4's (11:54:43). Line ends are CR LF.
const std::string kPasses =
    "Satellite,NORAD,AOS (UTC),Max Elevation Time (UTC),Max Elevation (deg),LOS (UTC),Duration (s),Sunlit at Max\r\n"
    "TESK-RN4,43880,2026-03-14T08:45:17Z,2026-03-14T08:49:41Z,8.1,2026-03-14T08:54:06Z,529,yes\r\n"
    "TESK-RN4,43880,2026-03-14T10:17:56Z,2026-03-14T10:24:09Z,65.7,2026-03-14T10:30:23Z,747,yes\r\n"
    "VALMORA-5,43017,2026-03-14T11:51:54Z,2026-03-14T11:57:20Z,26.6,2026-03-14T12:02:41Z,647,yes\r\n"
    "TESK-RN4,43880,2026-03-14T11:54:43Z,2026-03-14T11:59:53Z,12.8,2026-03-14T12:05:04Z,621,yes\r\n";

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A missing file reads as an empty string.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Predict : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, which is why the buffer must be writable. The empty home
  // directory keeps any user-level settings away from the program.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bt-cli-predict-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::create_directories(folder_ / "home");
    // The program beside a conf.ini of the test's own.
    fs::copy_file(BT_BEACON_DECODE, folder_ / "beacon-decode");
  }
  // The error_code overload keeps a failed removal from throwing during teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // Overwrites conf.ini on each call, so later settings in a test replace earlier ones entirely.
  void Settings(const std::string& text) { std::ofstream(folder_ / "conf.ini", std::ios::binary) << text; }
  // Runs through the shell from folder_, with HOME pointed at the empty home. The out and err
  // files are overwritten each run. exitCode is -1 when the shell did not exit normally.
  Outcome Run(const std::string& args) {
    const std::string command = "cd '" + folder_.string() + "' && HOME='" + (folder_ / "home").string() +
                                "' ./beacon-decode " + args + " >out 2>err </dev/null";
    Outcome o;
    const int status = std::system(command.c_str());
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadWhole(folder_ / "out");
    o.err = ReadWhole(folder_ / "err");
    return o;
  }
  fs::path folder_;
};

TEST_F(Predict, PassesOfBothSatellitesByAosFromConfOrTheGivenPosition) {
  const std::string satellites = "NORAD_VALMORA5=43017\nNORAD_TESKRN4=43880\n";
  Settings("STATION_LATITUDE=47.5\nSTATION_LONGITUDE=-12.345\n" + satellites);
  // A four-hour window that holds three TESK-RN4 passes and one VALMORA-5 pass.
  Outcome run = Run("--tle " + kElements + " --predict 2026-03-14T08:00:00Z,2026-03-14T12:00:00Z");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kPasses);
  EXPECT_EQ(run.err, "");
  // The same station given on the command line over another one in conf.ini.
  Settings("STATION_LATITUDE=-30\nSTATION_LONGITUDE=100\nSTATION_ALTITUDE=900\n" + satellites);
  // conf.ini now names another station. The same table proves that --station-position wins over
  // it.
  run = Run("--tle " + kElements + " --station-position 47.5,-12.345,0 --predict 2026-03-14T08:00:00Z,2026-03-14T12:00:00Z -o p.csv");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWhole(folder_ / "p.csv"), kPasses);
  // A minimum elevation leaves the 8.1 degree pass out and shortens the others.
  Settings("STATION_LATITUDE=47.5\nSTATION_LONGITUDE=-12.345\nMIN_ELEVATION=10\n" + satellites);
  // With MIN_ELEVATION=10 the 8.1 degree pass (AOS 08:45) is gone. The 65.7 pass keeps its maximum
  // time and elevation.
  run = Run("--tle " + kElements + " --predict 2026-03-14T08:00:00Z,2026-03-14T12:00:00Z");
  EXPECT_EQ(run.out.find("08:45"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2026-03-14T10:24:09Z,65.7"), std::string::npos) << run.out;
}

TEST_F(Predict, UsageAndMissingPieces) {
  // Only one satellite is configured and no station, so the "no station" case fails at run time
  // with exit 1, not as a usage error.
  Settings("NORAD_VALMORA5=43017\n");
  const struct {
    const char* name;
    std::string args;
    int exitCode;
    const char* err;
  } cases[] = {
      {"position out of range", "--tle " + kElements + " --station-position 91,0 --predict 2026-03-14T00:00:00Z,2026-03-15T00:00:00Z", 2,
       "--station-position needs LAT,LON[,ALT]"},
      {"TO before FROM", "--tle " + kElements + " --predict 2026-03-15T00:00:00Z,2026-03-14T00:00:00Z", 2, "--predict needs FROM,TO"},
      {"with a log", "--kiss x.kss --tle " + kElements + " --predict 2026-03-14T00:00:00Z,2026-03-15T00:00:00Z", 2, "reads no logs"},
      {"no station", "--tle " + kElements + " --predict 2026-03-14T00:00:00Z,2026-03-15T00:00:00Z", 1, "no --station-position"},
      {"no elements", "--station-position 47.5,-12.345 --predict 2026-03-14T00:00:00Z,2026-03-15T00:00:00Z", 1,
       "--predict needs orbital elements"},
  };
  // Usage errors exit with 2 and missing inputs with 1. In both cases standard output stays empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Only a fragment of the message is matched, not the whole text.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
