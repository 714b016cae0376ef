// The whole command-line decoder as a process: on a log of 10000 beacons, wall time and
// peak resident memory beside the same program started only to print its version; on a
// 50 MB log, its time beside `wc -l` of the same file; and following a KISS TCP server on
// 127.0.0.1 that sends that log, beside reading the same bytes from the file; and on text
// logs with time lines of 1 MB and 300 MB, peak resident memory beside the time lines' bytes.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/telemetry.h"

#ifndef BT_BEACON_DECODE
#error "BT_BEACON_DECODE must name the beacon-decode executable"
#endif

namespace {

using bt::bench::Figure;

constexpr int kBeacons = 10000;
constexpr std::size_t kStreamBytes = 50'000'000;

// Budgets of our own: a full log is decoded in half a second and without memory that a
// small machine would miss.
constexpr double kWallBudgetMs = 500.0;
constexpr double kMemoryBudgetMib = 32.0;

struct Run {
  double seconds = 0.0;
  double cpuSeconds = 0.0;  // user and system time of the process
  long maxRssKb = 0;
  int status = -1;
};

// fork, exec and wait4: the rusage of wait4 holds the child's peak resident size. The
// child starts as a copy of this process, so this process keeps its own memory small
// while it spawns (the generated log is written to disk and freed before).
Run Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  const std::chrono::duration<double> span = std::chrono::steady_clock::now() - start;
  run.seconds = span.count();
  const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
  run.maxRssKb = usage.ru_maxrss;
  run.status = status;
  return run;
}

bool& RunFailed() {
  static bool failed = false;
  return failed;
}

// Peak resident sizes in KiB per figure, of the final measured run.
std::vector<long>& PeakRss(const std::string& figure) {
  static std::map<std::string, std::vector<long>> sizes;
  return sizes[figure];
}

// The bytes of a file from a KISS TCP server on 127.0.0.1, sent as fast as the system
// takes them while the process reads them; the server closes once all is sent and the
// client has closed too. The file is sent from disk, so this process stays small.
class LocalServer {
 public:
  explicit LocalServer(const std::string& path) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 1) != 0) return;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, path] {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      while (file >= 0 && ::sendfile(client, file, nullptr, 1 << 20) > 0) {
      }
      if (file >= 0) ::close(file);
      ::shutdown(client, SHUT_WR);
      char drain[256];
      while (::recv(client, drain, sizeof drain, 0) > 0) {
      }
      ::close(client);
    });
  }
  ~LocalServer() {
    ::shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void Process(benchmark::State& state, const std::vector<std::string>& args, const std::string& figureName,
             const std::string* serverFile = nullptr) {
  bt::bench::Timings& figure = Figure(figureName);
  figure.seconds.clear();
  bt::bench::Timings& cpu = Figure(figureName + "-cpu");
  cpu.seconds.clear();
  std::vector<long>& rss = PeakRss(figureName);
  rss.clear();
  for (auto _ : state) {
    std::unique_ptr<LocalServer> server;
    std::vector<std::string> argv = args;
    if (serverFile != nullptr) {  // the address follows --kiss-tcp
      server = std::make_unique<LocalServer>(*serverFile);
      argv.push_back(server->Address());
    }
    const Run run = Spawn(argv);
    server.reset();
    if (run.status != 0) {
      state.SkipWithError("the program did not exit with status 0");
      figure.seconds.clear();
      RunFailed() = true;
      break;
    }
    state.SetIterationTime(run.seconds);
    figure.seconds.push_back(run.seconds);
    cpu.seconds.push_back(run.cpuSeconds);
    rss.push_back(run.maxRssKb);
  }
}

// Lines of a text file, so a run that wrote nothing is not taken for a fast one.
std::size_t CountLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::size_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  return lines;
}

// A text log of `lines` time lines of lineBytes characters each (line feed not counted),
// each followed by one beacon; written a line at a time, so this process stays small.
void WriteLongTimeLog(const std::string& path, int lines, std::size_t lineBytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  const std::string fill(std::size_t{1} << 20, 'x');
  for (int i = 0; i < lines; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "2026-02-03 16:%02d:%02d ", (i / 60) % 60, i % 60);
    std::size_t left = lineBytes - std::strlen(head);
    std::fputs(head, file);
    while (left > 0) {
      const std::size_t n = std::min(left, fill.size());
      std::fwrite(fill.data(), 1, n, file);
      left -= n;
    }
    std::fputs("\npdu_length = 24\n0000: 00 82 1B C0 00 03 C0 DB 56 5A 38 48 52 57 9D D8\n"
               "0010: 32 30 0A 08 0A 01 FC\n*********************************************\n",
               file);
  }
  std::fclose(file);
}

double MedianMib(std::vector<long> kb) {
  if (kb.empty()) return 0.0;
  std::sort(kb.begin(), kb.end());
  return static_cast<double>(kb[kb.size() / 2]) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  const bt::bench::TempFolder folder;
  const std::string log = (folder.path / "beacons.kss").string();
  const std::string csv = (folder.path / "beacons.csv").string();
  bt::bench::WriteFile(log, bt::bench::KissLog(kBeacons));

  const std::string stream = (folder.path / "stream.kss").string();
  const std::string streamCsv = (folder.path / "stream.csv").string();
  const std::string tcpCsv = (folder.path / "tcp.csv").string();
  bt::bench::WriteFile(stream, bt::bench::KissStream(kStreamBytes));

  const std::vector<std::string> decode = {BT_BEACON_DECODE, "--kiss", log, "-o", csv};
  const std::vector<std::string> version = {BT_BEACON_DECODE, "--version"};
  benchmark::RegisterBenchmark("beacon-decode/kiss_10000_beacons", Process, decode, std::string("cli"), nullptr)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("beacon-decode/version", Process, version, std::string("cli-version"), nullptr)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  const std::vector<std::string> decodeStream = {BT_BEACON_DECODE, "--kiss", stream, "-o", streamCsv};
  const std::vector<std::string> countLines = {"/usr/bin/wc", "-l", stream};
  const std::vector<std::string> decodeTcp = {BT_BEACON_DECODE, "-o", tcpCsv, "--kiss-tcp"};
  benchmark::RegisterBenchmark("beacon-decode/kiss_50MB", Process, decodeStream, std::string("stream"), nullptr)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("wc-l/50MB", Process, countLines, std::string("wc"), nullptr)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("beacon-decode/kiss_tcp_50MB", Process, decodeTcp, std::string("tcp"), &stream)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // Text logs whose time lines are very long: the time line is stored once and shared by
  // its records, and neither the listing nor the CSV copies it whole.
  struct LongTimeCase {
    std::string figure;
    std::string title;
    int lines;
    std::size_t lineBytes;
    bool listing;  // --records to standard output, otherwise -o CSV
  };
  const std::string smallText = (folder.path / "short-times.txt").string();
  const std::string manyLong = (folder.path / "200-long-times.txt").string();
  const std::string oneLong = (folder.path / "one-300MB-time.txt").string();
  const std::string longCsv = (folder.path / "long-times.csv").string();
  WriteLongTimeLog(smallText, 200, 20);
  WriteLongTimeLog(manyLong, 200, 1'000'000);
  WriteLongTimeLog(oneLong, 1, 300'000'000);
  const LongTimeCase longTimeCases[] = {
      {"long-200-records", "beacon-decode --text --records, 200 time lines of 1 MB, peak RSS", 200, 1'000'000, true},
      {"long-200-csv", "beacon-decode --text -o CSV, 200 time lines of 1 MB, peak RSS", 200, 1'000'000, false},
      {"long-300MB-records", "beacon-decode --text --records, one 300 MB time line, peak RSS", 1, 300'000'000, true},
  };
  const auto textArgs = [&](const std::string& textLog, bool listing) {
    std::vector<std::string> args = {BT_BEACON_DECODE, "--text", textLog};
    if (listing) {
      args.push_back("--records");
    } else {
      args.insert(args.end(), {"-o", longCsv});
    }
    return args;
  };
  benchmark::RegisterBenchmark("beacon-decode/text_short_times_records", Process, textArgs(smallText, true),
                               std::string("long-baseline"), nullptr)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  for (const LongTimeCase& c : longTimeCases) {
    benchmark::RegisterBenchmark(("beacon-decode/" + c.figure).c_str(), Process,
                                 textArgs(c.lines == 1 ? oneLong : manyLong, c.listing), c.figure, nullptr)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(manyLong);
  std::filesystem::remove(oneLong);
  benchmark::Shutdown();

  const double wall = Figure("cli").Median() * 1e3;
  const double floorWall = Figure("cli-version").Median() * 1e3;
  if (!Figure("cli").seconds.empty() && CountLines(csv) != kBeacons + 1) {
    std::fprintf(stderr, "beacon-decode did not write the head line and %d records to %s\n", kBeacons, csv.c_str());
    return 1;
  }
  if (wall > 0.0 && floorWall > 0.0) {
    bt::bench::PrintRow("beacon-decode --kiss 10000 beacons, wall", bt::bench::Fixed(wall, 1) + " ms",
                        "--version " + bt::bench::Fixed(floorWall, 1) + " ms",
                        "<= " + bt::bench::Fixed(kWallBudgetMs, 0) + " ms", wall / floorWall, wall <= kWallBudgetMs);
    const double memory = MedianMib(PeakRss("cli"));
    const double floorMemory = MedianMib(PeakRss("cli-version"));
    bt::bench::PrintRow("beacon-decode --kiss 10000 beacons, peak RSS", bt::bench::Fixed(memory, 1) + " MiB",
                        "--version " + bt::bench::Fixed(floorMemory, 1) + " MiB",
                        "<= " + bt::bench::Fixed(kMemoryBudgetMib, 0) + " MiB", memory / floorMemory,
                        memory <= kMemoryBudgetMib);
  }
  // Processor time (user and system) of each process: the machine is shared, and waiting
  // for a core is no part of the work. Wall times are in the benchmark's own output.
  const double streamCpu = Figure("stream-cpu").Median();
  const double wcCpu = Figure("wc-cpu").Median();
  if (streamCpu > 0.0 && wcCpu > 0.0) {
    const double ratio = streamCpu / wcCpu;
    bt::bench::PrintRow("beacon-decode --kiss 50 MB log, processor time", bt::bench::Fixed(streamCpu * 1e3, 1) + " ms",
                        "wc -l " + bt::bench::Fixed(wcCpu * 1e3, 1) + " ms", "<= 4x wc -l", ratio, ratio <= 4.0);
  }
  const double tcpCpu = Figure("tcp-cpu").Median();
  if (tcpCpu > 0.0 && streamCpu > 0.0) {
    if (CountLines(tcpCsv) != bt::kRecordCapacity + 1) {
      std::fprintf(stderr, "beacon-decode --kiss-tcp did not write the head line and %d records\n", bt::kRecordCapacity);
      return 1;
    }
    const double megabytes = static_cast<double>(std::filesystem::file_size(stream)) / 1e6;
    const double ratio = streamCpu / tcpCpu;  // speed from the server over speed from the file
    bt::bench::PrintRow("beacon-decode --kiss-tcp 50 MB from 127.0.0.1", bt::bench::Fixed(megabytes / tcpCpu, 0) + " MB/s",
                        "file " + bt::bench::Fixed(megabytes / streamCpu, 0) + " MB/s", ">= 1/4 of file", ratio,
                        ratio >= 0.25);
  }
  // Peak memory with long time lines: at most 1.1 times the bytes of the time lines the
  // records use, beside the same program listing a log of short ones.
  const double baselineMib = MedianMib(PeakRss("long-baseline"));
  for (const LongTimeCase& c : longTimeCases) {
    const double memory = MedianMib(PeakRss(c.figure));
    if (memory <= 0.0 || baselineMib <= 0.0) continue;
    const double timeLinesMib = static_cast<double>(c.lines) * static_cast<double>(c.lineBytes) / (1024.0 * 1024.0);
    const double limit = 1.1 * timeLinesMib + baselineMib;
    bt::bench::PrintRow(c.title, bt::bench::Fixed(memory, 1) + " MiB",
                        "time lines " + bt::bench::Fixed(timeLinesMib, 1) + " MiB, short times " +
                            bt::bench::Fixed(baselineMib, 1) + " MiB",
                        "<= " + bt::bench::Fixed(limit, 1) + " MiB", memory / limit, memory <= limit);
  }
  // A failed run leaves its figure empty and gives no row; the script learns of it here.
  return RunFailed() ? 1 : 0;
}
