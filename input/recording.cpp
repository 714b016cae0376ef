#include "input/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace bt {

// Syncs the recording on a thread of its own: a sync can take a second after a long frame,
// and the caller is the window. It keeps a descriptor of its own, so the session may
// close its descriptor while a sync runs. Writes are not its business: the session makes
// them at once, in order, so each sync covers all of them made before it.
class RecordingSyncer {
 public:
  explicit RecordingSyncer(int fd) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), thread_([this] { Run(); }) {}
  ~RecordingSyncer() { Finish(); }
  RecordingSyncer(const RecordingSyncer&) = delete;
  RecordingSyncer& operator=(const RecordingSyncer&) = delete;

  void Request() {
    {
      const std::lock_guard lock(mutex_);
      requested_ = true;
    }
    wake_.notify_one();
  }
  // Syncs once more and waits for it to end.
  void Finish() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      requested_ = stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The errno of the first sync that failed, 0 while none did.
  int Error() const { return error_.load(std::memory_order_acquire); }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return requested_ || stopping_; });
      if (!requested_) return;
      requested_ = false;
      lock.unlock();
      // EINVAL: a device or pipe, which has nothing to sync.
      const int error = fd_ < 0 ? EBADF : ::fsync(fd_) != 0 && errno != EINVAL ? errno : 0;
      if (error != 0 && Error() == 0) error_.store(error, std::memory_order_release);
      lock.lock();
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false, stopping_ = false;
  std::atomic<int> error_{0};
  std::thread thread_;  // last: it starts once the rest is ready
};

std::string RecordingErrorText(int error) {
  return error == kRecordingRemoved ? "file was removed" : std::strerror(error);
}

Recording::Recording(std::string path, std::chrono::steady_clock::duration removalCheck)
    : path_(std::move(path)), removalCheck_(removalCheck) {}

Recording::~Recording() { Close(); }

bool Recording::Open() {
  if (path_.empty() || fd_ >= 0) return true;
  syncer_.reset();  // the last sync of a recording given up
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    error_ = errno;
    if (fd >= 0) ::close(fd);
    return false;
  }
  fd_ = fd;
  error_ = 0;
  nextRemovalCheck_ = std::chrono::steady_clock::now() + removalCheck_;
  frameStart_ = static_cast<std::uint64_t>(info.st_size);
  spilledBytes_ = 0;
  return true;
}

void Recording::Check() {
  // A sync that failed in the background fails the recording as a write would.
  if (fd_ >= 0 && syncer_ && syncer_->Error() != 0) Failed(syncer_->Error());
  if (fd_ < 0) return;
  // A recording whose folder was removed (or that was moved away or replaced) takes every
  // write without complaint, into a file no one will find. It is given up, and said so; it
  // is never made again behind the user's back.
  const auto now = std::chrono::steady_clock::now();
  if (now < nextRemovalCheck_) return;
  nextRemovalCheck_ = now + removalCheck_;
  struct stat open {}, named {};
  if (::fstat(fd_, &open) != 0) return;  // nothing to tell by
  bool removed = open.st_nlink == 0;
  if (!removed) {
    if (::stat(path_.c_str(), &named) == 0) {
      removed = named.st_dev != open.st_dev || named.st_ino != open.st_ino;
    } else {
      removed = errno == ENOENT || errno == ENOTDIR;
    }
  }
  if (!removed) return;
  error_ = kRecordingRemoved;
  ::close(fd_);  // no sync: the file is gone
  fd_ = -1;
}

void Recording::Queue(std::string_view frame) {
  batch_ += frame;
  batchEnds_.push_back(batch_.size());
}

// One write() for the whole frames of a read, not one a frame: a flood of tiny frames
// would otherwise spend its time in system calls. They reach the system before the feed
// returns, so a crash of this program still loses none.
void Recording::Flush() {
  if (batch_.empty()) return;
  std::string_view bytes = batch_;
  std::size_t written = 0;
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The recording keeps the whole frames that went in.
      const auto whole = std::upper_bound(batchEnds_.begin(), batchEnds_.end(), written);
      frameStart_ += whole == batchEnds_.begin() ? 0 : *(whole - 1);
      Failed(n < 0 ? errno : ENOSPC);
      break;
    }
    written += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd_ >= 0) frameStart_ += batch_.size();
  batch_.clear();
  batchEnds_.clear();
}

void Recording::WriteStart(std::string_view bytes) {
  Flush();  // the frames before this one go first
  Write(bytes);
  spilledBytes_ += bytes.size();
}

void Recording::WriteEnd(std::string_view bytes) {
  Write(bytes);
  if (fd_ >= 0) {
    frameStart_ += spilledBytes_ + bytes.size();
    spilledBytes_ = 0;
  }
}

void Recording::Write(std::string_view bytes) {
  // write() hands every frame to the system at once: a crash of this program loses none.
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Failed(n < 0 ? errno : ENOSPC);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Recording::Failed(int error) {
  error_ = error;
  // What was written of the frame in progress goes, so the recording ends with a whole frame.
  if (::ftruncate(fd_, static_cast<off_t>(frameStart_)) != 0) {
    // A device or a full disk may refuse; what stays is at most one frame's piece.
  }
  Sync();
  ::close(fd_);
  fd_ = -1;
}

void Recording::DropUnfinished() {
  if (fd_ < 0 || spilledBytes_ == 0) return;
  if (::ftruncate(fd_, static_cast<off_t>(frameStart_)) != 0) {
    Failed(errno);
    return;
  }
  spilledBytes_ = 0;
}

void Recording::Sync() {
  if (fd_ < 0) return;
  if (!syncer_) syncer_ = std::make_unique<RecordingSyncer>(fd_);
  syncer_->Request();
}

void Recording::Close() {
  if (fd_ >= 0 && !syncer_) syncer_ = std::make_unique<RecordingSyncer>(fd_);
  if (!syncer_) return;
  syncer_->Finish();  // the recording is whole on disk before it is closed
  if (fd_ >= 0 && syncer_->Error() != 0) Failed(syncer_->Error());
  syncer_.reset();
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace bt
