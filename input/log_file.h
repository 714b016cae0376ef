// A log file read piece by piece on behalf of a reader: read failures are told rather
// than taken for the end, and neither a pipe that waits for its writer nor a device that
// never ends can hold up a read that is asked to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "input/read_sink.h"

namespace bt {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens path for reading without waiting for a pipe's writer. Fails with CannotOpen and
  // the errno (EISDIR for a folder).
  ReadResult Open(const std::string& path);

  // Reads the next piece into buffer; got is 0 at the end of the file. Fails with
  // ReadError and the errno, or with Cancelled when sink.cancel is set before data came.
  // Reports the progress to sink after every piece.
  ReadResult Read(std::span<char> buffer, std::size_t& got, const ReadSink& sink);

  // The file's size when it is a regular file, otherwise 0.
  std::uint64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t done_ = 0;
};

}  // namespace bt
