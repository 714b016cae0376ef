// The one assembly both programs read through: each input is read once, and each beacon
// it holds goes, as a value, to every output asked for.
//
// The store and the outputs made from it (the views, the CSV, table, check and passes
// outputs) are fed by the readers themselves, on their fast path: the store takes what a
// kind of log makes records of (a frame download's merged, ordered beacons, once its
// last file is read). The FanOut beside it hands every reception, as read, to the other
// outputs (the archive, the telemetry-server queue): a download's receptions each with
// the station and time it names. So one read feeds both, and nothing reads an input again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/beacon.h"
#include "core/read_carry.h"
#include "core/record_store.h"
#include "input/loading.h"
#include "input/read_sink.h"

namespace bt {

// Hands each beacon and frame log line on to every sink added, in the order added, on the
// reading thread. A slow sink keeps its own bounded hand-off (core/beacon.h).
class FanOut final : public BeaconSink {
 public:
  // sink outlives this fan-out's use.
  void Add(BeaconSink& sink);
  bool Empty() const { return sinks_.empty(); }

  void OnBeacon(const Beacon& beacon) override;
  void OnFrameLogLine(std::string_view line) override;
  bool WantsFrameLog() const override { return wantsLog_; }

  // What a reader is given as its ReadSink::beacons: none when no sink takes beacons, so
  // that a read for the store alone keeps its fast path.
  BeaconSink* ForReader() { return sinks_.empty() ? nullptr : this; }

 private:
  std::vector<BeaconSink*> sinks_;
  bool wantsLog_ = false;
};

// What reading the files of one command gave, apart from the store's records.
struct InputsRead {
  ReadResult result;        // the first failure, or Ok
  std::string failedPath;   // the file it concerns
  // The reader's lines for standard error after the last file (downloads: what could
  // not be read, the counts); the status line's notes.
  std::vector<std::string> remarks;
  std::string notes;
  // KISS and text logs that gave no beacon, for the likely cause told beside the result.
  std::vector<std::string> withoutBeacons;
};

// Reads the files of one command, each once, in order, with one reader of kind: the
// records to store (carry goes from file to file), every beacon to beacons (the fan-out),
// each other frame's log line to sink.frameLog. Stops at the first file that fails; the
// records read before it stay, and a kind that files its records at the end (downloads)
// files those read so far.
InputsRead ReadInputs(LogKind kind, const std::vector<std::string>& paths, RecordStore& store, ReadCarry& carry,
                      ReadSink sink, FanOut& beacons);

}  // namespace bt
