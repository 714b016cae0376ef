#include "input/satnogs_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/decoder.h"
#include "core/hex_digits.h"
#include "input/kiss_reader.h"

namespace bt {
namespace {


std::uint8_t HexValue(char c) { return kHexDigitValue[static_cast<unsigned char>(c)]; }

// Decodes count bytes from 2 * count digits; false when one is no hexadecimal digit.
bool DecodeHex(const char* hex, std::size_t count, std::uint8_t* out) {
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t high = HexValue(hex[2 * i]);
    const std::uint8_t low = HexValue(hex[2 * i + 1]);
    bad |= static_cast<std::uint8_t>(high | low);  // kNotHex has the high bits set, digits never
    out[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
  }
  return (bad & 0xF0) == 0;
}

bool AllHex(const char* hex, std::size_t n) {
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) bad |= HexValue(hex[i]);
  return (bad & 0xF0) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int Digits2(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Counted(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The source's bytes in a buffer of at most one piece at a time, with the position of
// its first byte in the whole input.
struct Buffered {
  const SatnogsSource& source;
  std::size_t chunk;
  std::vector<char> buffer;
  std::size_t begin = 0, end = 0;
  std::uint64_t offset = 0;  // of buffer[0]
  bool atEnd = false;

  Buffered(const SatnogsSource& from, std::size_t chunkBytes)
      : source(from), chunk(std::max<std::size_t>(chunkBytes, 1)), buffer(std::max<std::size_t>(chunk, 4)) {}

  // Makes at least one unread byte available; false at the end of the input.
  bool Fill() {
    if (begin < end) return true;
    while (!atEnd) {
      offset += end;
      begin = end = 0;
      const std::size_t n = source(buffer.data(), chunk);
      if (n == 0) atEnd = true;
      end = n;
      if (n > 0) return true;
    }
    return false;
  }

  std::uint64_t Position() const { return offset + begin; }
};

}  // namespace

std::size_t ParseSatnogsTime(std::string_view text, SatnogsTime& time) {
  if (text.size() < 19) return 0;
  const char* t = text.data();
  if (t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' || t[16] != ':') return 0;
  static constexpr std::size_t kDigitsAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (std::size_t i : kDigitsAt) {
    if (!IsDigit(t[i])) return 0;
  }
  const int year = Digits2(t) * 100 + Digits2(t + 2);
  const int month = Digits2(t + 5), day = Digits2(t + 8);
  const int hour = Digits2(t + 11), minute = Digits2(t + 14), second = Digits2(t + 17);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return 0;
  }
  std::size_t n = 19;
  if (n < text.size() && text[n] == '.') {  // a fraction needs a digit
    if (n + 1 >= text.size() || !IsDigit(text[n + 1])) return 0;
    for (++n; n < text.size() && IsDigit(text[n]); ++n) {
    }
  }
  if (n < text.size() && text[n] == 'Z') {
    ++n;
  } else if (n < text.size() && (text[n] == '+' || text[n] == '-')) {
    // Only UTC: the network gives every time in UTC, and another offset would need the
    // date moved.
    if (text.substr(n + 1, 5) != "00:00") return 0;
    n += 6;
  }
  time = static_cast<SatnogsTime>(year) << 26 | static_cast<SatnogsTime>(month) << 22 |
         static_cast<SatnogsTime>(day) << 17 | static_cast<SatnogsTime>(hour) << 12 |
         static_cast<SatnogsTime>(minute) << 6 | static_cast<SatnogsTime>(second);
  return n;
}

std::string SatnogsTimeText(SatnogsTime time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(time >> 26 & 0x3FFF),
                static_cast<unsigned>(time >> 22 & 0x0F), static_cast<unsigned>(time >> 17 & 0x1F),
                static_cast<unsigned>(time >> 12 & 0x1F), static_cast<unsigned>(time >> 6 & 0x3F),
                static_cast<unsigned>(time & 0x3F));
  return text;
}

// The distinct beacons: their payloads and earliest times in blocks that never move, and
// an open-addressing index over them. An entry's number is the order in which its beacon
// first turned up.
struct SatnogsCollection::Store {
  struct Entry {
    std::uint8_t payload[kBeaconPayloadSize];
    std::uint8_t time[5];  // big-endian
  };
  static_assert(sizeof(Entry) == 28);
  static constexpr unsigned kBlockBits = 16;
  static constexpr std::uint32_t kBlockSize = 1u << kBlockBits;
  // A slot holds the entry number + 1 in its low bits (0: free) and hash bits above it,
  // so that a probe seldom has to look at an entry that is not the one, and reads one
  // word for it. Past the entries it can name, a beacon not seen before is dropped.
  static constexpr unsigned kIndexBits = 26;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kMaxEntries = kIndexMask - 1;

  std::vector<std::unique_ptr<Entry[]>> blocks;
  std::uint32_t count = 0;
  std::vector<std::uint32_t> slots;

  Entry& At(std::uint32_t i) { return blocks[i >> kBlockBits][i & (kBlockSize - 1)]; }

  static SatnogsTime TimeOf(const Entry& e) {
    SatnogsTime t = 0;
    for (std::uint8_t b : e.time) t = t << 8 | b;
    return t;
  }
  static void SetTime(Entry& e, SatnogsTime t) {
    for (int i = 4; i >= 0; --i, t >>= 8) e.time[i] = static_cast<std::uint8_t>(t);
  }

  static std::uint64_t Hash(const std::uint8_t* p) {
    std::uint64_t a = 0, b = 0, c = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    std::memcpy(&c, p + 15, 8);
    std::uint64_t h = a * 0x9E3779B97F4A7C15u ^ std::rotl(b * 0xC2B2AE3D27D4EB4Fu, 31) ^
                      std::rotl(c * 0x165667B19E3779F9u, 17);
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93u;
    return h ^ h >> 29;
  }
  static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 58) << kIndexBits; }

  void Place(std::uint32_t entry, std::uint64_t hash) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = Tag(hash) | (entry + 1);
  }

  // An index for at least `entries` entries within the load limit of 3/4.
  void Reserve(std::size_t entries) {
    std::size_t size = slots.empty() ? 1024 : slots.size();
    while (entries * 4 > size * 3) size *= 2;
    if (size == slots.size()) return;
    slots = std::vector<std::uint32_t>();  // the old index goes first; the entries hold the hashes' source
    slots.assign(size, 0);
    for (std::uint32_t i = 0; i < count; ++i) Place(i, Hash(At(i).payload));
  }

  // Asks for the memory a probe for hash will read first: the index, then (once the index
  // is there) the entry its first slot names. Beacons are looked up several at a time, so
  // these misses overlap instead of following one another.
  void PrefetchSlot(std::uint64_t hash) const {
    if (!slots.empty()) __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
  }
  void PrefetchEntry(std::uint64_t hash) {
    if (slots.empty()) return;
    const std::uint32_t slot = slots[hash & (slots.size() - 1)];
    if (slot != 0 && (slot & ~kIndexMask) == Tag(hash)) {
      const Entry* e = &At((slot & kIndexMask) - 1);
      __builtin_prefetch(e);
      __builtin_prefetch(reinterpret_cast<const char*>(e) + sizeof(Entry) - 1);
    }
  }

  enum class Outcome { New, Known, Full };
  // A known beacon keeps the earlier of the two times.
  Outcome Add(const std::uint8_t* payload, SatnogsTime time, std::uint64_t hash) {
    Reserve(static_cast<std::size_t>(count) + 1);
    const std::uint32_t tag = Tag(hash);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots[i];
      if (slot == 0) break;
      if ((slot & ~kIndexMask) != tag) continue;
      Entry& e = At((slot & kIndexMask) - 1);
      if (std::memcmp(e.payload, payload, kBeaconPayloadSize) == 0) {
        if (time < TimeOf(e)) SetTime(e, time);
        return Outcome::Known;
      }
    }
    if (count == kMaxEntries) return Outcome::Full;
    if ((count >> kBlockBits) == blocks.size()) blocks.push_back(std::make_unique_for_overwrite<Entry[]>(kBlockSize));
    Entry& e = At(count);
    std::memcpy(e.payload, payload, kBeaconPayloadSize);
    SetTime(e, time);
    Place(count, hash);
    ++count;
    return Outcome::New;
  }
};

// The frames of one CSV download, line by line.
class SatnogsCollection::CsvReader {
 public:
  CsvReader(SatnogsCollection& owner, const ReadSink& sink) : owner_(owner), sink_(sink) {}

  void Read(Buffered& in) {
    std::string carry;  // a line cut off by the end of a piece
    bool overlong = false;
    while (in.Fill()) {
      const char* p = in.buffer.data() + in.begin;
      const char* const end = in.buffer.data() + in.end;
      while (p < end) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (newline == nullptr) {
          if (!overlong && carry.size() + static_cast<std::size_t>(end - p) > kMaxLineBytes) {
            overlong = true;
            carry = std::string();
          }
          if (!overlong) carry.append(p, end);
          break;
        }
        if (overlong) {
          Skip();
          overlong = false;
        } else if (!carry.empty()) {
          if (carry.size() + static_cast<std::size_t>(newline - p) > kMaxLineBytes) {
            Skip();
          } else {
            carry.append(p, newline);
            Line(carry.data(), carry.data() + carry.size());
          }
          carry.clear();
        } else if (static_cast<std::size_t>(newline - p) > kMaxLineBytes) {
          Skip();
        } else {
          Line(p, newline);
        }
        p = newline + 1;
      }
      in.begin = in.end;
    }
    if (overlong) {
      Skip();
    } else if (!carry.empty()) {
      Line(carry.data(), carry.data() + carry.size());
    }
  }

  std::int64_t frames = 0;
  std::int64_t skipped = 0;

 private:
  void Skip() {
    ++skipped;
    ++owner_.skippedLines_;
  }

  void Line(const char* begin, const char* end) {
    while (end > begin && (IsBlank(end[-1]) || end[-1] == '\r')) --end;
    while (begin < end && IsBlank(*begin)) ++begin;
    if (begin == end) return;  // a blank line is no entry
    SatnogsTime time = 0;
    const std::size_t timeLength = ParseSatnogsTime(std::string_view(begin, static_cast<std::size_t>(end - begin)), time);
    const char* p = begin + timeLength;
    if (timeLength != 0) {
      while (p < end && IsBlank(*p)) ++p;
    }
    if (timeLength == 0 || p == end || (*p != '|' && *p != ',')) return Skip();
    ++p;
    while (p < end && IsBlank(*p)) ++p;
    if (!owner_.AddFrame(time, p, static_cast<std::size_t>(end - p), sink_)) return Skip();
    ++frames;
  }

  SatnogsCollection& owner_;
  const ReadSink& sink_;
};

// The frames of one JSON answer, through the library's event interface, so that no more
// than one value is held at a time.
class SatnogsCollection::JsonReader {
 public:
  JsonReader(SatnogsCollection& owner, const ReadSink& sink) : owner_(owner), sink_(sink) {}

  // Characters of the input as the parser asks for them. It stops (the parser sees the
  // end, and reports an error) when one value runs past kMaxLineBytes, since the
  // library keeps a whole string in memory.
  class Input {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Input() = default;
    Input(Buffered* in, JsonReader* reader) : in_(in), reader_(reader) {}
    reference operator*() const { return in_->buffer[in_->begin]; }
    Input& operator++() {
      ++in_->begin;
      ++reader_->run_;
      return *this;
    }
    Input operator++(int) {
      Input before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Input& other) const { return AtEnd() == other.AtEnd(); }

   private:
    bool AtEnd() const {
      if (in_ == nullptr) return true;
      if (reader_->run_ > kMaxLineBytes) {
        reader_->tooLong_ = true;
        return true;
      }
      return !in_->Fill();
    }
    Buffered* in_ = nullptr;
    JsonReader* reader_ = nullptr;
  };

  void Read(Buffered& in) {
    start_ = in.Position();
    nlohmann::json::sax_parse(Input(&in, this), Input(), this);
  }

  std::int64_t frames = 0;
  std::int64_t skipped = 0;
  bool sawList = false;
  std::string error;  // why the rest of the file could not be read

  // ---- Events ----
  using json = nlohmann::json;
  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  bool number_integer(json::number_integer_t) { return Scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return Scalar(); }
  bool number_float(json::number_float_t, const std::string&) { return Scalar(); }
  bool binary(json::binary_t&) { return Scalar(); }
  bool string(std::string& value) {
    if (InEntry() && depth_ == entryDepth_ && member_ != Member::Other) {
      (member_ == Member::Timestamp ? timestamp_ : frame_).swap(value);
      (member_ == Member::Timestamp ? hasTimestamp_ : hasFrame_) = true;
      member_ = Member::Other;
      run_ = 0;
      return true;
    }
    return Scalar();
  }

  bool start_object(std::size_t) {
    Value();
    if (depth_ == 0) {
      topObject_ = true;
    } else if (depth_ == listDepth_) {
      entryDepth_ = depth_ + 1;
      hasTimestamp_ = hasFrame_ = badMember_ = false;
      member_ = Member::Other;
    }
    ++depth_;
    return true;
  }
  bool end_object() {
    run_ = 0;
    if (InEntry() && depth_ == entryDepth_) Entry();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    const bool list = (depth_ == 0) || (topObject_ && depth_ == 1 && resultsNext_);
    Value();
    if (depth_ == listDepth_) ++skipped;  // an item that is no object
    ++depth_;
    if (list) {
      listDepth_ = depth_;
      sawList = true;
    }
    return true;
  }
  bool end_array() {
    run_ = 0;
    if (depth_ == listDepth_) listDepth_ = -1;
    --depth_;
    return true;
  }
  bool key(std::string& name) {
    run_ = 0;
    if (depth_ == 1 && topObject_) resultsNext_ = name == "results";
    if (InEntry() && depth_ == entryDepth_) {
      member_ = name == "timestamp" ? Member::Timestamp : name == "frame" ? Member::Frame : Member::Other;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    const std::uint64_t at = start_ + position;
    error = tooLong_ ? "a value longer than " + std::to_string(kMaxLineBytes) + " bytes near byte " + std::to_string(at)
                     : "not valid JSON at byte " + std::to_string(at);
    if (InEntry() || depth_ == listDepth_) ++skipped;  // the object in hand, and whatever followed
    return false;
  }

 private:
  enum class Member { Other, Timestamp, Frame };

  bool InEntry() const { return entryDepth_ > 0; }

  // Any value: the member it belongs to has it now.
  void Value() {
    run_ = 0;
    resultsNext_ = false;
    if (InEntry() && depth_ == entryDepth_ && member_ != Member::Other) badMember_ = true;  // not a string
    if (InEntry() && depth_ == entryDepth_) member_ = Member::Other;
  }
  bool Scalar() {
    Value();
    if (depth_ == listDepth_) ++skipped;  // an item that is no object
    return true;
  }

  void Entry() {
    entryDepth_ = -1;
    SatnogsTime time = 0;
    const bool ok = hasTimestamp_ && hasFrame_ && !badMember_ &&
                    ParseSatnogsTime(timestamp_, time) == timestamp_.size() &&
                    owner_.AddFrame(time, frame_.data(), frame_.size(), sink_);
    if (ok) {
      ++frames;
    } else {
      ++skipped;
    }
  }

  SatnogsCollection& owner_;
  const ReadSink& sink_;
  std::uint64_t start_ = 0;
  std::size_t run_ = 0;  // characters since the parser's last event
  bool tooLong_ = false;
  int depth_ = 0;
  bool topObject_ = false;
  bool resultsNext_ = false;  // the next value is the top object's "results"
  int listDepth_ = -1;        // depth inside the list of entries
  int entryDepth_ = -1;       // depth inside the entry being read
  Member member_ = Member::Other;
  bool hasTimestamp_ = false, hasFrame_ = false, badMember_ = false;
  std::string timestamp_, frame_;
};

SatnogsCollection::SatnogsCollection() : store_(std::make_unique<Store>()) {}
SatnogsCollection::~SatnogsCollection() = default;

bool SatnogsCollection::AddFrame(SatnogsTime time, const char* hex, std::size_t hexDigits, const ReadSink& sink) {
  if (hexDigits == 0 || hexDigits % 2 != 0) return false;
  const std::size_t bytes = hexDigits / 2;
  if (bytes == kBeaconPayloadSize) {
    PendingBeacon& beacon = pending_[pendingCount_];
    if (!DecodeHex(hex, kBeaconPayloadSize, beacon.payload)) return false;
    beacon.time = time;
    beacon.hash = Store::Hash(beacon.payload);
    store_->PrefetchSlot(beacon.hash);
    if (++pendingCount_ == pending_.size()) AddPending();
    return true;
  }
  if (!AllHex(hex, hexDigits)) return false;
  if (sink.frameLog) {
    // As the frame would stand received over KISS, its type byte counted in the length:
    // the same frame reads the same in the log whichever way it came.
    char length[24];
    char* const lengthEnd = std::to_chars(length, length + sizeof length, bytes + 1).ptr;
    logLine_.assign(length, static_cast<std::size_t>(lengthEnd - length));
    logLine_ += " | ";
    const std::size_t shown = std::min(bytes, kMaxHexBytes) * 2;
    const std::size_t at = logLine_.size();
    logLine_.append(hex, shown);
    for (std::size_t i = at; i < logLine_.size(); ++i) {
      if (logLine_[i] >= 'a') logLine_[i] = static_cast<char>(logLine_[i] - 'a' + 'A');
    }
    if (bytes > kMaxHexBytes) logLine_ += "...";
    logLine_ += "\r\n";
    sink.frameLog(logLine_);
  }
  return true;
}

void SatnogsCollection::AddPending() {
  Store& store = *store_;
  for (std::size_t i = 0; i < pendingCount_; ++i) store.PrefetchEntry(pending_[i].hash);
  for (std::size_t i = 0; i < pendingCount_; ++i) {
    const PendingBeacon& beacon = pending_[i];
    switch (store.Add(beacon.payload, beacon.time, beacon.hash)) {
      case Store::Outcome::New:
        ++distinct_;
        break;
      case Store::Outcome::Known:
        ++duplicates_;
        break;
      case Store::Outcome::Full:
        ++distinct_;
        ++uncounted_;
        break;
    }
  }
  pendingCount_ = 0;
}

void SatnogsCollection::ReadSatnogsSource(const SatnogsSource& source, std::string_view name, const ReadSink& sink,
                                          std::size_t chunkBytes) {
  Buffered in(source, chunkBytes);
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
  // The gathered bytes go back in front of the rest.
  if (!head.empty()) {
    const std::size_t rest = in.end - in.begin;
    std::vector<char> joined(std::max(in.buffer.size(), head.size() + rest));
    std::memcpy(joined.data(), head.data(), head.size());
    if (rest > 0) std::memcpy(joined.data() + head.size(), in.buffer.data() + in.begin, rest);
    in.offset += in.begin - head.size();
    in.buffer = std::move(joined);
    in.begin = 0;
    in.end = head.size() + rest;
  }
  const bool json = in.Fill() && (in.buffer[in.begin] == '[' || in.buffer[in.begin] == '{');

  AddPending();  // the counts are whole at the end of each file
  const std::string label(name);
  std::string note;  // at most one a file
  if (json) {
    JsonReader reader(*this, sink);
    reader.Read(in);
    skippedObjects_ += reader.skipped;
    if (reader.frames == 0 && (reader.skipped > 0 || !reader.error.empty() || !reader.sawList)) {
      note = "nothing readable";
      if (!reader.error.empty()) {
        note += ": " + reader.error;
      } else if (!reader.sawList) {
        note += ": no list of frames";
      }
    } else if (!reader.error.empty()) {
      note = reader.error + "; what came before it was read";
    }
  } else {
    CsvReader reader(*this, sink);
    reader.Read(in);
    if (reader.frames == 0 && reader.skipped > 0) note = "nothing readable";
  }
  if (note.starts_with("nothing readable")) nothingReadable_.push_back(label);
  if (!note.empty()) notes_.push_back(label + ": " + note);
}

ReadResult SatnogsCollection::ReadSatnogsFile(const std::string& path, const ReadSink& sink) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {ReadStatus::CannotOpen, EISDIR};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {ReadStatus::CannotOpen, errno};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  // Room in the index for as many beacons as the file can hold lines of a beacon's length
  // (within reason), so that it is not built again and again as the file is read.
  const auto fileSize = std::filesystem::file_size(path, ec);
  if (!ec) store_->Reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(fileSize / 64, 4u << 20)) + store_->count);
  // A read error ends the file as its end would.
  ReadSatnogsSource([file](char* buffer, std::size_t size) { return std::fread(buffer, 1, size, file); }, path,
                    sink);
  return {};
}

void SatnogsCollection::Finish(SharedState& state) {
  AddPending();
  Store& store = *store_;
  const std::size_t room = state.RecordCount < kRecordCapacity ? static_cast<std::size_t>(kRecordCapacity - state.RecordCount) : 0;
  const std::size_t keep = std::min<std::size_t>(room, store.count);
  // The `keep` earliest, by time and then by first appearance, in a heap whose top is
  // the latest of them.
  struct Key {
    SatnogsTime time;
    std::uint32_t entry;
    bool operator<(const Key& other) const { return time != other.time ? time < other.time : entry < other.entry; }
  };
  std::vector<Key> heap;
  heap.reserve(keep);
  for (std::uint32_t i = 0; i < store.count && keep > 0; ++i) {
    const Key key{Store::TimeOf(store.At(i)), i};
    if (heap.size() < keep) {
      heap.push_back(key);
      std::push_heap(heap.begin(), heap.end());
    } else if (key < heap.front()) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = key;
      std::push_heap(heap.begin(), heap.end());
    }
  }
  std::sort_heap(heap.begin(), heap.end());
  SharedText rxTime;
  SatnogsTime lastTime = std::numeric_limits<SatnogsTime>::max();
  for (const Key& key : heap) {
    if (key.time != lastTime) {  // records of one second share its text
      rxTime = SharedText(SatnogsTimeText(key.time));
      lastTime = key.time;
    }
    AppendBeacon(state, BeaconPayload(store.At(key.entry).payload, kBeaconPayloadSize), rxTime);
  }
  state.DroppedBeacons += static_cast<std::int64_t>(store.count - keep) + uncounted_;
  uncounted_ = 0;
  store_ = std::make_unique<Store>();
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
