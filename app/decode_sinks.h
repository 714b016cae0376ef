// The outputs of beacon-decode that take each beacon as a value from the fan-out
// (input/fan_out.h): the archive and the telemetry-server queue. Each is the sink of its
// own kind (archive/archive_sink.h, export/sids_sink.h), with a bounded hand-off and a
// thread of its own, so the run only adds it to the fan-out and tells its counts at the end.
#pragma once

#include <memory>
#include <optional>

#include "app/decode_options.h"
#include "core/beacon.h"
#include "export/sids_sender.h"
#include "export/sids_sink.h"
#ifdef BT_HAVE_ARCHIVE
#include "archive/archive_sink.h"
#endif

namespace decode {

// The telemetry servers of --sids, else conf.ini's SIDS_URL, with the station conf.ini
// describes: the forwarder and its sink when there is a server and a station, nothing
// otherwise, after telling why.
class Forwarding {
 public:
  static std::unique_ptr<Forwarding> Start(const Options& options);
  bt::BeaconSink& Sink() { return sink_; }
  // Tells, once each, what was left out and why; then gives the queue its time to empty
  // and tells what waits for the next run.
  void Finish();

 private:
  explicit Forwarding(std::unique_ptr<bt::SidsForwarder> forwarder)
      : forwarder_(std::move(forwarder)), sink_(*forwarder_) {}
  std::unique_ptr<bt::SidsForwarder> forwarder_;
  bt::SidsSink sink_;
  bool finished_ = false;
};

#ifdef BT_HAVE_ARCHIVE
// The archive's sink for --archive and --station. A file's reading waits for room while the
// archive takes its beacons; live reception never waits (live).
std::unique_ptr<bt::ArchiveSink> MakeArchiveSink(const Options& options, bool live);
// Whether the archive can be used at all (a wrong password, no such database), told
// before a file is read; live reception starts without it.
bool ArchiveReachable(const Options& options);
// Gives the archive its time to store what it holds, tells what was not stored; true when
// every beacon asked for was stored.
bool FinishArchive(bt::ArchiveSink& sink);
#endif

}  // namespace decode
