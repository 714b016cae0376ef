/*
 * Hands beacons and frame log lines to every registered sink, and drives one log reader over a
 * command's files with the fan-out wired into that reader's sink.
 */
#include "input/fan_out.h"

namespace bt {

void FanOut::Add(BeaconSink& sink) {
  sinks_.push_back(&sink);
  // Once any sink wants the frame log, the fan-out reports that it does, and ReadInputs then
  // routes every line through it.
  wantsLog_ = wantsLog_ || sink.WantsFrameLog();
}

void FanOut::OnBeacon(const Beacon& beacon) {
  for (BeaconSink* sink : sinks_) sink->OnBeacon(beacon);
}

void FanOut::OnFrameLogLine(std::string_view line) {
  for (BeaconSink* sink : sinks_) {
    if (sink->WantsFrameLog()) sink->OnFrameLogLine(line);
  }
}

InputsRead ReadInputs(LogKind kind, const std::vector<std::string>& paths, RecordStore& store, ReadCarry& carry,
                      ReadSink sink, FanOut& beacons) {
  sink.beacons = beacons.ForReader();
  if (beacons.WantsFrameLog()) {
    // The caller's own frameLog still runs first. The fan-out then passes the line only to the
    // sinks that want it.
    sink.frameLog = [&beacons, log = std::move(sink.frameLog)](std::string_view line) {
      if (log) log(line);
      beacons.OnFrameLogLine(line);
    };
  }
  InputsRead read;
  const std::unique_ptr<LogReader> reader = MakeLogReader(kind);
  for (const std::string& path : paths) {
    // A text log starts the records again, so all it leaves are its own.
    const int before = kind == LogKind::Text ? 0 : store.Count();
    const std::int64_t droppedBefore = store.Dropped();
    read.result = reader->ReadFile(store, carry, path, sink);
    if (!read.result) {
      read.failedPath = path;
      break;
    }
    // A file gave no beacon when it neither added records nor made the store drop any. Downloads
    // are left out, since they file their records at the end.
    if (kind != LogKind::Satnogs && store.Count() <= before && store.Dropped() <= droppedBefore) {
      read.withoutBeacons.push_back(path);
    }
  }
  // This is reached after a failed file too, so a download files the records read before it.
  if (reader->NeedsFinish()) {
    reader->Finish(store, sink);
    read.remarks = reader->Remarks();
    read.notes = reader->Notes();
  }
  return read;
}

}  // namespace bt
