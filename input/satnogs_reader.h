// Reader of the ground-station network's frame downloads: the telemetry CSV
// ("YYYY-MM-DD HH:MM:SS|HEX" a line) and the database's JSON answer (a list of objects
// with "timestamp" and "frame", bare or as the "results" of a page). The same beacon heard
// by several stations is one record with the earliest reception time, and the records are
// in time order, so the files of one command are collected first and turned into records
// only when the last one has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/read_sink.h"

namespace bt {

// A reception time packed so that numeric order is time order: year (14 bits), month,
// day, hour, minute and second from the most significant bits down, 40 bits in all.
using SatnogsTime = std::uint64_t;

// Reads "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS", optionally followed by a
// fraction of a second (dropped) and "Z", "+00:00" or "-00:00". Every field must hold a
// real calendar value (month 1-12, day within its month, hour 0-23, minute and second
// 0-59); any year of four digits is taken. Returns the length of the time read, or 0.
std::size_t ParseSatnogsTime(std::string_view text, SatnogsTime& time);
// "YYYY-MM-DD HH:MM:SS" of a packed time.
std::string SatnogsTimeText(SatnogsTime time);
// Milliseconds since 1970 (UTC) of a packed time.
std::int64_t SatnogsMillis(SatnogsTime time);

// Where bytes come from: fills up to `size` bytes and returns how many, 0 at the end.
using SatnogsSource = std::function<std::size_t(char* buffer, std::size_t size)>;

class BeaconIndex;
namespace satnogs {
struct Input;
}

// The distinct beacons, the counts and the notes of one loading command's files. Memory
// grows with the distinct beacons only (see input/beacon_index.h); other frames are
// logged and forgotten, and a file is read in bounded pieces whatever its size.
class SatnogsCollection {
 public:
  // A CSV line longer than this is skipped as unreadable, and a JSON value (a string, say)
  // longer than this ends the reading of its file: no frame comes near it.
  static constexpr std::size_t kMaxLineBytes = 1u << 20;

  SatnogsCollection();
  ~SatnogsCollection();
  SatnogsCollection(const SatnogsCollection&) = delete;
  SatnogsCollection& operator=(const SatnogsCollection&) = delete;

  // Reads one download, its format recognised from its content: JSON when its first
  // character other than white space (after a UTF-8 byte-order mark) is '[' or '{',
  // CSV otherwise. Frames other than beacons go to the frame log at once. The file is read
  // through LogFile: it fails with CannotOpen, with ReadError part-way, or with Cancelled
  // through sink.cancel, and reports its progress to sink. The beacons read before a
  // failure stay in the collection.
  ReadResult ReadSatnogsFile(const std::string& path, const ReadSink& sink);
  // The same from any source, read in pieces of at most chunkBytes; `name` stands in the
  // notes. Fails only with Cancelled, looked at between pieces.
  ReadResult ReadSatnogsSource(const SatnogsSource& source, std::string_view name, const ReadSink& sink,
                               std::size_t chunkBytes = 1u << 18);

  // Appends the earliest beacons, in time order (equal times in the order the beacons
  // first turned up), as many as the store has room for; the others are counted in
  // the store's dropped beacons. The beacons are then forgotten; the counts and notes stay.
  void Finish(RecordStore& records);

  std::int64_t DistinctBeacons() const;
  std::int64_t DuplicatesMerged() const;
  std::int64_t SkippedLines() const { return skippedLines_; }      // CSV
  std::int64_t SkippedObjects() const { return skippedObjects_; }  // JSON
  // Files that gave no frame but held something that could not be read.
  const std::vector<std::string>& NothingReadable() const { return nothingReadable_; }
  // Per file, what went wrong beyond single skipped lines or objects: "nothing readable",
  // or where its JSON stopped being readable. Each is "NAME: TEXT". A file whose reading
  // failed has none: the failure is what is told about it.
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  ReadResult Read(satnogs::Input& in, std::string_view name, const ReadSink& sink);

  std::unique_ptr<BeaconIndex> index_;
  std::int64_t skippedLines_ = 0;
  std::int64_t skippedObjects_ = 0;
  std::vector<std::string> nothingReadable_;
  std::vector<std::string> notes_;
};

// "12 duplicate frames merged, 3 unreadable lines skipped, 1 unreadable object skipped,
// nothing readable in a.csv and 2 more files": the counts that are not 0 (and, when asked
// for, the first file with nothing readable), empty when there is nothing to tell.
std::string SatnogsSummary(const SatnogsCollection& collection, bool nameUnreadableFiles = true);

}  // namespace bt
