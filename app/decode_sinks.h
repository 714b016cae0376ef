// The outputs of beacon-decode that take each beacon as a value from the fan-out
// (input/fan_out.h): the archive and the telemetry-server queue. Each is a BeaconSink, so
// the run only adds it to the fan-out; the archive's and the queue's own sinks, with their
// bounded hand-off and thread, replace these where they are made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/decode_options.h"
#include "core/beacon.h"
#include "export/sids_sender.h"
#ifdef BT_HAVE_ARCHIVE
#include "input/archive.h"
#endif

namespace decode {

// Queues each beacon for the telemetry servers. Only the local station's own beacons go
// (HeardLocally): a download's or the archive's were heard by other stations, and are
// only counted. A beacon without a readable reception time is counted too.
class SidsQueueSink final : public bt::BeaconSink {
 public:
  explicit SidsQueueSink(bt::SidsForwarder& forwarder) : forwarder_(forwarder) {}
  void OnBeacon(const bt::Beacon& beacon) override;
  // Tells, once each, what was left out and why; then gives the queue its time to empty.
  void Finish();

 private:
  bt::SidsForwarder& forwarder_;
  std::vector<std::string> told_;
  std::int64_t untimed_ = 0;
  std::int64_t notHeardHere_ = 0;
};

// The servers of --sids, else conf.ini's SIDS_URL, and the station conf.ini describes: a
// forwarder when there is a server and a station, none otherwise, after telling why.
std::unique_ptr<bt::SidsForwarder> StartForwarding(const Options& options);

#ifdef BT_HAVE_ARCHIVE
// Stores each beacon in the archive through an ArchiveFeed, in batches; each reception
// under the station its source names (a download's observer), else --station's.
class ArchiveFeedSink final : public bt::BeaconSink {
 public:
  ArchiveFeedSink(bt::Archive& archive, std::string station, std::size_t batch, bool live)
      : feed(archive, batch), station_(std::move(station)), live_(live) {}
  void OnBeacon(const bt::Beacon& beacon) override;
  // Tells how many beacons had no readable reception time.
  void TellCounts() const;

  // The first failure to store, or empty.
  std::string error;
  // Set on a failure, to stop a file's reading at once (the read's cancel).
  std::atomic<bool> stop{false};
  bt::ArchiveFeed feed;

 private:
  std::string station_;
  bool live_;
  std::int64_t untimed_ = 0;
};

std::unique_ptr<bt::Archive> OpenArchive(const Options& options);
#endif

}  // namespace decode
