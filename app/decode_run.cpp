#include "app/decode_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/decode_outputs.h"
#include "app/decode_sinks.h"
#include "core/empty_load.h"
#include "input/fan_out.h"
#include "input/live_session.h"
#include "input/loading.h"
#include "input/tcp_client.h"

namespace decode {
namespace {

// As long as the window waits for a server to answer.
constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(10);

// SIGINT and SIGTERM write a byte here; the read loop waits on it beside the socket, so a
// signal ends reading at once and the output is still written.
int stopSignalPipe = -1;

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  if (stopSignalPipe >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(stopSignalPipe, "x", 1);
  }
  errno = saved;
}

bool CatchStopSignals(int& readEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readEnd = fds[0];
  stopSignalPipe = fds[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace

// Every FILE is read once: the records go to the store the output is written from, and
// every beacon, as read, to the archive and the telemetry-server queue where asked for.
// With the archive the output is written only once the archive has every beacon.
int Run(const Options& options, const bt::Limits& limits) {
  if (const std::string* input = OutputAmongInputs(options)) {
    PrintError("the output " + *options.output + " is the log " + *input +
               ": it would be replaced by what is read from it");
    return kExitFailure;
  }
  bt::FanOut beacons;
  bt::ReadSink sink;  // no frame log or load-info label to feed
#ifdef BT_HAVE_ARCHIVE
  // A first connection says at once why the archive cannot be used (a wrong password, no
  // such database) before anything is read.
  if (options.archive && !ArchiveReachable(options)) return kExitFailure;
  const std::unique_ptr<bt::ArchiveSink> archive = options.archive ? MakeArchiveSink(options, false) : nullptr;
  if (archive) beacons.Add(*archive);
#endif
  const std::unique_ptr<Forwarding> forwarding = options.sids.empty() ? nullptr : Forwarding::Start(options);
  if (forwarding) beacons.Add(forwarding->Sink());
  // A fresh store, as at program start, and what the files carry from one to the next.
  bt::RecordStore store;
  bt::ReadCarry carry;
  const bt::InputsRead read = bt::ReadInputs(*options.kind, options.files, store, carry, sink, beacons);
  if (forwarding) forwarding->Finish();
  bool archived = true;
#ifdef BT_HAVE_ARCHIVE
  if (archive) archived = FinishArchive(*archive);
#endif
  if (!read.result) {
    const bt::ReadResult& result = read.result;
    const std::string reason = result.error != 0 ? std::strerror(result.error)
                               : result.status == bt::ReadStatus::CannotOpen ? "cannot be opened"
                                                                            : "its length cannot be read";
    PrintError("cannot read " + read.failedPath + ": " + reason);
    return kExitFailure;
  }
  // A non-empty log that gave no beacon says what it may be instead; the exit status stays.
  for (const std::string& path : read.withoutBeacons) {
    const std::string hint = bt::EmptyLoadHint(
        *options.kind == bt::LogKind::Text ? bt::EmptyLoadKind::Text : bt::EmptyLoadKind::Kiss, bt::FileHead(path));
    if (!hint.empty()) PrintError(path + ": " + hint);
  }
  for (const std::string& remark : read.remarks) PrintError(remark);
  // The output is written only once the archive has every beacon: a run whose beacons
  // were not all stored fails as a whole, and running it again completes the archive.
  if (!archived) return kExitFailure;
  return WriteOutput(options, limits, store, false);
}

int RunLive(const Options& options, const bt::Limits& limits) {
  const std::string server = options.kissTcp->Text();
  int stopReadEnd = -1;
  if (!CatchStopSignals(stopReadEnd)) {
    PrintError(std::string("cannot catch signals: ") + std::strerror(errno));
    return kExitFailure;
  }

  bt::RecordStore store;
  store.Clear(bt::RecordStore::Keep::Newest);  // a long pass keeps its newest records
  // Every beacon goes on as a value from the session: to the archive and the queue.
  bt::FanOut beacons;
  bt::ReadSink sink;
#ifdef BT_HAVE_ARCHIVE
  // Each beacon is handed to the archive's sink as it arrives: it stores them on its own
  // thread, and holds them while the archive cannot be reached, from the start on.
  const std::unique_ptr<bt::ArchiveSink> archive = options.archive ? MakeArchiveSink(options, true) : nullptr;
  if (archive) beacons.Add(*archive);
#endif
  const std::unique_ptr<Forwarding> forwarding = Forwarding::Start(options);
  if (forwarding) beacons.Add(forwarding->Sink());
  sink.beacons = beacons.ForReader();
  bt::LiveKissSession session(sink, options.record.value_or(""));
  bool recordingReported = false;
  const auto reportRecording = [&] {
    if (recordingReported || session.RecordingError() == 0) return;
    recordingReported = true;
    PrintError("cannot record to " + session.RecordPath() + ": " + bt::RecordingErrorText(session.RecordingError()) +
               "; reception goes on without the recording");
  };
  session.OpenRecording();
  reportRecording();

  // The signal pipe is watched during the connect too: a signal then ends the program as
  // it does while reading, with the (empty) output written.
  const bt::TcpConnection connection =
      bt::ConnectTcp(options.kissTcp->host, std::to_string(options.kissTcp->port), kConnectLimit, stopReadEnd);
  if (connection.cancelled) {
    session.Close();
    reportRecording();
    if (forwarding) forwarding->Finish();
#ifdef BT_HAVE_ARCHIVE
    if (archive && !FinishArchive(*archive)) return kExitFailure;
#endif
    return WriteOutput(options, limits, store, false);
  }
  if (connection.fd < 0) {
    PrintError("cannot connect to " + server + ": " + connection.error);
    if (forwarding) forwarding->Finish();
#ifdef BT_HAVE_ARCHIVE
    if (archive) FinishArchive(*archive);
#endif
    return kExitFailure;
  }
  session.ConnectionStarted();

  const bool listLive = options.mode == OutputMode::Records && !options.output;
  std::int64_t listed = 0;  // records listed so far, of all that arrived
  std::string ending;  // why reading ended, when the server did not simply close
  std::vector<std::uint8_t> buffer(64 * 1024);
  pollfd waits[2] = {{connection.fd, POLLIN, 0}, {stopReadEnd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ending = std::string("cannot wait for the server: ") + std::strerror(errno);
      break;
    }
    if (waits[1].revents != 0) break;  // SIGINT or SIGTERM
    if (waits[0].revents == 0) continue;
    const ssize_t n = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ending = "connection to " + server + " lost: " + std::strerror(errno);
      break;
    }
    if (n == 0) break;  // the server closed the connection
    session.Feed(store, std::span(buffer.data(), static_cast<std::size_t>(n)));
    reportRecording();
    const std::int64_t arrived = store.Count() + store.RolledOff();
    if (listLive && listed < arrived) {
      // Those that came and left within one read are not listed; they were never kept.
      listed = std::max(listed, arrived - store.Count());
      const int first = static_cast<int>(listed - (arrived - store.Count())) + 1;
      RecordLines lines(store, first, store.Count(), options.decimalSeparator, listed + 1);
      listed = arrived;
      const std::string error = WriteStandardOutput([&lines](std::string& piece) { return lines(piece); });
      if (!error.empty()) {
        PrintError("cannot write to standard output: " + error);
        bt::CloseTcp(connection.fd);
        return kExitFailure;
      }
    }
  }
  session.ConnectionEnded();
  bt::CloseTcp(connection.fd);
  session.Close();
  reportRecording();
  bool archived = true;
#ifdef BT_HAVE_ARCHIVE
  if (archive) archived = FinishArchive(*archive);
#endif
  if (!ending.empty()) PrintError(ending);
  if (session.IncompleteFrames() > 0) {
    PrintError("a frame cut off by the end of the connection was neither decoded nor recorded");
  }
  if (forwarding) forwarding->Finish();
  const int status = WriteOutput(options, limits, store, listLive);
  return archived ? status : kExitFailure;
}

}  // namespace decode
