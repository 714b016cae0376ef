// Reception times of the frame downloads.
#include "core/date_time.h"
#include "input/satnogs_parts.h"

namespace bt {

using namespace satnogs;

std::size_t ParseSatnogsTime(std::string_view text, SatnogsTime& time) {
  if (text.size() < 19) return 0;
  const char* t = text.data();
  // "YYYY-MM-", "DD HH:MM" and "HH:MM:SS", eight characters at a time: every line has a
  // time to read.
  const std::uint64_t date = LoadLittle64(t), middle = LoadLittle64(t + 8), clock = LoadLittle64(t + 11);
  if (!Matches(date, kDate) || !Matches(middle, kMiddle) || !Matches(clock, kClock) || (t[10] != ' ' && t[10] != 'T')) {
    return 0;
  }
  const std::uint64_t datePairs = DigitPairs(date), middlePairs = DigitPairs(middle);
  const int year = static_cast<int>(ByteAt(datePairs, 0) * 100 + ByteAt(datePairs, 2));
  const int month = static_cast<int>(ByteAt(datePairs, 5)), day = static_cast<int>(ByteAt(middlePairs, 0));
  const int hour = static_cast<int>(ByteAt(middlePairs, 3)), minute = static_cast<int>(ByteAt(middlePairs, 6));
  const int second = static_cast<int>(ByteAt(DigitPairs(clock), 6));
  if (!IsCalendarTime({year, month, day, hour, minute, second})) {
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

std::string SatnogsTimeText(SatnogsTime time) { return DateTimeText(SatnogsMillis(time)); }

std::int64_t SatnogsMillis(SatnogsTime time) {
  const CivilTime civil{static_cast<int>(time >> 26 & 0x3FFF), static_cast<int>(time >> 22 & 0x0F),
                        static_cast<int>(time >> 17 & 0x1F), static_cast<int>(time >> 12 & 0x1F),
                        static_cast<int>(time >> 6 & 0x3F), static_cast<int>(time & 0x3F)};
  return SecondsSinceEpoch(civil) * 1000;
}

}  // namespace bt
