// Where a log reader reports what the window shows about a read, so the readers never
// touch a widget, and where it hands its beacons. Any of them may be left empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/beacon.h"

namespace bt {

struct ReadSink {
  // One frame log line, including its closing CR LF.
  std::function<void(std::string_view line)> frameLog;
  // The new text of the load-info label.
  std::function<void(std::string_view text)> loadInfo;
  // Bytes of the file read so far and its size (0 when the size is unknown), after every
  // piece read. Called on the reading thread.
  std::function<void(std::uint64_t done, std::uint64_t size)> progress = {};
  // Set from any thread to stop the read: it is looked at between pieces, and while a
  // pipe waits for its writer, so a read that never ends can still be stopped.
  const std::atomic<bool>* cancel = nullptr;
  // Each beacon as its reader meets it, with its reception (input/fan_out.h hands it on
  // to every output asked for); none when nothing but the store wants beacons. A frame
  // download hands every reception, before the same beacon from other stations is merged;
  // a KISS or hex-dump log every beacon, whether or not the store has room for it.
  BeaconSink* beacons = nullptr;

  bool Cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// The one failure each reader passes to its caller; everything else is dealt with inside.
enum class ReadStatus {
  Ok,
  CannotOpen,        // the file cannot be opened (missing, no permission, a folder)
  CannotReadLength,  // hex-dump log: the file's length cannot be read (missing, a folder)
  ReadError,         // a read failed part-way (EIO); what was read before it stays
  Cancelled,         // stopped through ReadSink::cancel; what was read before it stays
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  int error = 0;  // errno of the failure, 0 when unknown or Ok
  explicit operator bool() const { return status == ReadStatus::Ok; }
};

// The frame log as the window keeps it: the newest lines, at most `cap` bytes, so a long
// session or a hostile file never makes it grow without bound. Older lines are dropped
// in large steps, which keeps appending linear.
struct FrameLogBuffer {
  static constexpr std::size_t kDefaultCap = 4u << 20;
  std::size_t cap = kDefaultCap;
  std::string text;
  // Bytes dropped from the front since the log began: text starts at this offset of
  // everything ever logged, so a view that copied the log can tell what it still shares.
  std::uint64_t dropped = 0;

  void Append(std::string_view line) {
    text += line;
    if (text.size() > cap) {
      // Keep the newest quarter, from the start of a line: dropping three quarters at
      // once moves few bytes per byte appended.
      const std::size_t keep = cap / 4;
      const std::size_t lineEnd = text.rfind('\n', text.size() - keep - 1);
      const std::size_t drop = lineEnd == std::string::npos ? text.size() - keep : lineEnd + 1;
      text.erase(0, drop);
      dropped += drop;
    }
  }
};

}  // namespace bt
