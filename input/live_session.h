// One live KISS stream from a TCP server: the bytes of one or more connections go through
// the same framing as a file, beacons get their reception time by the live rule, and every
// received frame is appended to a recording that reads back as the same records.
// No sockets here: the window (QTcpSocket) and beacon-decode (POSIX) feed the bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "core/telemetry.h"
#include "input/kiss_reader.h"
#include "input/read_sink.h"

namespace bt {

// The local clock in UTC as "YYYY-MM-DD HH:MM:SS"; tests replace it.
using ClockText = std::function<std::string()>;
std::string UtcNowText();

// A time frame as a KISS server writes it before a frame: type 0x09 and the big-endian
// milliseconds since 1970 (UTC) of timeText "YYYY-MM-DD HH:MM:SS". Empty for another text.
std::string TimeStampFrame(std::string_view timeText);

class LiveKissSession {
 public:
  // recordPath empty: nothing is recorded. The state is the window's (or the command's):
  // records are appended to it; RecordCount is not reset here.
  LiveKissSession(SharedState& state, ReadSink sink, std::string recordPath, ClockText clock = UtcNowText);
  ~LiveKissSession();
  LiveKissSession(const LiveKissSession&) = delete;
  LiveKissSession& operator=(const LiveKissSession&) = delete;

  // Opens the recording for appending (never truncated). False with errno in
  // RecordingError() when it cannot; reception may go on without it.
  bool OpenRecording();

  // A new connection begins: a fresh framer (its first bytes before a FEND are no frame)
  // and no reception time pending.
  void ConnectionStarted();
  // Bytes as they came from the socket, in any pieces.
  void Feed(std::span<const std::uint8_t> bytes);
  // The connection ended: a frame cut off is logged as incomplete, counted and neither
  // decoded nor recorded; the recording is synced.
  void ConnectionEnded();
  // Syncs and closes the recording.
  void Close();

  std::int64_t Beacons() const { return beacons_; }              // decoded, dropped ones included
  std::int64_t IncompleteFrames() const { return incomplete_; }  // cut off by a connection's end
  // The errno of the first recording failure, 0 while the recording is sound.
  int RecordingError() const { return recordingError_; }
  const std::string& RecordPath() const { return recordPath_; }

 private:
  void Record(std::span<const std::uint8_t> bytes);

  SharedState& state_;
  ReadSink sink_;
  std::string recordPath_;
  ClockText clock_;
  std::FILE* recording_ = nullptr;
  KissFramer framer_;
  bool timePending_ = false;  // a reception-time frame came after the last beacon
  std::int64_t beacons_ = 0;
  std::int64_t incomplete_ = 0;
  int recordingError_ = 0;
};

}  // namespace bt
