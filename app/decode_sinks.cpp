#include "app/decode_sinks.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/settings.h"
#include "export/sids_form.h"

namespace decode {
namespace {

// How long the end of a run waits for the queue to empty.
constexpr std::chrono::seconds kSidsDrainLimit(10);

}  // namespace

void SidsQueueSink::OnBeacon(const bt::Beacon& beacon) {
  if (!bt::HeardLocally(beacon.reception.source)) {
    ++notHeardHere_;
    return;
  }
  if (!beacon.reception.utcMillis) {
    ++untimed_;
    return;
  }
  const std::string reason = forwarder_.Post({beacon.payload, *beacon.reception.utcMillis});
  if (reason.empty() || std::find(told_.begin(), told_.end(), reason) != told_.end()) return;
  told_.push_back(reason);
  PrintError("a beacon is not sent to telemetry servers: " + reason);
}

void SidsQueueSink::Finish() {
  if (notHeardHere_ > 0) {
    PrintError(std::to_string(notHeardHere_) + (notHeardHere_ == 1 ? " beacon" : " beacons") +
               " received by other stations not sent to telemetry servers as this station's");
  }
  if (untimed_ > 0) {
    PrintError(std::to_string(untimed_) + (untimed_ == 1 ? " beacon" : " beacons") +
               " without a readable reception time not sent to telemetry servers");
  }
  if (!forwarder_.WaitEmpty(kSidsDrainLimit)) {
    const std::size_t left = forwarder_.Waiting();
    PrintError(std::to_string(left) + (left == 1 ? " frame waits" : " frames wait") +
               " for a telemetry server; the next run sends " + (left == 1 ? "it" : "them"));
  }
  forwarder_.Stop();
}

std::unique_ptr<bt::SidsForwarder> StartForwarding(const Options& options) {
  const std::optional<std::string> path = bt::FindSettingsFile(bt::ConfigFolders(bt::ProgramFolder()));
  const bt::Settings settings = path ? bt::ReadSettingsFile(*path) : bt::Settings{};
  const std::vector<std::string> urls = options.sids.empty() ? settings.sidsUrls : options.sids;
  if (urls.empty()) return nullptr;
  const bt::SidsStationSetup setup = bt::SidsStationFromSettings(settings);
  const std::string where = path ? *path : std::string(bt::kSettingsFileName);
  if (!setup.station) {
    PrintError("nothing is sent to telemetry servers: " + where + " lacks " + setup.missing);
    return nullptr;
  }
  if (!setup.missing.empty()) {
    PrintError("the frames of a satellite without its NORAD number are not sent to telemetry servers: " + where +
               " lacks " + setup.missing);
  }
  const std::string folder = bt::DefaultSidsQueueFolder();
  if (folder.empty()) {
    PrintError("nothing is sent to telemetry servers: neither XDG_STATE_HOME nor HOME tells where to queue frames");
    return nullptr;
  }
  bt::SidsSenderOptions senderOptions;
  senderOptions.log = [](std::string_view message) { PrintError(message); };
  auto forwarder = std::make_unique<bt::SidsForwarder>(*setup.station, urls, folder, std::move(senderOptions));
  if (!forwarder->OpenError().empty()) {
    PrintError("nothing is sent to telemetry servers: " + forwarder->OpenError());
    return nullptr;
  }
  return forwarder;
}

#ifdef BT_HAVE_ARCHIVE
namespace {

bt::FrameSource ArchiveSource(bt::BeaconSource source) {
  switch (source) {
    case bt::BeaconSource::KissLog:
      return bt::FrameSource::Kiss;
    case bt::BeaconSource::TextLog:
      return bt::FrameSource::Text;
    case bt::BeaconSource::Download:
    case bt::BeaconSource::Archive:
      return bt::FrameSource::Download;
    case bt::BeaconSource::Live:
      return bt::FrameSource::Live;
  }
  return bt::FrameSource::Kiss;
}

}  // namespace

void ArchiveFeedSink::OnBeacon(const bt::Beacon& beacon) {
  // After a failure a file's reading stops at its next piece; the beacons before then
  // would only fail again. Live beacons wait in the feed instead.
  if (!error.empty() && !live_) return;
  if (!beacon.reception.utcMillis) {
    ++untimed_;
    return;
  }
  const std::int64_t ms = *beacon.reception.utcMillis;
  bt::ArchiveBeacon stored;
  stored.receivedAt = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  stored.station = beacon.reception.station.empty() ? station_ : beacon.reception.station.str();
  stored.source = ArchiveSource(beacon.reception.source);
  stored.payload = beacon.payload;
  std::string failure = feed.Add(stored);
  if (!failure.empty() && error.empty()) {
    error = std::move(failure);
    stop = true;
  }
}

void ArchiveFeedSink::TellCounts() const {
  if (untimed_ > 0) {
    PrintError(std::to_string(untimed_) + " beacon" + (untimed_ == 1 ? "" : "s") +
               " without a readable reception time not archived");
  }
}

std::unique_ptr<bt::Archive> OpenArchive(const Options& options) {
  std::string error;
  std::unique_ptr<bt::Archive> archive = bt::Archive::Open(*options.archive, error);
  if (!archive) PrintError(error);
  return archive;
}
#endif

}  // namespace decode
