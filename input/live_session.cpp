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

std::string TimeStampFrame(std::string_view text) {
  CivilTime time;
  if (text.size() != kDateTimeChars || !ReadDateTime(text, time) || time.year < 1970) return {};
  auto ms = static_cast<std::uint64_t>(SecondsSinceEpoch(time)) * 1000;
  std::array<std::uint8_t, 9> frame{0x09};
  for (std::size_t i = 8; i >= 1; --i, ms >>= 8) frame[i] = static_cast<std::uint8_t>(ms & 0xFF);
  return StuffKissFrame(frame);
}

LiveKissSession::LiveKissSession(ReadSink sink, std::string recordPath, UtcClock clock,
                                 std::chrono::steady_clock::duration removalCheck)
    : sink_(std::move(sink)),
      clock_(std::move(clock)),
      onFrame_([this](const KissFrame& frame) { OnFrame(frame); }),
      recording_(std::move(recordPath), removalCheck) {}

LiveKissSession::~LiveKissSession() { Close(); }

bool LiveKissSession::OpenRecording() {
  if (recording_.IsOpen()) return true;
  if (!recording_.Open()) return false;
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
    ~Flush() { session.recording_.Flush(); }
  } flush{*this};
  connected_ = true;
  recording_.Check();
  if (!recording_.IsOpen()) {  // nothing to record: the framer takes the bytes as they come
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
  recording_.Flush();
  FinishKissFrames(framer_, [this](const KissFrame& frame) { OnCutOff(frame); });
  framer_ = KissFramer{};
  recording_.DropUnfinished();
  held_.clear();
  spilled_ = false;
  unheldFrame_ = false;
  timePending_ = false;
  connected_ = false;
  recording_.Check();
  recording_.Sync();
}

void LiveKissSession::Close() {
  if (connected_) ConnectionEnded();
  recording_.Close();
}

namespace {

// A carried time as a number: a stamp's milliseconds, else its text's time, if any.
std::optional<std::int64_t> CarriedMs(const FrameTime& time) {
  if (time.ms) return time.ms;
  const std::optional<std::int64_t> seconds = ReceptionSeconds(time.view());
  return seconds ? std::optional<std::int64_t>(*seconds * 1000) : std::nullopt;
}

}  // namespace

void LiveKissSession::OnFrame(const KissFrame& frame) {
  FrameTime carried;
  const bool carries = FrameReceptionTime(frame, carried);
  LogFrame(frame, {});
  out_.clear();
  if (frame.length == 24) {
    // A beacon that finds the store full is only counted, and needs its time only for
    // the recording and the outputs that take it as a value.
    const bool arrival = !carries && !timePending_;
    const bool handOn = sink_.beacons != nullptr;
    SharedText time;
    std::optional<std::int64_t> ms;
    if (!store_->Full() || (arrival && recording_.IsOpen()) || handOn) {
      if (carries) {
        time = SharedText(carried.view());
        ms = CarriedMs(carried);
      } else if (timePending_) {
        time = SharedText(pendingTime_.view());
        ms = pendingMs_;
      } else {
        ms = clock_();
        time = SharedText(DateTimeText(*ms));
        if (recording_.IsOpen()) out_ = TimeStampFrame(time);  // the recording tells the time this beacon took
      }
      if (!ms && handOn) ms = clock_();  // a server needs a time: the arrival stands in
    }
    timePending_ = false;
    ++beacons_;
    store_->Append(BeaconPayload(frame.head.data() + 1, kBeaconPayloadSize), time);
    if (handOn) {
      Beacon beacon;
      std::memcpy(beacon.payload.data(), frame.head.data() + 1, kBeaconPayloadSize);
      beacon.reception.utcMillis = ms;
      beacon.reception.text = time;
      beacon.reception.source = BeaconSource::Live;
      sink_.beacons->OnBeacon(beacon);
    }
  } else if (carries) {
    pendingTime_ = carried;
    pendingMs_ = sink_.beacons != nullptr ? CarriedMs(carried) : std::nullopt;
    timePending_ = true;
  }
  if (!recording_.IsOpen()) return;
  if (unheldFrame_) {  // begun before the recording opened
    unheldFrame_ = false;
    out_.clear();
    return;
  }
  if (!spilled_) out_ += static_cast<char>(kFend);
  out_ += held_;
  out_ += static_cast<char>(kFend);
  if (spilled_) {
    recording_.WriteEnd(out_);  // the end of a long frame whose start is written already
  } else {
    recording_.Queue(out_);
  }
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
  if (recording_.IsOpen() && !unheldFrame_) {
    out_.clear();
    if (!spilled_) out_ += static_cast<char>(kFend);
    out_ += held_;
    recording_.WriteStart(out_);
  }
  spilled_ = true;
  held_.clear();
}

}  // namespace bt
