// First cut: frames as from a file, the recording takes the bytes as they come.
// To do: the live reception-time rule, frames cut off by a connection's end.
#include "input/live_session.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace bt {

std::string UtcNowText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

std::string TimeStampFrame(std::string_view) { return {}; }

LiveKissSession::LiveKissSession(SharedState& state, ReadSink sink, std::string recordPath, ClockText clock)
    : state_(state), sink_(std::move(sink)), recordPath_(std::move(recordPath)), clock_(std::move(clock)) {}

LiveKissSession::~LiveKissSession() { Close(); }

bool LiveKissSession::OpenRecording() {
  if (recordPath_.empty() || recording_ != nullptr) return true;
  recording_ = std::fopen(recordPath_.c_str(), "ab");
  if (recording_ == nullptr) recordingError_ = errno;
  return recording_ != nullptr;
}

void LiveKissSession::ConnectionStarted() {
  framer_ = KissFramer{};
  timePending_ = false;
}

void LiveKissSession::Feed(std::span<const std::uint8_t> bytes) {
  const std::int32_t before = state_.RecordCount;
  const std::int64_t droppedBefore = state_.DroppedBeacons;
  FeedKissBytes(framer_, bytes, state_, sink_);
  beacons_ += (state_.RecordCount - before) + (state_.DroppedBeacons - droppedBefore);
  Record(bytes);
}

void LiveKissSession::ConnectionEnded() {
  framer_ = KissFramer{};
  if (recording_ != nullptr) {
    std::fflush(recording_);
    fsync(fileno(recording_));
  }
}

void LiveKissSession::Close() {
  if (recording_ == nullptr) return;
  std::fflush(recording_);
  fsync(fileno(recording_));
  std::fclose(recording_);
  recording_ = nullptr;
}

void LiveKissSession::Record(std::span<const std::uint8_t> bytes) {
  if (recording_ == nullptr || recordingError_ != 0) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), recording_) != bytes.size() || std::fflush(recording_) != 0) {
    recordingError_ = errno != 0 ? errno : EIO;
  }
}

}  // namespace bt
