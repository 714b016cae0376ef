// The telemetry CSV of the frame downloads: "YYYY-MM-DD HH:MM:SS|HEX" a line.
#include <cstring>

#include "input/beacon_index.h"
#include "input/satnogs_parts.h"

namespace bt::satnogs {
namespace {

constexpr std::size_t kMaxLineBytes = SatnogsCollection::kMaxLineBytes;

class CsvReader {
 public:
  explicit CsvReader(Frames& frames) : frames_(frames) {}

  CsvCounts Read(Input& in) {
    std::string carry;  // a line cut off by the end of a piece
    bool overlong = false;
    while (in.Fill()) {
      const char* p = in.buffer + in.begin;
      const char* const end = in.buffer + in.end;
      while (p < end) {
        if (carry.empty() && !overlong) {
          if (const std::size_t n = BeaconLine(p, end); n != 0) {
            p += n;
            continue;
          }
        }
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
          ++counts_.skipped;
          overlong = false;
        } else if (!carry.empty()) {
          if (carry.size() + static_cast<std::size_t>(newline - p) > kMaxLineBytes) {
            ++counts_.skipped;
          } else {
            carry.append(p, newline);
            Line(carry.data(), carry.data() + carry.size());
          }
          carry.clear();
        } else if (static_cast<std::size_t>(newline - p) > kMaxLineBytes) {
          ++counts_.skipped;
        } else {
          Line(p, newline);
        }
        p = newline + 1;
      }
      in.begin = in.end;
    }
    // A line cut off by a failed read is no line.
    if (in.Failed()) return counts_;
    if (overlong) {
      ++counts_.skipped;
    } else if (!carry.empty()) {
      Line(carry.data(), carry.data() + carry.size());
    }
    return counts_;
  }

 private:
  // Nearly every line is a beacon in the usual form, "TIME|HEX" with nothing around the
  // fields and a time without fraction or zone; read at once, its end needs no search.
  // Returns the length of such a line with its line end, or 0 (nothing done) for any other
  // line, which Line then reads.
  std::size_t BeaconLine(const char* p, const char* end) {
    constexpr std::size_t kTime = 19;
    constexpr std::size_t kLength = kTime + 1 + 2 * kBeaconPayloadSize;
    const auto available = static_cast<std::size_t>(end - p);
    if (available <= kLength) return 0;
    std::size_t length = kLength + 1;
    if (p[kLength] == '\r') {
      if (available <= kLength + 1 || p[kLength + 1] != '\n') return 0;
      ++length;
    } else if (p[kLength] != '\n') {
      return 0;
    }
    SatnogsTime time = 0;
    std::uint64_t words[3];
    if ((p[kTime] != '|' && p[kTime] != ',') || !times_.Read(p, time) || !DecodeBeaconHex(p + kTime + 1, words)) {
      return 0;
    }
    frames_.index.Add(time, words);
    if (frames_.Observed()) frames_.Observe(time, words);
    ++counts_.frames;
    return length;
  }

  void Line(const char* begin, const char* end) {
    while (end > begin && (IsBlank(end[-1]) || end[-1] == '\r')) --end;
    while (begin < end && IsBlank(*begin)) ++begin;
    if (begin == end) return;  // a blank line is no entry
    SatnogsTime time = 0;
    // A time of the usual form, the separator right after it, shares the lines' date and
    // hour; any other form is read whole.
    const bool usual = end - begin > 19 && (begin[19] == '|' || begin[19] == ',') && times_.Read(begin, time);
    const std::size_t timeLength =
        usual ? 19 : ParseSatnogsTime(std::string_view(begin, static_cast<std::size_t>(end - begin)), time);
    const char* p = begin + timeLength;
    if (timeLength != 0) {
      while (p < end && IsBlank(*p)) ++p;
    }
    if (timeLength == 0 || p == end || (*p != '|' && *p != ',')) {
      ++counts_.skipped;
      return;
    }
    ++p;
    while (p < end && IsBlank(*p)) ++p;
    if (!frames_.Add(time, p, static_cast<std::size_t>(end - p))) {
      ++counts_.skipped;
      return;
    }
    ++counts_.frames;
  }

  Frames& frames_;
  LineTimes times_;
  CsvCounts counts_;
};

}  // namespace

CsvCounts ReadCsv(Input& in, Frames& frames) { return CsvReader(frames).Read(in); }

}  // namespace bt::satnogs
