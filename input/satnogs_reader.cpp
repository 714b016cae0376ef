// The collection of a command's downloads: the input in pieces, format recognition, the
// frame log of frames that are no beacons, counts, notes and the records at the end. The
// formats are read in satnogs_csv.cpp and satnogs_json.cpp, the beacons kept in
// beacon_index.cpp.
#include "input/satnogs_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "core/decoder.h"
#include "input/beacon_index.h"
#include "input/frame_log_line.h"
#include "input/kiss_reader.h"
#include "input/log_file.h"
#include "input/satnogs_parts.h"

namespace bt {

namespace satnogs {

Input::Input(Pull from, std::size_t pieceBytes)
    : pull_(std::move(from)), piece_(std::max<std::size_t>(pieceBytes, 1)), memory_(kPutBackBytes + piece_) {
  buffer = static_cast<char*>(memory_.data());
}

bool Input::Refill() {
  if (atEnd_) return false;
  pieceStart_ += end - kPutBackBytes;
  begin = end = kPutBackBytes;
  std::size_t got = 0;
  failure = pull_(std::span<char>(buffer + kPutBackBytes, piece_), got);
  if (!failure || got == 0) {
    atEnd_ = true;
    return false;
  }
  end += got;
  return true;
}

void Input::PutBack(std::string_view bytes) {
  // Taken last, they stand right before begin unless the pieces are smaller than they are;
  // the room in front of the piece takes them either way.
  begin -= bytes.size();
  std::memmove(buffer + begin, bytes.data(), bytes.size());
}

bool Frames::Add(SatnogsTime time, const char* hex, std::size_t hexDigits) {
  if (hexDigits == 0 || hexDigits % 2 != 0) return false;
  const std::size_t bytes = hexDigits / 2;
  if (bytes == kBeaconPayloadSize) {
    std::uint64_t words[3];
    if (!DecodeBeaconHex(hex, words)) return false;
    index.Add(time, words);
    if (Observed()) Observe(time, words);
    return true;
  }
  if (!AllHex(hex, hexDigits)) return false;
  if (sink_.frameLog) {
    // As the frame would stand received over KISS, its type byte counted in the length:
    // the same frame reads the same in the log whichever way it came.
    WriteFrameLogLine(logLine_, bytes + 1, [hex](char* out, std::size_t n) { CopyUpperHex(out, hex, 2 * n); });
    sink_.frameLog(logLine_);
  }
  return true;
}

void Frames::Observe(SatnogsTime time, const std::uint64_t (&words)[3]) {
  Beacon beacon;
  std::uint8_t* const payload = beacon.payload.data();
  StoreLittle64(payload, words[0]);
  StoreLittle64(payload + 8, words[1]);
  StoreLittle64(payload + 15, words[2]);
  if (stationText_.view() != station) stationText_ = SharedText(station);
  beacon.reception.utcMillis = SatnogsMillis(time);
  beacon.reception.text = SharedText(SatnogsTimeText(time));
  beacon.reception.station = stationText_;
  beacon.reception.source = BeaconSource::Download;
  sink_.beacons->OnBeacon(beacon);
}

}  // namespace satnogs

namespace {

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Counted(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

SatnogsCollection::SatnogsCollection() : index_(std::make_unique<BeaconIndex>()) {}
SatnogsCollection::~SatnogsCollection() = default;

std::int64_t SatnogsCollection::DistinctBeacons() const { return index_->Distinct(); }
std::int64_t SatnogsCollection::DuplicatesMerged() const { return index_->Duplicates(); }

ReadResult SatnogsCollection::Read(satnogs::Input& in, std::string_view name, const ReadSink& sink) {
  using satnogs::IsWhiteSpace;
  // A byte-order mark may come in pieces; at most its three bytes are gathered.
  std::string head;
  while (head.size() < 3 && in.Fill()) {
    head += in.buffer[in.begin++];
  }
  if (head == "\xEF\xBB\xBF") head.clear();
  // White space before the first character matters to neither format.
  std::size_t first = 0;
  while (first < head.size() && IsWhiteSpace(head[first])) ++first;
  head.erase(0, first);
  if (head.empty()) {
    while (in.Fill() && IsWhiteSpace(in.buffer[in.begin])) ++in.begin;
  }
  in.PutBack(head);
  const bool json = in.Fill() && (in.buffer[in.begin] == '[' || in.buffer[in.begin] == '{');

  satnogs::Frames frames(*index_, sink);
  std::string note;  // at most one a file
  if (json) {
    satnogs::JsonCounts read = satnogs::ReadJson(in, frames);
    skippedObjects_ += read.skipped;
    if (read.frames == 0 && (read.skipped > 0 || !read.error.empty() || !read.sawList)) {
      note = "nothing readable";
      if (!read.error.empty()) {
        note += ": " + read.error;
      } else if (!read.sawList) {
        note += ": no list of frames";
      }
    } else if (!read.error.empty()) {
      note = read.error + "; what came before it was read";
    }
  } else {
    const satnogs::CsvCounts read = satnogs::ReadCsv(in, frames);
    skippedLines_ += read.skipped;
    if (read.frames == 0 && read.skipped > 0) note = "nothing readable";
  }
  index_->Flush();  // the counts are whole at the end of each file
  if (in.Failed()) return in.failure;
  const std::string label(name);
  if (note.starts_with("nothing readable")) nothingReadable_.push_back(label);
  if (!note.empty()) notes_.push_back(label + ": " + note);
  return {};
}

ReadResult SatnogsCollection::ReadSatnogsSource(const SatnogsSource& source, std::string_view name,
                                                const ReadSink& sink, std::size_t chunkBytes) {
  satnogs::Input in(
      [&source, &sink](std::span<char> buffer, std::size_t& got) -> ReadResult {
        got = 0;
        if (sink.Cancelled()) return {ReadStatus::Cancelled, 0};
        got = source(buffer.data(), buffer.size());
        return {};
      },
      chunkBytes);
  return Read(in, name, sink);
}

ReadResult SatnogsCollection::ReadSatnogsFile(const std::string& path, const ReadSink& sink) {
  LogFile file;
  if (const ReadResult opened = file.Open(path); !opened) return opened;
  const std::uint64_t size = file.Size();  // 0 for a pipe or a device
  // Room in the index for as many beacons as the file can hold lines of a beacon's length
  // (within reason), so that it is not built again and again as the file is read.
  if (size > 0) index_->Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size / 64, 4u << 20)) + index_->Count());
  // A large file in pieces that fill one large page with the room in front of them, so
  // that the buffer's memory faults in once.
  const std::size_t piece =
      size >= kLargePageBytes ? kLargePageBytes - satnogs::Input::kPutBackBytes : std::size_t{1} << 18;
  satnogs::Input in([&file, &sink](std::span<char> buffer, std::size_t& got) { return file.Read(buffer, got, sink); },
                    piece);
  return Read(in, path, sink);
}

void SatnogsCollection::Finish(RecordStore& records) {
  const auto room = static_cast<std::size_t>(kRecordCapacity - records.Count());
  SharedText rxTime;
  SatnogsTime lastTime = std::numeric_limits<SatnogsTime>::max();
  records.CountDropped(index_->Drain(room, [&](const std::uint8_t* payload, SatnogsTime time) {
    if (time != lastTime) {  // records of one second share its text
      rxTime = SharedText(SatnogsTimeText(time));
      lastTime = time;
    }
    records.Append(BeaconPayload(payload, kBeaconPayloadSize), rxTime);
  }));
}

std::string SatnogsSummary(const SatnogsCollection& collection, bool nameUnreadableFiles) {
  std::string text;
  const auto add = [&text](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (collection.DuplicatesMerged() > 0) {
    add(Counted(collection.DuplicatesMerged(), "duplicate frame merged", "duplicate frames merged"));
  }
  if (collection.SkippedLines() > 0) {
    add(Counted(collection.SkippedLines(), "unreadable line skipped", "unreadable lines skipped"));
  }
  if (collection.SkippedObjects() > 0) {
    add(Counted(collection.SkippedObjects(), "unreadable object skipped", "unreadable objects skipped"));
  }
  const std::vector<std::string>& nothing = collection.NothingReadable();
  if (nameUnreadableFiles && !nothing.empty()) {
    std::string part = "nothing readable in " + FileName(nothing.front());
    if (nothing.size() > 1) part += " and " + Counted(static_cast<std::int64_t>(nothing.size() - 1), "more file", "more files");
    add(part);
  }
  return text;
}

}  // namespace bt
