#include "input/log_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace bt {
namespace {

// How long one wait for a pipe or a device lasts before the cancel flag is looked at again.
constexpr int kWaitMilliseconds = 20;

}  // namespace

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

ReadResult LogFile::Open(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits in open() until a writer comes, where no
  // cancel can reach it; the waiting is done in Read instead.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return {ReadStatus::CannotOpen, errno};
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return {ReadStatus::CannotOpen, errno};
  if (S_ISDIR(info.st_mode)) return {ReadStatus::CannotOpen, EISDIR};
  regular_ = S_ISREG(info.st_mode);
  size_ = regular_ && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return {};
}

ReadResult LogFile::Read(std::span<char> buffer, std::size_t& got, const ReadSink& sink) {
  got = 0;
  for (;;) {
    if (sink.Cancelled()) return {ReadStatus::Cancelled, 0};
    if (!regular_) {
      // A pipe or a device: wait for data (or the writer's end) in short steps. A FIFO that
      // never had a writer reports neither, so the read waits for one, as a plain open would.
      pollfd wait{fd_, POLLIN, 0};
      const int ready = ::poll(&wait, 1, kWaitMilliseconds);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return {ReadStatus::ReadError, errno};
      // A pipe whose writer left before it was opened here (as /dev/stdin after a quick
      // writer) gives its data but never the writer's end: once data has come, a read that
      // finds neither data nor a writer is the end.
      if (ready == 0 && done_ == 0) continue;
    }
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return {ReadStatus::ReadError, errno};
    }
    got = static_cast<std::size_t>(n);
    done_ += got;
    if (sink.progress && got > 0) sink.progress(done_, size_);
    return {};
  }
}

}  // namespace bt
