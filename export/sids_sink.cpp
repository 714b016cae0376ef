#include "export/sids_sink.h"

#include <algorithm>

namespace bt {
namespace {

// Beacons(1) gives "1 beacon", and Beacons(0) gives "0 beacons".
std::string Beacons(std::size_t n) { return std::to_string(n) + (n == 1 ? " beacon" : " beacons"); }

}  // namespace

// The source is tested before the time, so each left-out beacon is counted once, under the first
// test it fails.
void SidsSink::OnBeacon(const Beacon& beacon) {
  if (!HeardLocally(beacon.reception.source)) {
    notHeardHere_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!beacon.reception.utcMillis) {
    untimed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The empty reason means queued.
  const std::string reason = forwarder_.Post(SidsFrame{beacon.payload, *beacon.reception.utcMillis});
  if (reason.empty()) return;
  // A missing NORAD number is only counted; any other reason is kept once, by a linear search, in
  // the order it is first met.
  if (reason == kSidsNoNumber) {
    unnumbered_.fetch_add(1, std::memory_order_relaxed);
  } else if (std::find(problems_.begin(), problems_.end(), reason) == problems_.end()) {
    problems_.push_back(reason);
  }
}

std::vector<std::string> SidsSink::LeftOut() const {
  std::vector<std::string> lines;
  if (const std::size_t n = NotHeardHere(); n > 0) {
    lines.push_back(Beacons(n) +
                    " heard by other stations (downloads, the archive) not sent to telemetry servers as this station's");
  }
  if (const std::size_t n = Untimed(); n > 0) {
    lines.push_back(Beacons(n) + " without a readable reception time not sent to telemetry servers");
  }
  if (const std::size_t n = Unnumbered(); n > 0) {
    lines.push_back(Beacons(n) + " of a satellite without its NORAD number not sent to telemetry servers");
  }
  // The count and the last write error come from the forwarder.
  if (const std::size_t n = forwarder_.NotQueued(); n > 0) {
    lines.push_back(Beacons(n) + " not queued for telemetry servers: " + forwarder_.WriteError());
  }
  return lines;
}

}  // namespace bt
