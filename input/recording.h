// The recording of a live session: every whole frame received, appended to a KISS log
// that reads back as the same records. Writes go to the system at once (a crash of the
// program loses none); a thread of its own syncs them to the disk, so a slow disk never
// holds reception up. A failed write cuts the file back to its last whole frame, and a
// file removed (or replaced) while open is given up rather than written into unseen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bt {

class RecordingSyncer;

// Recording::Error() when the recording's file was removed, or another file took its
// name, while it was open: frames written on would be lost. No errno has this value.
inline constexpr int kRecordingRemoved = -1;
// A Recording::Error() as the status line and stderr tell it after "cannot record to PATH: ".
std::string RecordingErrorText(int error);

class Recording {
 public:
  // path empty: nothing is recorded. Whether the file is still at its path is looked at
  // once every removalCheck at most.
  Recording(std::string path, std::chrono::steady_clock::duration removalCheck);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Opens the file for appending (never truncated). False with errno in Error() when it
  // cannot.
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // The errno of the first failure (or kRecordingRemoved), 0 while the recording is sound.
  int Error() const { return error_; }

  // Before new bytes: a sync that failed in the background fails the recording, and a
  // removed file is given up.
  void Check();
  // A whole frame (FENDs included), written with the others of this feed at Flush.
  void Queue(std::string_view frame);
  // Writes what Queue gathered in one call; on a failure the whole frames that went in stay.
  void Flush();
  // The start of a frame too long to hold, written at once; the frames before it go first.
  void WriteStart(std::string_view bytes);
  // The end of a frame whose start was written.
  void WriteEnd(std::string_view bytes);
  // Takes back the start of a frame that will not be finished (cut off by a connection's end).
  void DropUnfinished();
  // Syncs what was written, in the background.
  void Sync();
  // Syncs, waits for it, and closes.
  void Close();

 private:
  void Write(std::string_view bytes);
  void Failed(int error);

  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t frameStart_ = 0;    // the file's size at the end of the last whole frame
  std::uint64_t spilledBytes_ = 0;  // written of the frame in progress
  // Whole frames of this feed, written in one call at Flush, and where each ends.
  std::string batch_;
  std::vector<std::size_t> batchEnds_;
  std::unique_ptr<RecordingSyncer> syncer_;  // started at the first sync
  std::chrono::steady_clock::duration removalCheck_;
  std::chrono::steady_clock::time_point nextRemovalCheck_;
};

}  // namespace bt
