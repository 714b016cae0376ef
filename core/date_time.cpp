/*
 * Reads, checks and writes the fixed 19-character UTC time form, and converts civil dates to and
 * from days since 1970. Parsing copies the first 19 characters, checks their shape, turns the
 * digit groups into a CivilTime and checks that against the calendar. Writing splits seconds into
 * days and the second of the day and puts digits back in the same places. Both directions use
 * floor division, so times before 1970 land on the right day.
 */
#include "core/date_time.h"

#include <chrono>

#include <array>

#include "core/byte_order.h"

namespace bt {
namespace {

// A 'd' marks a digit position, and every other character must appear as it is; IsDateTimeText
// builds its word masks from this same text.
constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";

int Number(const char* digits, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (digits[i] - '0');
  return value;
}

}  // namespace

bool IsDateTimeText(const char* text) {
  // Three overlapping eight-byte words: characters 0..7, 8..15 and 11..18. In each, a
  // digit's byte has 3 as its high nibble and stays below 0x40 plus 6; a separator's is
  // itself.
  struct WordTest {
    // Per word: mask and want test the high nibbles and the separators, and add with addMask tests
    // that each digit byte lies in 0x30..0x39.
    std::uint64_t mask = 0, want = 0, add = 0, addMask = 0;
  };
  static constexpr std::array<std::size_t, 3> kAt = {0, 8, 11};
  static constexpr auto kTests = [] {
    std::array<WordTest, 3> tests{};
    for (std::size_t w = 0; w < 3; ++w) {
      for (std::size_t b = 0; b < 8; ++b) {
        const char c = kForm[kAt[w] + b];
        const auto shift = static_cast<unsigned>(8 * b);
        const bool digit = c == 'd';
        tests[w].mask |= std::uint64_t{digit ? 0xF0u : 0xFFu} << shift;
        tests[w].want |= std::uint64_t{digit ? 0x30u : static_cast<unsigned char>(c)} << shift;
        tests[w].add |= std::uint64_t{digit ? 0x06u : 0u} << shift;
        tests[w].addMask |= std::uint64_t{digit ? 0xF0u : 0u} << shift;
      }
    }
    return tests;
  }();
  bool ok = true;
  // Worked: ':' is 0x3A and passes the nibble test, but 0x3A + 6 is 0x40 with high nibble 4, so it
  // fails where a digit is wanted; '9' gives 0x3F and passes.
  for (std::size_t w = 0; w < 3; ++w) {
    // Reads 19 bytes from text in all, so the caller must have that many readable.
    const std::uint64_t word = byte_order::LoadLittle64(text + kAt[w]);
    const WordTest& t = kTests[w];
    // Once the high nibbles are right, adding 6 carries out of no byte.
    ok = ok && (word & t.mask) == t.want && ((word + t.add) & t.addMask) == (t.want & t.addMask);
  }
  return ok;
}

bool IsDateTimeTextPlain(std::string_view text) {
  if (text.size() < kDateTimeChars) return false;
  for (std::size_t i = 0; i < kDateTimeChars; ++i) {
    const bool ok = kForm[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == kForm[i];
    if (!ok) return false;
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
}

bool IsCalendarTime(const CivilTime& t) {
  // The month is checked before DaysInMonth in the && chain, so an out-of-range month never
  // indexes its table.
  return t.year >= 0 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59;
}

bool ReadDateTime(std::string_view text, CivilTime& time, bool allowT) {
  if (text.size() < kDateTimeChars) return false;
  std::array<char, kDateTimeChars> form{};
  text.copy(form.data(), kDateTimeChars);
  // The 'T' is replaced in the local copy, so the caller's text is untouched.
  if (allowT && form[10] == 'T') form[10] = ' ';
  if (!IsDateTimeTextPlain(std::string_view(form.data(), form.size()))) return false;
  const char* t = form.data();
  const CivilTime read{Number(t, 4), Number(t + 5, 2), Number(t + 8, 2), Number(t + 11, 2), Number(t + 14, 2),
                       Number(t + 17, 2)};
  if (!IsCalendarTime(read)) return false;
  time = read;
  return true;
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts February's leap day at the end of a year; January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Floor division for negative years; an era is 400 years, or 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is what the steps above give for 1970-01-01, so that date comes out as day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days counted within the era to find the year of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

std::int64_t SecondsSinceEpoch(const CivilTime& t) {
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
         t.hour * 3600 + t.minute * 60 + t.second;
}

bool WriteDateTime(std::int64_t seconds, char* out) {
  // Floor division: -1 s gives day -1 and second 86399 of it, that is 1969-12-31 23:59:59.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  // Checked before any character is written, so out stays untouched on failure.
  if (year < 0 || year > 9999) return false;
  const auto sod = static_cast<unsigned>(seconds - days * 86400);
  const auto put = [&out](unsigned value, int digits, char after) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    out += digits;
    if (after != '\0') *out++ = after;
  };
  put(static_cast<unsigned>(year), 4, '-');
  put(month, 2, '-');
  put(day, 2, ' ');
  put(sod / 3600, 2, ':');
  put(sod / 60 % 60, 2, ':');
  put(sod % 60, 2, '\0');
  return true;
}

std::optional<std::int64_t> ReceptionSeconds(std::string_view rxTime) {
  CivilTime time;
  if (!ReadDateTime(rxTime.substr(0, kDateTimeChars), time, true)) return std::nullopt;
  return SecondsSinceEpoch(time);
}

std::string IsoUtcText(std::int64_t secondsSinceEpoch) {
  char text[kDateTimeChars + 1];
  if (!WriteDateTime(secondsSinceEpoch, text)) return {};
  // Index 10 holds the blank between date and time; index 19 lies past the written form and takes
  // the Z, giving 20 characters with no terminator.
  text[10] = 'T';
  text[kDateTimeChars] = 'Z';
  return std::string(text, sizeof text);
}

std::string DateTimeText(std::int64_t msSinceEpoch) {
  // Rounds toward the earlier second: -1 ms gives -1 s.
  const std::int64_t seconds = msSinceEpoch >= 0 ? msSinceEpoch / 1000 : (msSinceEpoch - 999) / 1000;
  char text[kDateTimeChars];
  if (!WriteDateTime(seconds, text)) return {};
  return std::string(text, sizeof text);
}

std::int64_t UtcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace bt
