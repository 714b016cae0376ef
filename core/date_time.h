// The reception time's text form "YYYY-MM-DD HH:MM:SS" (UTC) and the civil calendar
// behind it, for every reader that meets or writes one: KISS time frames, live arrival
// times, frame downloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bt {

inline constexpr std::size_t kDateTimeChars = 19;

// Whether the 19 characters at text have the form: digits where the form has them, '-',
// ' ' and ':' between. The values are not checked. Eight characters are tested at a time.
bool IsDateTimeText(const char* text);
// The same, one character at a time: the rule as it reads.
bool IsDateTimeTextPlain(std::string_view text);

struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

int DaysInMonth(int year, int month);
// Month 1-12, day within its month, hour 0-23, minute and second 0-59; any year 0-9999.
bool IsCalendarTime(const CivilTime& time);
// Reads the 19 characters of text as the form (with 'T' in place of the blank where
// allowT) and a real calendar time. False, leaving time alone, otherwise.
bool ReadDateTime(std::string_view text, CivilTime& time, bool allowT = false);

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);
// Seconds since 1970-01-01 00:00:00 UTC.
std::int64_t SecondsSinceEpoch(const CivilTime& time);

// Writes the form of the time that many seconds after 1970 began into the 19 characters
// at out. False, writing nothing, for a time past the year 9999: its text would outgrow
// the form.
bool WriteDateTime(std::int64_t secondsSinceEpoch, char* out);

// "YYYY-MM-DD HH:MM:SS" of a time in milliseconds since 1970 (UTC), the part of a second
// dropped: the one writer of the form for every time held as a number. Empty past the
// year 9999 or before the year 0.
std::string DateTimeText(std::int64_t msSinceEpoch);

// The system clock: milliseconds since 1970 (UTC).
std::int64_t UtcNowMs();

// The time a record's reception time text begins with, as seconds since 1970 (UTC): the
// form's 19 characters ('T' allowed in place of the blank), whatever follows them (a text
// log's time line may go on with fractions or a zone). None when the text does not begin
// with a calendar time in the form.
std::optional<std::int64_t> ReceptionSeconds(std::string_view rxTime);
// ISO 8601 in UTC with a "Z": "2019-05-12T10:20:30Z"; empty past the year 9999.
std::string IsoUtcText(std::int64_t secondsSinceEpoch);

}  // namespace bt
