// One live KISS stream from a TCP server: the bytes of one or more connections go through
// the same framing as a file, beacons get their reception time by the live rule, and every
// received frame is appended to a recording that reads back as the same records.
// No sockets here: the window (QTcpSocket) and beacon-decode (POSIX) feed the bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "core/date_time.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/kiss_reader.h"
#include "input/read_sink.h"
#include "input/recording.h"

namespace bt {

// The local clock: milliseconds since 1970 (UTC); tests replace it.
using UtcClock = std::function<std::int64_t()>;

// A time frame as a KISS server writes it before a frame: type 0x09 and the big-endian
// milliseconds since 1970 (UTC) of timeText "YYYY-MM-DD HH:MM:SS", stuffed and between
// FENDs, ready for a stream. Empty for another text or a time before 1970.
std::string TimeStampFrame(std::string_view timeText);

// Reception time of a live beacon (the one home of this rule): the time its own bytes
// carry, as in a file ("201" or the date form); else that of a time frame received after
// the previous beacon of this connection; else its arrival time on the local clock. The
// time as a number is a 0x09 stamp's milliseconds, or the carried text's time; a carried
// text that reads as no time gives way to the arrival time there (the record keeps the
// text). Every beacon goes on as a value to sink.beacons. A beacon that took its arrival
// time is recorded after a 0x09 time frame of it, so the recording reads back, as a KISS
// log, with the same reception times.
// What the file readers carry from file to file (FrameBuffer, LastRxTime, FrameLength,
// FrameHexText) is not touched: a connection's frame state is its own.
class LiveKissSession {
 public:
  // recordPath empty: nothing is recorded. While bytes come, whether the recording is
  // still at its path is looked at once every removalCheck at most.
  LiveKissSession(ReadSink sink, std::string recordPath, UtcClock clock = UtcNowMs,
                  std::chrono::steady_clock::duration removalCheck = std::chrono::seconds(1));
  ~LiveKissSession();
  LiveKissSession(const LiveKissSession&) = delete;
  LiveKissSession& operator=(const LiveKissSession&) = delete;

  // Opens the recording for appending (never truncated). False with errno in
  // RecordingError() when it cannot; reception may go on without it.
  bool OpenRecording();

  // A new connection begins: a fresh framer (its first bytes before a FEND are no frame)
  // and no reception time pending.
  void ConnectionStarted();
  // Bytes as they came from the socket, in any pieces; their beacons are appended to store
  // (the window's or the command's, never cleared here).
  void Feed(RecordStore& store, std::span<const std::uint8_t> bytes);
  // The connection ended: a frame cut off is logged as incomplete, counted and neither
  // decoded nor recorded; the recording is synced in the background.
  void ConnectionEnded();
  // Closes the recording once it is synced (waiting for the disk, on the session's thread).
  void Close();

  std::int64_t Beacons() const { return beacons_; }              // decoded, dropped ones included
  std::int64_t IncompleteFrames() const { return incomplete_; }  // cut off by a connection's end
  // The errno of the first recording failure (or kRecordingRemoved), 0 while the
  // recording is sound.
  int RecordingError() const { return recording_.Error(); }
  const std::string& RecordPath() const { return recording_.Path(); }

 private:
  void OnFrame(const KissFrame& frame);
  void OnCutOff(const KissFrame& frame);
  void LogFrame(const KissFrame& frame, std::string_view note);
  void HoldRaw(const std::uint8_t* bytes, std::size_t n);
  void SpillHeld();

  RecordStore* store_ = nullptr;  // during Feed only
  ReadSink sink_;
  UtcClock clock_;
  KissFrameHandler onFrame_;
  KissFramer framer_;
  bool connected_ = false;
  // The reception time of a time frame that came after the last beacon of this connection.
  bool timePending_ = false;
  FrameTime pendingTime_;
  std::optional<std::int64_t> pendingMs_;  // pendingTime_ as a number, when it reads as one
  // Raw (still stuffed) bytes of the frame in progress, for the recording. A longer frame
  // is streamed to the recording as it comes and taken back if it is cut off.
  std::string held_;
  bool spilled_ = false;
  bool unheldFrame_ = false;       // the frame in progress began before the recording opened
  std::string out_;                // what goes to the recording for one frame
  std::string line_;               // one frame log line
  std::int64_t beacons_ = 0;
  std::int64_t incomplete_ = 0;
  Recording recording_;
};

}  // namespace bt
