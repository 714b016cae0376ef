#include "input/hexdump_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/decoder.h"
#include "core/hex_digits.h"
#include "core/byte_order.h"
#include "input/log_file.h"

namespace bt {
namespace {

constexpr std::string_view kLengthMark = "pdu_length";
constexpr std::string_view kRule = "*********************************";  // end of a frame


int HexValue(char c) {
  const std::uint8_t v = kHexDigitValue[static_cast<unsigned char>(c)];
  return v == kNotHex ? -1 : v;
}

// The whole number from 1-based position 14 on: blanks skipped, an optional sign, digits
// up to the first other character. Unchanged when it does not fit 16 bits.
void ApplyLengthLine(ReadCarry& carry, std::string_view line) {
  std::string_view rest = line.size() >= 14 ? line.substr(13) : std::string_view{};
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > 32768) return;  // too large for 16 bits whatever follows
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
    return;
  }
  carry.FrameLength = static_cast<std::int16_t>(value);
}

// ParseHexText of the offset token with every ":" removed. The usual token ends in its
// only ":" and needs no copy.
std::int32_t ParseOffsetToken(std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) return ParseHexText(token);
  if (token.find_first_not_of(':', colon) == std::string_view::npos) return ParseHexText(token.substr(0, colon));
  std::string filtered;
  filtered.reserve(token.size());
  for (char c : token) {
    if (c != ':') filtered += c;
  }
  return ParseHexText(filtered);
}

void ApplyHexLine(ReadCarry& carry, std::string_view line) {
  const char* const s = line.data();
  const std::size_t n = line.size();
  std::size_t end = line.find(' ');
  const std::int64_t offset = ParseOffsetToken(line.substr(0, end));
  for (int j = 0; j < 16 && end != std::string_view::npos; ++j) {
    const std::size_t begin = end + 1;
    std::int32_t value = 0;
    // The usual token, two digits before a blank or the line's end, is read in place.
    const std::uint8_t high = begin + 2 <= n ? kHexDigitValue[static_cast<unsigned char>(s[begin])] : kNotHex;
    const std::uint8_t low = begin + 2 <= n ? kHexDigitValue[static_cast<unsigned char>(s[begin + 1])] : kNotHex;
    if (high != kNotHex && low != kNotHex && (begin + 2 == n || s[begin + 2] == ' ')) {
      value = high * 16 + low;
      end = begin + 2 == n ? std::string_view::npos : begin + 2;
    } else {
      end = line.find(' ', begin);
      value = ParseHexText(line.substr(begin, end == std::string_view::npos ? end : end - begin));
    }
    const std::int64_t position = offset + j;
    if (value >= 0 && value <= 255 && position >= 0 && position < kFrameBufferSize) {
      carry.FrameBuffer[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(value);
    }
  }
}

// A hex line of the usual layout, four digits and ":" then up to sixteen blanks each
// followed by two digits, then an optional carriage return and the line feed or the end
// of the text, is applied here in one pass that also finds its end; such a line is no
// other kind of line. Returns its end, or nullptr and changes nothing when the line at p
// is of another layout.
const char* ApplyUsualHexLine(ReadCarry& carry, const char* p, const char* const end) {
  if (end - p < 5 || p[4] != ':') return nullptr;
  std::int32_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t digit = kHexDigitValue[static_cast<unsigned char>(p[i])];
    if (digit == kNotHex) return nullptr;
    offset = offset * 16 + digit;
  }
  std::array<std::uint8_t, 16> values{};
  std::size_t count = 0;
  const char* q = p + 5;
  for (; count < values.size() && end - q >= 3 && q[0] == ' '; ++count, q += 3) {
    const std::uint8_t high = kHexDigitValue[static_cast<unsigned char>(q[1])];
    const std::uint8_t low = kHexDigitValue[static_cast<unsigned char>(q[2])];
    if (high == kNotHex || low == kNotHex) return nullptr;
    values[count] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (q != end && *q == '\r') ++q;
  if (q != end && *q != '\n') return nullptr;
  for (std::size_t j = 0; j < count && offset + static_cast<std::int32_t>(j) < kFrameBufferSize; ++j) {
    carry.FrameBuffer[static_cast<std::size_t>(offset) + j] = values[j];
  }
  return q;
}

// The first byte at or after p that is a line feed or, when asterisks is set, an asterisk;
// end when there is none. Lines are short, so eight bytes are tested at a time in place
// of a library call per line.
const char* FindLineEnd(const char* p, const char* const end, bool asterisks) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  // A line feed (0x0A) and an asterisk (0x2A) differ only in bit 5: with that bit set in
  // every byte, one comparison finds both.
  const std::uint64_t fold = asterisks ? kOnes * 0x20 : 0;
  const std::uint64_t wanted = kOnes * (asterisks ? 0x2Au : 0x0Au);
  while (end - p >= 8) {
    const std::uint64_t x = (byte_order::LoadLittle64(p) | fold) ^ wanted;
    // Marks the zero bytes of x; the lowest mark is always a true one.
    const std::uint64_t marks = (x - kOnes) & ~x & kHighBits;
    if (marks != 0) return p + (std::countr_zero(marks) >> 3);
    p += 8;
  }
  while (p < end && *p != '\n' && !(asterisks && *p == '*')) ++p;
  return p;
}

// Line feeds in text, counted in byte-wide lanes that the compiler can vectorise.
std::size_t CountLineFeeds(std::string_view text) {
  std::size_t count = 0;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const std::size_t chunk = std::min<std::size_t>(left, 255);
    unsigned char inChunk = 0;
    for (std::size_t i = 0; i < chunk; ++i) inChunk = static_cast<unsigned char>(inChunk + (p[i] == '\n'));
    count += inChunk;
    p += chunk;
    left -= chunk;
  }
  return count;
}

// Whether a run of at least 33 asterisks, the end-of-frame rule, stands in [star, end),
// where star is the first asterisk of a line that ends at end.
bool HoldsRule(const char* star, const char* const end) {
  for (;;) {
    if (static_cast<std::size_t>(end - star) < kRule.size()) return false;
    if (star[kRule.size() - 1] == '*' && std::memcmp(star, kRule.data(), kRule.size()) == 0) return true;
    const char* p = star + 1;
    while (p < end && *p == '*') ++p;
    star = static_cast<const char*>(std::memchr(p, '*', static_cast<std::size_t>(end - p)));
    if (star == nullptr) return false;
  }
}

using BeaconObserver = BeaconSink*;

// A frame that ended as a beacon: its record, and the beacon as a value to the sink, if any.
void EndBeacon(RecordStore& store, ReadCarry& carry, BeaconSink* observer) {
  DecodeBeacon(store, carry);
  if (observer == nullptr) return;
  Beacon beacon;
  std::memcpy(beacon.payload.data(), carry.FrameBuffer.data(), kBeaconPayloadSize);
  beacon.reception.utcMillis = carry.RxMillis();
  beacon.reception.text = carry.LastRxTime;
  beacon.reception.source = BeaconSource::TextLog;
  observer->OnBeacon(beacon);
}

// Applies every line of text; the last one may lack its line feed. Time lines are kept
// in blocks of times.
void ScanLines(RecordStore& store, ReadCarry& carry, std::string_view text, SharedTextPool& times,
               BeaconObserver observer) {
  const char* const data = text.data();
  const char* const end = data + text.size();
  // The length mark is searched for through the whole text, not line by line: few lines
  // hold it, and it holds no line feed.
  std::size_t nextLengthMark = text.find(kLengthMark);
  const char* begin = data;
  for (;;) {
    if (end - begin >= 2 && begin[0] == '0' && begin[1] == '0') {
      if (const char* const hexEnd = ApplyUsualHexLine(carry, begin, end); hexEnd != nullptr) {
        if (hexEnd == end) break;
        begin = hexEnd + 1;
        continue;
      }
    }
    const char* lineEnd = FindLineEnd(begin, end, true);
    const char* const firstAsterisk = lineEnd != end && *lineEnd == '*' ? lineEnd : nullptr;
    if (firstAsterisk != nullptr) lineEnd = FindLineEnd(firstAsterisk + 1, end, false);
    const std::string_view line(begin, static_cast<std::size_t>(lineEnd - begin));
    const auto lineEndIndex = static_cast<std::size_t>(lineEnd - data);
    if (nextLengthMark < lineEndIndex) {
      ApplyLengthLine(carry, line);
      nextLengthMark = text.find(kLengthMark, lineEndIndex);
    }
    if (line.size() >= 8 && line[0] == '2' && line[1] == '0' && line[4] == '-' && line[7] == '-') {
      carry.LastRxTime = times.Make(line);
      carry.LastRxMillisKnown = false;
    }
    if (line.size() >= 2 && line[0] == '0' && line[1] == '0') ApplyHexLine(carry, line);
    if (firstAsterisk != nullptr && HoldsRule(firstAsterisk, lineEnd) && carry.FrameBuffer[0] == 0) {
      EndBeacon(store, carry, observer);
    }
    if (lineEnd == end) break;
    begin = lineEnd + 1;
  }
}

std::string LoadInfoText(std::uint64_t size, std::uint64_t lineFeeds) {
  // A text with n line feeds has n + 1 lines, numbered from 0.
  return std::to_string(size) + " | " + (size == 0 ? std::string("-1") : std::to_string(lineFeeds));
}

// ParseHexText for a token that arrives one character at a time.
struct HexNumber {
  std::uint8_t taken = 0;  // characters seen, counted up to 2
  char first = 0;
  bool stopped = false;
  bool tooLarge = false;
  std::int64_t value = 0;

  void Digit(char c) {
    if (stopped) return;
    const int digit = HexValue(c);
    if (digit < 0) {
      stopped = true;
      return;
    }
    value = value * 16 + digit;
    if (value > std::numeric_limits<std::int32_t>::max()) tooLarge = stopped = true;
  }
  void Add(char c) {
    if (taken == 0) {
      first = c;
      taken = 1;
    } else if (taken == 1) {
      taken = 2;
      if ((first == '0' && (c == 'x' || c == 'X')) || (first == '&' && (c == 'h' || c == 'H'))) return;
      Digit(first);
      Digit(c);
    } else {
      Digit(c);
    }
  }
  std::int32_t Value() {
    if (taken == 1) {
      taken = 2;
      Digit(first);
    }
    return tooLarge ? 0 : static_cast<std::int32_t>(value);
  }
};

}  // namespace

std::int32_t ParseHexText(std::string_view text) {
  if (text.size() >= 2 && ((text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ||
                           (text[0] == '&' && (text[1] == 'h' || text[1] == 'H')))) {
    text.remove_prefix(2);
  }
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) break;
    value = value * 16 + digit;
    if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  }
  return static_cast<std::int32_t>(value);
}

void ScanHexDumpText(RecordStore& store, ReadCarry& carry, std::string_view text, const ReadSink& sink) {
  const auto lineFeeds = static_cast<long long>(CountLineFeeds(text));
  if (sink.loadInfo) sink.loadInfo(LoadInfoText(text.size(), static_cast<std::uint64_t>(lineFeeds)));
  store.Clear();
  SharedTextPool times;
  ScanLines(store, carry, text, times, sink.beacons);
}

// The effects of one line too long to keep, worked out as its bytes arrive: the same as
// ScanLines gives the whole line, which is never a hex line of the usual layout.
struct HexDumpScanner::LongLine {
  enum class LengthPhase : std::uint8_t { Blanks, Sign, Digits, Done };

  std::uint64_t size = 0;
  char head[8] = {};
  bool timeLine = false;
  SharedTextBuilder text;  // the whole line, for a time line only
  // Hex line: the token being read, -1 for the offset, then values 0..15.
  bool hexLine = false;
  int token = -1;
  std::int64_t offset = 0;
  HexNumber number;
  // The length mark and the number after position 13.
  bool hasMark = false;
  std::string markTail;  // the last bytes, for a mark split between pieces
  LengthPhase lengthPhase = LengthPhase::Blanks;
  bool negative = false;
  bool lengthTooLarge = false;
  std::int64_t length = 0;
  // Asterisks in a row, and whether a rule's 33 were seen.
  std::uint64_t stars = 0;
  bool hasRule = false;

  void EndToken(ReadCarry& carry) {
    const std::int32_t value = number.Value();
    number = HexNumber{};
    if (token < 0) {
      offset = value;
    } else {
      const std::int64_t position = offset + token;
      if (value >= 0 && value <= 255 && position >= 0 && position < kFrameBufferSize) {
        carry.FrameBuffer[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(value);
      }
    }
    ++token;
  }

  void Byte(ReadCarry& carry, char c) {
    const std::uint64_t at = size++;
    if (at < sizeof head) {
      head[at] = c;
      if (at == 1) {
        hexLine = head[0] == '0' && head[1] == '0';
        if (hexLine) number.Add('0');  // the first character, held back until now
      }
      if (at + 1 == sizeof head) {
        timeLine = head[0] == '2' && head[1] == '0' && head[4] == '-' && head[7] == '-';
        if (timeLine) text.Append(std::string_view(head, sizeof head));
      }
    }
    if (hexLine && token < 16) {
      if (c == ' ') {
        EndToken(carry);
      } else if (token >= 0 || c != ':') {
        number.Add(c);
      }
    }
    if (at >= 13) {
      switch (lengthPhase) {
        case LengthPhase::Blanks:
          if (c == ' ') break;
          lengthPhase = LengthPhase::Sign;
          [[fallthrough]];
        case LengthPhase::Sign:
          lengthPhase = LengthPhase::Digits;
          if (c == '-' || c == '+') {
            negative = c == '-';
            break;
          }
          [[fallthrough]];
        case LengthPhase::Digits:
          if (c < '0' || c > '9') {
            lengthPhase = LengthPhase::Done;
          } else {
            length = length * 10 + (c - '0');
            if (length > 32768) {
              lengthTooLarge = true;
              lengthPhase = LengthPhase::Done;
            }
          }
          break;
        case LengthPhase::Done:
          break;
      }
    }
    if (c == '*') {
      if (++stars >= kRule.size()) hasRule = true;
    } else {
      stars = 0;
    }
  }

  // Whether only a rule of asterisks can still change what the line does: its head,
  // hex values and length number are read.
  bool Settled() const { return size > 13 && lengthPhase == LengthPhase::Done && !(hexLine && token < 16); }

  // Byte's work on a settled line, a run of bytes at a time.
  void CountStars(std::string_view bytes) {
    size += bytes.size();
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end && !hasRule) {
      if (*p != '*') {
        stars = 0;
        p = static_cast<const char*>(std::memchr(p, '*', static_cast<std::size_t>(end - p)));
        if (p == nullptr) break;
      }
      for (; p < end && *p == '*'; ++p) {
        if (++stars >= kRule.size()) hasRule = true;
      }
    }
  }

  void Feed(ReadCarry& carry, std::string_view bytes) {
    if (!hasMark) {
      const std::string joined = markTail + std::string(bytes.substr(0, kLengthMark.size() - 1));
      hasMark = joined.find(kLengthMark) != std::string::npos || bytes.find(kLengthMark) != std::string_view::npos;
      markTail = (markTail + std::string(bytes.substr(bytes.size() - std::min(bytes.size(), kLengthMark.size()))));
      markTail.erase(0, markTail.size() - std::min(markTail.size(), kLengthMark.size() - 1));
    }
    const std::uint64_t before = size;
    std::size_t i = 0;
    for (; i < bytes.size() && !Settled(); ++i) Byte(carry, bytes[i]);
    CountStars(bytes.substr(i));
    // Past its head, a time line's bytes go to its text as they lie in the piece.
    if (timeLine) text.Append(bytes.substr(before >= sizeof head ? 0 : std::min<std::size_t>(bytes.size(), sizeof head - before)));
  }

  void Finish(RecordStore& store, ReadCarry& carry, BeaconObserver observer) {
    if (hasMark && !lengthTooLarge) {
      const std::int64_t value = negative ? -length : length;
      if (value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max()) {
        carry.FrameLength = static_cast<std::int16_t>(value);
      }
    }
    if (timeLine) {
      carry.LastRxTime = text.Take();
      carry.LastRxMillisKnown = false;
    }
    if (hexLine && token < 16) EndToken(carry);
    if (hasRule && carry.FrameBuffer[0] == 0) EndBeacon(store, carry, observer);
  }
};

HexDumpScanner::HexDumpScanner(RecordStore& store, ReadCarry& carry, std::size_t lineCap, BeaconSink* beacons)
    : store_(store), carry_(carry), lineCap_(lineCap), observer_(beacons) {
  store_.Clear();
}

HexDumpScanner::~HexDumpScanner() = default;

void HexDumpScanner::Feed(std::string_view piece) {
  size_ += piece.size();
  lineFeeds_ += CountLineFeeds(piece);
  while (!piece.empty()) {
    if (longLine_) {
      const std::size_t lineFeed = piece.find('\n');
      longLine_->Feed(carry_, piece.substr(0, lineFeed));
      if (lineFeed == std::string_view::npos) return;
      longLine_->Finish(store_, carry_, observer_);
      longLine_.reset();
      piece.remove_prefix(lineFeed + 1);
      continue;
    }
    if (!openLine_.empty()) {
      const std::size_t lineFeed = piece.find('\n');
      const std::size_t take = lineFeed == std::string_view::npos ? piece.size() : lineFeed + 1;
      if (openLine_.size() + take > lineCap_) {
        longLine_ = std::make_unique<LongLine>();
        longLine_->Feed(carry_, openLine_);
        openLine_.clear();
        openLine_.shrink_to_fit();
        continue;
      }
      openLine_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (lineFeed == std::string_view::npos) return;
      ScanLines(store_, carry_, openLine_, times_, observer_);
      openLine_.clear();
      continue;
    }
    // The lines that end in this piece are scanned where they lie.
    const std::size_t lastLineFeed = piece.rfind('\n');
    if (lastLineFeed != std::string_view::npos) {
      ScanLines(store_, carry_, piece.substr(0, lastLineFeed + 1), times_, observer_);
      piece.remove_prefix(lastLineFeed + 1);
    }
    if (piece.size() > lineCap_) {
      longLine_ = std::make_unique<LongLine>();
      longLine_->Feed(carry_, piece);
    } else {
      openLine_.assign(piece);
    }
    return;
  }
}

void HexDumpScanner::Finish(const ReadSink& sink) {
  if (longLine_) {
    longLine_->Finish(store_, carry_, observer_);
    longLine_.reset();
  } else if (!openLine_.empty()) {
    ScanLines(store_, carry_, openLine_, times_, observer_);
  }
  openLine_.clear();
  if (sink.loadInfo) sink.loadInfo(LoadInfoText(size_, lineFeeds_));
}

std::size_t HexDumpScanner::HeldBytes() const {
  return openLine_.capacity() + (longLine_ ? sizeof(LongLine) + longLine_->text.capacity() + longLine_->markTail.capacity() : 0);
}

ReadResult ReadHexDumpLog(RecordStore& store, ReadCarry& carry, const std::string& path, const ReadSink& sink) {
  // A missing file or a folder has no length to read. A pipe or a device has none either,
  // but is read all the same, as the KISS reader reads it.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) return {ReadStatus::CannotReadLength, ec.value()};
  if (std::filesystem::is_directory(status)) return {ReadStatus::CannotReadLength, EISDIR};
  LogFile file;
  if (const ReadResult opened = file.Open(path); !opened) return opened;

  // Pieces of a fixed size, whatever the file's: the memory a read takes does not grow
  // with the file, and a cancel is seen after at most one piece.
  std::vector<char> piece(std::size_t{1} << 20);
  // Made, and the records started again, once the first piece is in: a file that fails
  // at once leaves the records as they were.
  std::optional<HexDumpScanner> scanner;
  for (;;) {
    std::size_t n = 0;
    // A failed or stopped read ends the file there; the records before it stay.
    if (const ReadResult read = file.Read(piece, n, sink); !read) return read;
    if (!scanner) {
      scanner.emplace(store, carry, HexDumpScanner::kDefaultLineCap, sink.beacons);
    }
    if (n == 0) break;
    scanner->Feed(std::string_view(piece.data(), n));
  }
  scanner->Finish(sink);
  return {};
}

}  // namespace bt
