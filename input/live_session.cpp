#include "input/live_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/date_time.h"
#include "core/decoder.h"

namespace bt {
namespace {

// Raw bytes of one frame held in memory; a longer frame goes to the recording in pieces.
// Beacons and time frames are far shorter, so they are always written whole.
constexpr std::size_t kHeldRawBytes = 64 * 1024;

}  // namespace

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

std::string UtcNowText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

std::string TimeStampFrame(std::string_view text) {
  CivilTime time;
  if (text.size() != kDateTimeChars || !ReadDateTime(text, time) || time.year < 1970) return {};
  auto ms = static_cast<std::uint64_t>(SecondsSinceEpoch(time)) * 1000;
  std::array<std::uint8_t, 9> frame{0x09};
  for (std::size_t i = 8; i >= 1; --i, ms >>= 8) frame[i] = static_cast<std::uint8_t>(ms & 0xFF);
  return StuffKissFrame(frame);
}

LiveKissSession::LiveKissSession(ReadSink sink, std::string recordPath, ClockText clock,
                                 std::chrono::steady_clock::duration removalCheck)
    : sink_(std::move(sink)),
      recordPath_(std::move(recordPath)),
      clock_(std::move(clock)),
      onFrame_([this](const KissFrame& frame) { OnFrame(frame); }),
      removalCheck_(removalCheck) {}

LiveKissSession::~LiveKissSession() { Close(); }

bool LiveKissSession::OpenRecording() {
  if (recordPath_.empty() || fd_ >= 0) return true;
  syncer_.reset();  // the last sync of a recording given up
  const int fd = ::open(recordPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    recordingError_ = errno;
    if (fd >= 0) ::close(fd);
    return false;
  }
  fd_ = fd;
  recordingError_ = 0;
  nextRemovalCheck_ = std::chrono::steady_clock::now() + removalCheck_;
  frameStart_ = static_cast<std::uint64_t>(info.st_size);
  spilledBytes_ = 0;
  // Raw bytes are held only while recording: a frame already begun goes unrecorded.
  held_.clear();
  spilled_ = false;
  unheldFrame_ = framer_.started && (framer_.length != 0 || framer_.escapePending);
  return true;
}

void LiveKissSession::ConnectionStarted() {
  if (connected_) ConnectionEnded();
  framer_ = KissFramer{};
  timePending_ = false;
  held_.clear();
  spilled_ = false;
  unheldFrame_ = false;
  connected_ = true;
}

void LiveKissSession::Feed(RecordStore& store, std::span<const std::uint8_t> bytes) {
  // The store is the caller's; it is only borrowed for the beacons of these bytes.
  store_ = &store;
  const struct Unborrow {
    RecordStore*& store;
    ~Unborrow() { store = nullptr; }
  } unborrow{store_};
  // The frames of these bytes reach the recording together, before Feed returns.
  const struct Flush {
    LiveKissSession& session;
    ~Flush() { session.FlushRecording(); }
  } flush{*this};
  connected_ = true;
  if (fd_ >= 0) {
    NoteSyncFailure();
    if (fd_ >= 0) CheckRecordingStillThere();
  }
  if (fd_ < 0) {  // nothing to record: the framer takes the bytes as they come
    FeedKissFrames(framer_, bytes, onFrame_);
    return;
  }
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    if (!framer_.started) {  // bytes before the first FEND are no frame, nor recorded
      const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, kFend, static_cast<std::size_t>(end - p)));
      if (fend == nullptr) return;
      FeedKissFrames(framer_, std::span(fend, 1), onFrame_);
      p = fend + 1;
      continue;
    }
    // Up to the next FEND: the raw bytes of the frame in progress, then the framer hands
    // the frame (if any) to OnFrame while held_ holds exactly its raw bytes.
    const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, kFend, static_cast<std::size_t>(end - p)));
    const std::uint8_t* const rawEnd = fend != nullptr ? fend : end;
    HoldRaw(p, static_cast<std::size_t>(rawEnd - p));
    const std::uint8_t* const next = fend != nullptr ? fend + 1 : end;
    FeedKissFrames(framer_, std::span(p, static_cast<std::size_t>(next - p)), onFrame_);
    if (fend != nullptr) {
      held_.clear();
      spilled_ = false;
      unheldFrame_ = false;
    }
    p = next;
  }
}

void LiveKissSession::ConnectionEnded() {
  FlushRecording();
  FinishKissFrames(framer_, [this](const KissFrame& frame) { OnCutOff(frame); });
  framer_ = KissFramer{};
  DropUnfinishedRecording();
  held_.clear();
  spilled_ = false;
  unheldFrame_ = false;
  timePending_ = false;
  connected_ = false;
  NoteSyncFailure();
  SyncRecording();
}

void LiveKissSession::Close() {
  if (connected_) ConnectionEnded();
  if (fd_ >= 0 && !syncer_) syncer_ = std::make_unique<RecordingSyncer>(fd_);
  if (!syncer_) return;
  syncer_->Finish();  // the recording is whole on disk before it is closed
  NoteSyncFailure();
  syncer_.reset();
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void LiveKissSession::OnFrame(const KissFrame& frame) {
  FrameTime carried;
  const bool carries = FrameReceptionTime(frame, carried);
  LogFrame(frame, {});
  out_.clear();
  if (frame.length == 24) {
    // A beacon that finds the store full is only counted, and needs its time only for
    // the recording.
    const bool arrival = !carries && !timePending_;
    SharedText time;
    if (!store_->Full() || (arrival && fd_ >= 0)) {
      if (carries) {
        time = SharedText(carried.view());
      } else if (timePending_) {
        time = SharedText(pendingTime_.view());
      } else {
        time = SharedText(clock_());
        if (fd_ >= 0) out_ = TimeStampFrame(time);  // the recording tells the time this beacon took
      }
    }
    timePending_ = false;
    ++beacons_;
    store_->Append(BeaconPayload(frame.head.data() + 1, kBeaconPayloadSize), time);
  } else if (carries) {
    pendingTime_ = carried;
    timePending_ = true;
  }
  if (fd_ < 0) return;
  if (unheldFrame_) {  // begun before the recording opened
    unheldFrame_ = false;
    out_.clear();
    return;
  }
  if (!spilled_) out_ += static_cast<char>(kFend);
  out_ += held_;
  out_ += static_cast<char>(kFend);
  if (spilledBytes_ == 0) {
    QueueRecording(out_);
    return;
  }
  // The end of a long frame whose start is written already.
  WriteRecording(out_);
  if (fd_ >= 0) {
    frameStart_ += spilledBytes_ + out_.size();
    spilledBytes_ = 0;
  }
}

void LiveKissSession::QueueRecording(std::string_view frame) {
  batch_ += frame;
  batchEnds_.push_back(batch_.size());
}

// One write() for the whole frames of a read, not one a frame: a flood of tiny frames
// would otherwise spend its time in system calls. They reach the system before Feed
// returns, so a crash of this program still loses none.
void LiveKissSession::FlushRecording() {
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
      RecordingFailed(n < 0 ? errno : ENOSPC);
      break;
    }
    written += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd_ >= 0) frameStart_ += batch_.size();
  batch_.clear();
  batchEnds_.clear();
}

void LiveKissSession::OnCutOff(const KissFrame& frame) {
  ++incomplete_;
  LogFrame(frame, " (incomplete)");
}

void LiveKissSession::LogFrame(const KissFrame& frame, std::string_view note) {
  if (!sink_.frameLog) return;
  FrameLogLine(line_, frame, note);
  sink_.frameLog(line_);
}

void LiveKissSession::HoldRaw(const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const std::size_t take = std::min(n, kHeldRawBytes - held_.size());
    held_.append(reinterpret_cast<const char*>(bytes), take);
    bytes += take;
    n -= take;
    if (held_.size() == kHeldRawBytes) SpillHeld();
  }
}

void LiveKissSession::SpillHeld() {
  if (fd_ >= 0 && !unheldFrame_) {
    FlushRecording();  // the frames before this one go first
    out_.clear();
    if (!spilled_) out_ += static_cast<char>(kFend);
    out_ += held_;
    WriteRecording(out_);
    spilledBytes_ += out_.size();
  }
  spilled_ = true;
  held_.clear();
}

void LiveKissSession::WriteRecording(std::string_view bytes) {
  // write() hands every frame to the system at once: a crash of this program loses none.
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      RecordingFailed(n < 0 ? errno : ENOSPC);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LiveKissSession::RecordingFailed(int error) {
  recordingError_ = error;
  // What was written of the frame in progress goes, so the recording ends with a whole frame.
  if (::ftruncate(fd_, static_cast<off_t>(frameStart_)) != 0) {
    // A device or a full disk may refuse; what stays is at most one frame's piece.
  }
  SyncRecording();
  ::close(fd_);
  fd_ = -1;
}

void LiveKissSession::DropUnfinishedRecording() {
  if (fd_ < 0 || spilledBytes_ == 0) return;
  if (::ftruncate(fd_, static_cast<off_t>(frameStart_)) != 0) {
    RecordingFailed(errno);
    return;
  }
  spilledBytes_ = 0;
}

// A recording whose folder was removed (or that was moved away or replaced) takes every
// write without complaint, into a file no one will find. It is given up, and said so; it
// is never made again behind the user's back.
void LiveKissSession::CheckRecordingStillThere() {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextRemovalCheck_) return;
  nextRemovalCheck_ = now + removalCheck_;
  struct stat open {}, named {};
  if (::fstat(fd_, &open) != 0) return;  // nothing to tell by
  bool removed = open.st_nlink == 0;
  if (!removed) {
    if (::stat(recordPath_.c_str(), &named) == 0) {
      removed = named.st_dev != open.st_dev || named.st_ino != open.st_ino;
    } else {
      removed = errno == ENOENT || errno == ENOTDIR;
    }
  }
  if (!removed) return;
  recordingError_ = kRecordingRemoved;
  ::close(fd_);  // no sync: the file is gone
  fd_ = -1;
}

void LiveKissSession::SyncRecording() {
  if (fd_ < 0) return;
  if (!syncer_) syncer_ = std::make_unique<RecordingSyncer>(fd_);
  syncer_->Request();
}

// A sync that failed in the background fails the recording as a write would.
void LiveKissSession::NoteSyncFailure() {
  if (fd_ >= 0 && syncer_ && syncer_->Error() != 0) RecordingFailed(syncer_->Error());
}

}  // namespace bt
