// Where a log reader reports what the window shows about a read, so the readers never
// touch a widget. Either callback may be left empty.
#pragma once

#include <functional>
#include <string_view>

namespace bt {

struct ReadSink {
  // One frame log line, including its closing CR LF.
  std::function<void(std::string_view line)> frameLog;
  // The new text of the load-info label.
  std::function<void(std::string_view text)> loadInfo;
};

// The one failure each reader passes to its caller; everything else is dealt with inside.
enum class ReadStatus {
  Ok,
  CannotOpen,        // KISS log: the file cannot be opened (missing, no permission, a folder)
  CannotReadLength,  // hex-dump log: the file's length cannot be read (missing, a folder)
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  int error = 0;  // errno of the failure, 0 when unknown or Ok
  explicit operator bool() const { return status == ReadStatus::Ok; }
};

}  // namespace bt
