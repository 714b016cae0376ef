// The telemetry-server queue as one of the fan-out's outputs: each beacon the local
// station heard goes to the forwarder, which hands it to its own thread and writes it to
// the durable queue in batches, so the reader never waits for the disk or a server.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/beacon.h"
#include "export/sids_sender.h"

namespace bt {

class SidsSink : public BeaconSink {
 public:
  explicit SidsSink(SidsForwarder& forwarder) : forwarder_(forwarder) {}

  // Beacons other stations heard (downloads, the archive) are never posted as this
  // station's, and beacons without a reception time cannot be; both are only counted.
  void OnBeacon(const Beacon& beacon) override;

  std::size_t NotHeardHere() const { return notHeardHere_.load(std::memory_order_relaxed); }
  std::size_t Untimed() const { return untimed_.load(std::memory_order_relaxed); }
  // Beacons whose satellite has no NORAD number.
  std::size_t Unnumbered() const { return unnumbered_.load(std::memory_order_relaxed); }
  // Each other reason a beacon was not queued (the queue cannot be written, too many
  // wait), in the order first met, each once; the reader's thread only.
  const std::vector<std::string>& Problems() const { return problems_; }

  // The lines to tell once at the end about beacons left out and why, e.g.
  // "12 beacons heard by other stations (downloads, the archive) not sent to telemetry
  // servers as this station's"; empty when none was left out.
  std::vector<std::string> LeftOut() const;

 private:
  SidsForwarder& forwarder_;
  std::atomic<std::size_t> notHeardHere_{0};
  std::atomic<std::size_t> untimed_{0};
  std::atomic<std::size_t> unnumbered_{0};
  std::vector<std::string> problems_;
};

}  // namespace bt
