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
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/kiss_reader.h"
#include "input/read_sink.h"

namespace bt {

class RecordingSyncer;

// RecordingError() when the recording's file was removed, or another file took its
// name, while it was open: frames written on would be lost. No errno has this value.
inline constexpr int kRecordingRemoved = -1;
// A RecordingError() as the status line and stderr tell it after "cannot record to PATH: ".
std::string RecordingErrorText(int error);

// The local clock in UTC as "YYYY-MM-DD HH:MM:SS"; tests replace it.
using ClockText = std::function<std::string()>;
std::string UtcNowText();

// A time frame as a KISS server writes it before a frame: type 0x09 and the big-endian
// milliseconds since 1970 (UTC) of timeText "YYYY-MM-DD HH:MM:SS", stuffed and between
// FENDs, ready for a stream. Empty for another text or a time before 1970.
std::string TimeStampFrame(std::string_view timeText);

// Reception time of a live beacon: the time its own bytes carry, as in a file ("201" or
// the date form); else that of a time frame received after the previous beacon of this
// connection; else its arrival time on the local clock. A beacon that took its arrival
// time is recorded after a 0x09 time frame of it, so the recording reads back, as a KISS
// log, with the same reception times.
// What the file readers carry from file to file (FrameBuffer, LastRxTime, FrameLength,
// FrameHexText) is not touched: a connection's frame state is its own.
class LiveKissSession {
 public:
  // recordPath empty: nothing is recorded. While bytes come, whether the recording is
  // still at its path is looked at once every removalCheck at most.
  LiveKissSession(ReadSink sink, std::string recordPath, ClockText clock = UtcNowText,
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
  int RecordingError() const { return recordingError_; }
  const std::string& RecordPath() const { return recordPath_; }

 private:
  void OnFrame(const KissFrame& frame);
  void OnCutOff(const KissFrame& frame);
  void LogFrame(const KissFrame& frame, std::string_view note);
  void HoldRaw(const std::uint8_t* bytes, std::size_t n);
  void SpillHeld();
  void WriteRecording(std::string_view bytes);
  void QueueRecording(std::string_view frame);
  void FlushRecording();
  void RecordingFailed(int error);
  void DropUnfinishedRecording();
  void SyncRecording();
  void NoteSyncFailure();
  void CheckRecordingStillThere();

  RecordStore* store_ = nullptr;  // during Feed only
  ReadSink sink_;
  std::string recordPath_;
  ClockText clock_;
  KissFrameHandler onFrame_;
  KissFramer framer_;
  bool connected_ = false;
  // The reception time of a time frame that came after the last beacon of this connection.
  bool timePending_ = false;
  FrameTime pendingTime_;
  // Raw (still stuffed) bytes of the frame in progress, for the recording. A longer frame
  // is streamed to the recording as it comes and taken back if it is cut off.
  std::string held_;
  bool spilled_ = false;
  bool unheldFrame_ = false;       // the frame in progress began before the recording opened
  int fd_ = -1;                    // the recording, opened for appending
  std::uint64_t frameStart_ = 0;   // its size at the end of the last whole frame
  std::uint64_t spilledBytes_ = 0; // written of the frame in progress
  std::string out_;                // what goes to the recording for one frame
  // Whole frames of this Feed, written in one call when it returns, and where each ends.
  std::string batch_;
  std::vector<std::size_t> batchEnds_;
  std::string line_;               // one frame log line
  std::int64_t beacons_ = 0;
  std::int64_t incomplete_ = 0;
  int recordingError_ = 0;
  // Syncs the recording off the caller's thread; started at the first sync.
  std::unique_ptr<RecordingSyncer> syncer_;
  std::chrono::steady_clock::duration removalCheck_;
  std::chrono::steady_clock::time_point nextRemovalCheck_;
};

}  // namespace bt
