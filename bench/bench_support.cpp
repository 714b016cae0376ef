/*
 * Generates the synthetic inputs the benchmarks read (beacon payloads, reception times, KISS logs,
 * hex-dump text logs and CSV downloads) and provides helpers to write and scan files, time work
 * and print result rows. BeaconPayload and ReceptionTime are pure functions of the beacon index,
 * so the generators that call them agree on which payload belongs to which time. KissLog and
 * WriteDownload seed their random sources with fixed values, so every run produces the same bytes.
 * Timings are collected per figure name in one process-wide map, and the median of each later
 * becomes a row.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include <time.h>
#include <unistd.h>

#include "input/kiss_reader.h"

namespace bt::bench {
namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long days, long& y, int& m, int& d) {
  // Integer-only arithmetic; the era division rounds toward negative infinity, so negative day
  // counts also map to a correct date.
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

constexpr long kFirstDay = 20526;         // 2026-03-14
constexpr long kFirstSecond = 8 * 3600;   // 08:00:00
constexpr std::uint32_t kFirstObcTime = 31'536'000;

std::string HexLine(int offset, const std::uint8_t* bytes, int count) {
  // Lowercase pairs separated by spaces after a four-digit offset and a colon, e.g. offset 0x10
  // with byte 0xC0 gives "0010: c0".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string line;
  char head[8];
  std::snprintf(head, sizeof head, "%04x:", offset);
  line += head;
  for (int i = 0; i < count; ++i) {
    line += ' ';
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0x0F];
  }
  return line;
}

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t n) {
  // Uppercase digits with no separators, so 23 payload bytes become 46 characters.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bt-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, which is why the path is taken from pattern
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload is used so a failed removal cannot throw out of the destructor.
  std::filesystem::remove_all(path, ec);
}

std::vector<std::uint8_t> BeaconPayload(int index) {
  const auto i = static_cast<std::uint32_t>(index);
  std::vector<std::uint8_t> p(kBeaconPayloadSize);
  p[0] = 0x00;
  p[1] = 0x16;
  // Bytes 2-3 hold the low 16 bits of the index, big-endian; bytes 4-7 hold the counter,
  // big-endian, advancing 10 per index.
  p[2] = static_cast<std::uint8_t>(i >> 8);
  p[3] = static_cast<std::uint8_t>(i);
  const std::uint32_t obc = kFirstObcTime + i * 10;
  for (int k = 0; k < 4; ++k) p[static_cast<std::size_t>(4 + k)] = static_cast<std::uint8_t>(obc >> (24 - 8 * k));
  // Passes of about 80 minutes alternate between the two satellites.
  const char* callsign = (i / 500) % 2 == 0 ? "VZ4QLP" : "VZ8HRW";
  std::memcpy(p.data() + 8, callsign, 6);
  p[14] = static_cast<std::uint8_t>(0x80 | ((i / 37) % 64));
  p[15] = static_cast<std::uint8_t>(170 + (i / 50) % 40);
  // Because 7 is odd, any 256 consecutive indices give every byte value once, 0xC0 and 0xDB
  // included.
  p[16] = static_cast<std::uint8_t>((i * 7) % 256);  // passes 0xC0 and 0xDB
  p[17] = static_cast<std::uint8_t>(90 + (i / 3) % 80);
  p[18] = static_cast<std::uint8_t>(i % 50 == 0 ? 0xC0 : 40 + i % 30);
  p[19] = static_cast<std::uint8_t>(i % 70 == 0 ? 0xDB : 60 + i % 25);
  p[20] = static_cast<std::uint8_t>(18 + (i / 200) % 12);
  // A negative value wraps modulo 256 when cast, e.g. index 0 gives -10, stored as 246.
  p[21] = static_cast<std::uint8_t>(static_cast<int>((i / 150) % 30) - 10);
  p[22] = static_cast<std::uint8_t>(i % 90 == 0 ? 0xDB : 5 + (i / 400) % 20);  // 0xDB is -37 C
  return p;
}

std::string ReceptionTime(int index) {
  // Steps are 10 s, so the seconds digit is always 0. Index 3 gives 28830 s, i.e. 08:00:30; index
  // 5760 reaches 86400 s and rolls to the next day at 00:00:00.
  const long seconds = kFirstSecond + 10L * index;
  long year = 0;
  int month = 0, day = 0;
  CivilFromDays(kFirstDay + seconds / 86400, year, month, day);
  const long sod = seconds % 86400;
  char text[96];
  std::snprintf(text, sizeof text, "%04ld-%02d-%02d %02ld:%02ld:%02ld", year, month, day, sod / 3600,
                sod / 60 % 60, sod % 60);
  return text;
}

std::string KissLog(int beacons) {
  std::mt19937 random(20260314);
  std::string out;
  // 80 bytes per beacon is only a capacity estimate; the string still grows if it is exceeded.
  out.reserve(static_cast<std::size_t>(beacons) * 80);
  std::vector<std::uint8_t> frame;
  for (int i = 0; i < beacons; ++i) {
    const std::string time = ReceptionTime(i);
    // Each frame starts with type byte 0x00; StuffKissFrame escapes and delimits the rest.
    frame.assign(1, 0x00);
    frame.insert(frame.end(), time.begin(), time.end());
    out += StuffKissFrame(frame);
    const std::vector<std::uint8_t> payload = BeaconPayload(i);
    frame.assign(1, 0x00);
    frame.insert(frame.end(), payload.begin(), payload.end());
    out += StuffKissFrame(frame);
    if (i % 8 == 7) {
      frame.assign(1, 0x10);
      // random() % 181 spans 0..180, so lengths run from 40 to 220 bytes.
      const auto length = 40 + random() % 181;
      for (std::uint32_t k = 0; k < length; ++k) frame.push_back(static_cast<std::uint8_t>(random()));
      out += StuffKissFrame(frame);
    }
  }
  return out;
}

std::string KissStream(std::size_t bytes) {
  const std::string log = KissLog(10000);
  std::string out;
  out.reserve(bytes + log.size());
  while (out.size() < bytes) out += log;
  return out;
}

std::string HexDumpLog(int dumps) {
  std::string out;
  out.reserve(static_cast<std::size_t>(dumps) * 220);
  for (int i = 0; i < dumps; ++i) {
    std::vector<std::uint8_t> pdu = BeaconPayload(i);
    // The 23 payload bytes plus this byte make the 24 bytes that the two hex lines split 16 + 8.
    pdu.push_back(static_cast<std::uint8_t>(i * 31));  // the byte after the payload
    out += "******* DEBUG PRINT PDU ********\n";
    out += ReceptionTime(i);
    out += "\npdu_length = 24\ncontents =\n";
    out += HexLine(0x00, pdu.data(), 16);
    out += '\n';
    out += HexLine(0x10, pdu.data() + 16, 8);
    out += "\n************************************\n";
  }
  return out;
}

// Written in pieces, so that making it takes little memory itself. Passes of 400 beacons;
// each station's frames of a pass stand together, the stations one after the other, so
// times go back at every station's start; a station hears a beacon a few seconds after
// another. Every sixteenth line is a frame that is no beacon.
void WriteDownload(const std::filesystem::path& path, std::size_t bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  std::size_t written = 0;
  std::string piece;
  std::uint32_t random = 20260314;
  const auto next = [&random] { return random = random * 1664525u + 1013904223u; };
  constexpr int kPass = 400;
  // Only whole passes are written, so the file can end up to one pass's piece beyond bytes.
  for (int first = 0; written < bytes; first += kPass) {
    piece.clear();
    for (int station = 0; station < 3; ++station) {
      for (int i = first; i < first + kPass; ++i) {
        // Every beacon is heard by the first station, half of them by a second, a quarter by a third.
        const std::uint32_t heard = static_cast<std::uint32_t>(i) * 2654435761u >> 30;
        if (station == 1 && heard < 2) continue;
        if (station == 2 && heard < 3) continue;
        std::string time = ReceptionTime(i);
        // Character 18 is the last seconds digit, always '0' here, so the stations get 0, 2 and 4
        // s.
        time[18] = static_cast<char>('0' + station * 2 + (time[18] - '0') % 2);  // a few seconds apart
        piece += time;
        piece += '|';
        const std::vector<std::uint8_t> payload = BeaconPayload(i);
        AppendHex(piece, payload.data(), payload.size());
        piece += "\r\n";
        // A non-beacon line follows a beacon line only when the generator's value is divisible by
        // 16, so the count varies; its length of 30..119 fits other[120].
        if (next() % 16 == 0) {
          std::uint8_t other[120];
          const std::size_t length = 30 + next() % 90;
          for (std::size_t k = 0; k < length; ++k) other[k] = static_cast<std::uint8_t>(next() >> 24);
          piece += time;
          piece += '|';
          AppendHex(piece, other, length);
          piece += "\r\n";
        }
      }
    }
    if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
      throw std::runtime_error("cannot write " + path.string());
    }
    written += piece.size();
  }
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file || std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::size_t ScanFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  // Static, so the 1 MiB buffer is allocated once and reused by every call.
  static std::vector<char> chunk(1 << 20);
  std::size_t found = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (n == 0) break;
    const char* p = chunk.data();
    const char* const end = p + n;
    // memchr compares 0xC0 as an unsigned char, so each 0xC0 byte is counted; p steps past each
    // match so the search moves on. An empty file returns 0.
    while ((p = static_cast<const char*>(std::memchr(p, 0xC0, static_cast<std::size_t>(end - p)))) != nullptr) {
      ++found;
      ++p;
    }
  }
  return found;
}

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Timings::Median() const {
  if (seconds.empty()) return 0.0;
  // Sorts a copy, so the recorded order stays unchanged. With {3,1,4,2}, mid is 2 and the result
  // is (2+3)/2 = 2.5. An empty list gives 0, which row printers skip.
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t mid = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
}

Timings& Figure(const std::string& name) {
  static std::map<std::string, Timings> figures;
  // operator[] creates an empty Timings for a new name; std::map nodes do not move, so returned
  // references stay valid.
  return figures[name];
}

void PrintRow(std::string_view figure, std::string_view value, std::string_view limit,
              std::string_view target, double ratio, bool ok) {
  // string_view need not be null-terminated, so each field is printed with an explicit length.
  std::printf("row\t%.*s\t%.*s\t%.*s\t%.*s\t%s\t%s\n", static_cast<int>(figure.size()), figure.data(),
              static_cast<int>(value.size()), value.data(), static_cast<int>(limit.size()), limit.data(),
              static_cast<int>(target.size()), target.data(), Fixed(ratio, 2).c_str(), ok ? "OK" : "MISSED");
  std::fflush(stdout);
}

std::string Fixed(double value, int decimals) {
  char text[64];
  // Rounds to the given decimals, e.g. Fixed(16.0, 0) gives "16" and Fixed(2.345, 1) gives "2.3".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace bt::bench
