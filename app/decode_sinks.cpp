/*
 * Sets up and winds down the two outputs of a decode run that take each beacon as a value:
 * telemetry-server forwarding and the archive sink. Forwarding::Start reads the settings file,
 * checks the SIDS setup and hands back a Forwarding only when a forwarder opens. Every refusal
 * except a missing server is told on the way. Finish must come after reading: it tells what the
 * sink left out, drains and stops the forwarder, and reports the rest. The archive functions build
 * the sink, probe the database before files are read, and report its counts at the end.
 */
#include "app/decode_sinks.h"

#include <chrono>
#include <optional>
#include <string>

#include "core/settings.h"
#include "export/sids_setup.h"
#ifdef BT_HAVE_ARCHIVE
#include "archive/archive.h"
#endif

namespace decode {
namespace {

// How long the end of a run waits for the queue to empty.
constexpr std::chrono::seconds kSidsDrainLimit(10);
// How long the archive is given at the end to store what it holds.
constexpr std::chrono::seconds kArchiveGrace(10);

}  // namespace

std::unique_ptr<Forwarding> Forwarding::Start(const Options& options) {
  // With no settings file the default Settings are used. A refused file is told but still read on,
  // so a run is not stopped by a bad conf.ini alone.
  const std::optional<std::string> path = bt::FindSettingsFile(bt::ConfigFolders(bt::ProgramFolder()));
  const bt::Settings settings = path ? bt::ReadSettingsFile(*path) : bt::Settings{};
  if (!settings.refused.empty()) PrintError("cannot read the settings " + *path + ": " + settings.refused);
  const bt::SidsSetup setup = bt::CheckSidsSetup(settings, options.sids, bt::DefaultSidsQueueFolder());
  // The file named in every message; without a settings file, the bare default name stands in.
  const std::string where = path ? *path : std::string(bt::kSettingsFileName);
  for (const std::string& skipped : setup.skipped) PrintError(where + ": " + skipped);
  switch (setup.stop) {
    case bt::SidsSetup::Stop::None:
      break;
    case bt::SidsSetup::Stop::NoServer:
      // The only stop that says nothing.
      return nullptr;
    case bt::SidsSetup::Stop::NoStation:
      PrintError("nothing is sent to telemetry servers: " + where + " lacks " + setup.missing);
      return nullptr;
    case bt::SidsSetup::Stop::NoFolder:
      PrintError("nothing is sent to telemetry servers: neither XDG_STATE_HOME nor HOME tells where to queue frames");
      return nullptr;
  }
  // Missing fields without a stop still let forwarding run; only the frames of satellites lacking
  // a NORAD number stay behind.
  if (!setup.missing.empty()) {
    PrintError("the frames of a satellite without its NORAD number are not sent to telemetry servers: " + where +
               " lacks " + setup.missing);
  }
  bt::SidsSenderOptions senderOptions;
  senderOptions.log = [](std::string_view message) { PrintError(message); };
  senderOptions.keep = setup.keep;
  auto forwarder =
      std::make_unique<bt::SidsForwarder>(*setup.station, setup.servers, setup.queueFolder, std::move(senderOptions));
  // A forwarder that reports an open error is dropped, so the run adds no sink to the fan-out.
  if (!forwarder->OpenError().empty()) {
    PrintError("nothing is sent to telemetry servers: " + forwarder->OpenError());
    return nullptr;
  }
  for (const std::string& note : forwarder->Notes()) PrintError(note);
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<Forwarding>(new Forwarding(std::move(forwarder)));
}

void Forwarding::Finish() {
  // The flag makes a second call do nothing, so no message is told twice.
  if (finished_) return;
  finished_ = true;
  for (const std::string& line : sink_.LeftOut()) PrintError(line);
  // Waits at most kSidsDrainLimit, then stops the forwarder whether or not the queue emptied.
  // Waiting() is read after Stop, so the count is what the next run finds.
  const bool empty = forwarder_->WaitEmpty(kSidsDrainLimit);
  forwarder_->Stop();
  if (!empty) {
    const std::size_t left = forwarder_->Waiting();
    PrintError(std::to_string(left) + (left == 1 ? " frame waits" : " frames wait") +
               " for a telemetry server; the next run sends " + (left == 1 ? "it" : "them"));
  }
  if (const std::size_t lost = forwarder_->NotQueued(); lost > 0) {
    PrintError(std::to_string(lost) + (lost == 1 ? " beacon" : " beacons") +
               " not queued for telemetry servers: " + forwarder_->WriteError());
  }
}

#ifdef BT_HAVE_ARCHIVE
std::unique_ptr<bt::ArchiveSink> MakeArchiveSink(const Options& options, bool live) {
  bt::ArchiveSink::Options sinkOptions;
  // File reading waits for room so no beacon is dropped; live reception never blocks the socket
  // loop.
  sinkOptions.waitForRoom = !live;
  return std::make_unique<bt::ArchiveSink>(*options.archive, *options.station,
                                           [](const std::string& text) { PrintError(text); }, sinkOptions);
}

bool ArchiveReachable(const Options& options) {
  std::string error;
  if (bt::Archive::Open(*options.archive, error)) return true;
  PrintError(error);
  return false;
}

bool FinishArchive(bt::ArchiveSink& sink) {
  // The deadline is absolute: now plus kArchiveGrace, ten seconds.
  const bt::ArchiveSinkCounts counts = sink.Finish(std::chrono::steady_clock::now() + kArchiveGrace);
  if (counts.untimed > 0) {
    PrintError(std::to_string(counts.untimed) + " beacon" + (counts.untimed == 1 ? "" : "s") +
               " without a readable reception time not archived");
  }
  if (counts.restationed > 0) {
    PrintError(std::to_string(counts.restationed) + " reception" + (counts.restationed == 1 ? "" : "s") +
               " stored under --station: the station named could not be stored");
  }
  if (counts.NotStored() > 0) {
    PrintError(std::to_string(counts.NotStored()) + " of " + std::to_string(counts.asked) +
               " beacons were not archived (" + std::to_string(counts.held) + " still waiting, " +
               std::to_string(counts.dropped) + " dropped past the bound, " + std::to_string(counts.failed) +
               " refused by the server)");
    // False makes Run and RunLive exit with failure even when the output was written.
    return false;
  }
  return true;
}
#endif

}  // namespace decode
