// beacon-decode reads each input once, whatever outputs are asked for: the CSV, the
// telemetry-server queue and the archive all come from the one read, so a pipe, a FIFO
// or /dev/stdin, which give their bytes to one read only, give every output in full.
// Real servers: PostgreSQL and an HTTP server the test starts on 127.0.0.1.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "input/kiss_framer.h"
#include "test_archive_server.h"
#include "test_sids_http.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::ByteVector;
using testutil::HttpTestServer;
using testutil::PostgresServer;
using testutil::TempDir;

constexpr int kBeacons = 40;

// Beacon n: its own bytes (so each is a beacon of its own in the archive), of Valmora-5
// or Teskern-4 by turns (both have NORAD numbers, so every one is queued).
std::string Payload(int n) {
  std::string payload(23, '\0');
  payload[4] = static_cast<char>(n);
  payload.replace(8, 6, n % 2 == 0 ? "VZ4QLP" : "VZ8HRW");
  payload[15] = '\xC0';  // travels escaped over KISS
  payload[16] = static_cast<char>(n);
  return payload;
}
std::string TimeText(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "2019-03-14 08:%02d:%02d", n / 60, n % 60);
  return text;
}
std::string Hex(const std::string& bytes, const char* between = "") {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[i]));
    if (i > 0) out += between;
    out += pair;
  }
  return out;
}

std::string KissLog() {
  std::string log;
  for (int n = 0; n < kBeacons; ++n) {
    log += StuffKissFrame(ByteVector(std::string(1, '\0') + TimeText(n)));
    log += StuffKissFrame(ByteVector(std::string(1, '\0') + Payload(n)));
  }
  return log;
}
std::string TextLog() {
  std::string log;
  for (int n = 0; n < kBeacons; ++n) {
    const std::string payload = Payload(n);
    log += TimeText(n) + "\npdu_length = 24\n0000: " + Hex(payload.substr(0, 16), " ") + "\n0010: " +
           Hex(payload.substr(16), " ") + "\n*************************************************\n";
  }
  return log;
}
std::string Download() {
  std::string log;
  for (int n = 0; n < kBeacons; ++n) log += TimeText(n) + "|" + Hex(Payload(n)) + "\n";
  return log;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Ran {
  int status = -1;
  std::string output;  // standard error and output together
};
Ran Shell(const std::string& command) {
  Ran run;
  FILE* pipe = ::popen(("( " + command + " ) 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class SingleRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = PostgresServer::Start(why_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A build with the archive runs this against a real server: none is a failure.
    ASSERT_NE(server_, nullptr) << "the PostgreSQL server for these tests cannot be started: " << why_;
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(BT_BEACON_DECODE).parent_path() / "conf.ini"))
        << "a conf.ini beside beacon-decode would be found before the test's own";
    std::filesystem::create_directories(dir_.File("config/beacon-telemetry"));
    dir_.Write("config/beacon-telemetry/conf.ini",
               "STATION_CALLSIGN=OE3XYZ\nSTATION_LATITUDE=47.5\nSTATION_LONGITUDE=12\n"
               "NORAD_VALMORA5=43017\nNORAD_TESKRN4=43880\n");
  }

  std::string Environment() const {
    return "env HOME=" + dir_.path().string() + " XDG_CONFIG_HOME=" + dir_.File("config") +
           " XDG_STATE_HOME=" + dir_.File("state") + " PGPASSWORD='" + PostgresServer::kPassword + "' ";
  }
  std::string Query(const std::string& database, const std::string& sql) const {
    PGconn* c = PQconnectdb(server_->Conninfo(database).c_str());
    std::string value = "(failed)";
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(c);
    return value;
  }

  static PostgresServer* server_;
  static std::string why_;
  TempDir dir_;
};

PostgresServer* SingleRead::server_ = nullptr;
std::string SingleRead::why_;

// Each input is opened and read once, whatever the outputs: through a pipe to /dev/stdin,
// a FIFO and a plain file alike, --sids, --archive and -o together give the full CSV,
// every beacon of the station's own logs queued, and every beacon stored. A second read
// of a FIFO would wait for a writer that never comes (the run is given up after a
// minute), and a second read of the pipe would find it empty.
TEST_F(SingleRead, EachInputIsOpenedOnceWhateverTheOutputs) {
  const struct {
    const char* kind;
    std::string log;
    bool heardHere;  // downloads were heard by other stations: none queued, all stored
  } kinds[] = {{"--kiss", KissLog(), true}, {"--text", TextLog(), true}, {"--satnogs", Download(), false}};
  const struct {
    const char* name;
    std::string (*command)(const std::string& log, const std::string& dir, const std::string& decode);
  } ways[] = {
      {"file", [](const std::string& log, const std::string&, const std::string& decode) { return decode + " " + log; }},
      {"pipe to /dev/stdin",
       [](const std::string& log, const std::string&, const std::string& decode) {
         return "cat " + log + " | " + decode + " /dev/stdin";
       }},
      {"FIFO",
       [](const std::string& log, const std::string& dir, const std::string& decode) {
         const std::string fifo = dir + "/fifo";
         return "rm -f " + fifo + " && mkfifo " + fifo + " && { cat " + log + " > " + fifo + " & } && " + decode + " " +
                fifo;
       }},
  };
  int database = 0;
  for (const auto& kind : kinds) {
    const std::string log = dir_.Write(std::string("log") + kind.kind, kind.log);
    const std::string reference = dir_.File("reference.csv");
    ASSERT_EQ(Shell(Environment() + BT_BEACON_DECODE + " " + kind.kind + " -o " + reference + " " + log).status, 0);
    ASSERT_NE(ReadAll(reference).find("\r\n"), std::string::npos);
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(kind.kind) + " from a " + way.name);
      const std::string name = "single" + std::to_string(++database);
      ASSERT_TRUE(server_->Psql("postgres", "CREATE DATABASE " + name));
      HttpTestServer http;
      const std::string out = dir_.File("out.csv");
      std::filesystem::remove(out);
      const std::string decode = Environment() + "timeout 60 " + BT_BEACON_DECODE + " " + kind.kind + " --sids " +
                                 http.Url() + " --archive '" + server_->Url(name) + "' --station here -o " + out;
      const Ran run = Shell(way.command(log, dir_.path().string(), decode));
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(ReadAll(out), ReadAll(reference));
      EXPECT_EQ(http.Requests().size(), kind.heardHere ? std::size_t{kBeacons} : 0u);
      EXPECT_EQ(Query(name, "SELECT count(*) FROM receptions"), std::to_string(kBeacons));
      if (!kind.heardHere) {
        EXPECT_NE(run.output.find(std::to_string(kBeacons) + " beacons received by other stations not sent to "
                                  "telemetry servers as this station's"),
                  std::string::npos)
            << run.output;
      }
    }
  }
}

}  // namespace
}  // namespace bt
