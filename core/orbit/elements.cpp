#include "core/orbit/elements.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/date_time.h"

namespace bt::orbit {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Columns first..last, counted from 1 as element set descriptions count them.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t last) {
  // ReadLines calls this only after checking that both lines hold at least 69 characters, enough
  // for every column it asks for.
  return line.substr(first - 1, last - first + 1);
}

std::optional<double> ReadDecimal(std::string_view field) {
  field = Trim(field);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  // "-.00000084" and ".00008885" are written without the leading zero.
  std::string text;
  text.reserve(field.size() + 1);
  if (field.front() == '-') {
    text += '-';
    field.remove_prefix(1);
  }
  // from_chars rejects a leading point, so a zero is put before it: "-.00000084" becomes
  // "-0.00000084".
  if (!field.empty() && field.front() == '.') text += '0';
  text.append(field);
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> ReadWhole(std::string_view field, bool blankIsZero) {
  field = Trim(field);
  // blankIsZero lets optional numbers, such as the element and revolution numbers, read as 0 when
  // blank.
  if (field.empty()) return blankIsZero ? std::optional<int>(0) : std::nullopt;
  int value = 0;
  const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
  if (result.ec != std::errc() || result.ptr != field.data() + field.size()) return std::nullopt;
  return value;
}

// "-11606-4" is -0.11606e-4: a signed mantissa with its decimal point assumed in front
// and a signed power of ten. Blank reads as zero.
std::optional<double> ReadAssumedDecimal(std::string_view field) {
  field = Trim(field);
  if (field.empty()) return 0.0;
  bool negative = false;
  if (field.front() == '-' || field.front() == '+') {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  // At least one mantissa digit plus the exponent's sign and digit are needed.
  if (field.size() < 3) return std::nullopt;
  const char exponentSign = field[field.size() - 2];
  if (exponentSign != '-' && exponentSign != '+') return std::nullopt;
  const std::string_view mantissa = Trim(field.substr(0, field.size() - 2));
  const char exponentDigit = field.back();
  if (mantissa.empty() || exponentDigit < '0' || exponentDigit > '9') return std::nullopt;
  for (const char c : mantissa) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::optional<double> fraction = ReadDecimal("0." + std::string(mantissa));
  if (!fraction) return std::nullopt;
  const int exponent = (exponentSign == '-' ? -1 : 1) * (exponentDigit - '0');
  // " 34123-3" gives a mantissa of 0.34123 and an exponent of -3, so 0.00034123.
  const double value = *fraction * std::pow(10.0, exponent);
  return negative ? -value : value;
}

// Five characters: digits, or a letter (not I or O) for the ten-thousands above 99999.
std::optional<int> ReadCatalogueNumber(std::string_view field) {
  const std::string_view trimmed = Trim(field);
  if (trimmed.empty()) return std::nullopt;
  if (field.size() == 5 && field[0] >= 'A' && field[0] <= 'Z' && field[0] != 'I' && field[0] != 'O') {
    int letter = field[0] - 'A';
    if (field[0] > 'I') --letter;
    if (field[0] > 'O') --letter;
    const std::optional<int> rest = ReadWhole(field.substr(1), false);
    if (!rest || *rest < 0 || field.substr(1).find(' ') != std::string_view::npos) return std::nullopt;
    return (10 + letter) * 10000 + *rest;
  }
  const std::optional<int> number = ReadWhole(trimmed, false);
  if (!number || *number < 0) return std::nullopt;
  return number;
}

struct Line {
  std::string_view text;
  int number = 0;
};

bool IsSetLine(std::string_view text, char which) {
  return text.size() >= 2 && text[0] == which && text[1] == ' ';
}

// Fills set from its two lines; the reason when a field cannot be read.
std::optional<std::string> ReadLines(std::string_view one, std::string_view two, const ElementReadOptions& options,
                                     ElementSet& set) {
  if (one.size() < 69) return "line 1 of an element set is shorter than 69 characters";
  if (two.size() < 69) return "line 2 of an element set is shorter than 69 characters";
  if (options.checkChecksums) {
    // The check digit is column 69; a non-digit there gives a value outside 0..9 and never
    // matches.
    if (one[68] - '0' != ElementLineChecksum(one)) return "wrong checksum";
    if (two[68] - '0' != ElementLineChecksum(two)) return "wrong checksum";
  }
  const std::optional<int> number1 = ReadCatalogueNumber(Columns(one, 3, 7));
  const std::optional<int> number2 = ReadCatalogueNumber(Columns(two, 3, 7));
  if (!number1 || !number2) return "unreadable catalogue number";
  if (*number1 != *number2) return "lines 1 and 2 name different satellites";
  set.norad = *number1;
  set.classification = one[7];
  set.designator = std::string(Trim(Columns(one, 10, 17)));

  // The day and its fraction are read apart, so that the fraction keeps every digit.
  const std::optional<int> year = ReadWhole(Columns(one, 19, 20), false);
  const std::string_view dayText = Trim(Columns(one, 21, 32));
  const std::size_t point = dayText.find('.');
  const std::optional<int> wholeDay = ReadWhole(dayText.substr(0, point), false);
  std::optional<double> fraction = 0.0;
  if (point != std::string_view::npos) {
    const std::string_view digits = dayText.substr(point + 1);
    bool digitsOnly = true;
    for (const char c : digits) digitsOnly = digitsOnly && c >= '0' && c <= '9';
    // The fraction is read apart from the day, so "123.456" gives day 123 and fraction 0.456
    // rather than one double for the whole; a point with no digits after it reads as a whole day.
    fraction = !digitsOnly ? std::nullopt : digits.empty() ? std::optional<double>(0.0) : ReadDecimal("0." + std::string(digits));
  }
  if (!year || *year < 0 || !wholeDay || *wholeDay < 1 || *wholeDay > 366 || !fraction) return "unreadable epoch";
  // Two-digit years 57 to 99 are the 1900s, 00 to 56 the 2000s.
  set.epochYear = *year < 57 ? 2000 + *year : 1900 + *year;
  set.epochDay = *wholeDay + *fraction;
  const std::int64_t yearStart = DaysFromCivil(set.epochYear, 1, 1);
  // The Julian date is kept as two parts, the days up to the epoch's date and that day's fraction.
  // Day 1 is the year's first day, so day 32.5 of 2024 is noon on February 1.
  set.epochJdWhole = kJulianDateOf1970 + static_cast<double>(yearStart + *wholeDay - 1);
  set.epochJdFraction = *fraction;
  // Milliseconds since 1970: whole days times 86,400,000 plus the fraction's share, rounded to the
  // nearest millisecond.
  set.epochUtcMillis = (yearStart + *wholeDay - 1) * 86'400'000 + std::llround(*fraction * 86'400'000.0);

  const std::optional<double> ndot = ReadDecimal(Columns(one, 34, 43));
  const std::optional<double> nddot = ReadAssumedDecimal(Columns(one, 45, 52));
  const std::optional<double> bstar = ReadAssumedDecimal(Columns(one, 54, 61));
  const std::optional<int> elementNumber = ReadWhole(Columns(one, 65, 68), true);
  if (!ndot || !nddot || !bstar || !elementNumber) return "unreadable field in line 1";
  set.meanMotionDot = *ndot;
  set.meanMotionDdot = *nddot;
  set.bstar = *bstar;
  set.elementNumber = *elementNumber;

  const std::optional<double> inclination = ReadDecimal(Columns(two, 9, 16));
  const std::optional<double> raan = ReadDecimal(Columns(two, 18, 25));
  const std::string_view eccentricityDigits = Trim(Columns(two, 27, 33));
  const std::optional<double> argPerigee = ReadDecimal(Columns(two, 35, 42));
  const std::optional<double> meanAnomaly = ReadDecimal(Columns(two, 44, 51));
  const std::optional<double> meanMotion = ReadDecimal(Columns(two, 53, 63));
  const std::optional<int> revolution = ReadWhole(Columns(two, 64, 68), true);
  // The eccentricity has an assumed leading point and must be digits only: "0001234" reads as
  // 0.0001234.
  bool digitsOnly = !eccentricityDigits.empty();
  for (const char c : eccentricityDigits) digitsOnly = digitsOnly && c >= '0' && c <= '9';
  const std::optional<double> eccentricity =
      digitsOnly ? ReadDecimal("0." + std::string(eccentricityDigits)) : std::nullopt;
  if (!inclination || !raan || !eccentricity || !argPerigee || !meanAnomaly || !meanMotion || !revolution) {
    return "unreadable field in line 2";
  }
  set.inclinationDeg = *inclination;
  set.raanDeg = *raan;
  set.eccentricity = *eccentricity;
  set.argPerigeeDeg = *argPerigee;
  set.meanAnomalyDeg = *meanAnomaly;
  set.meanMotion = *meanMotion;
  set.revolutionNumber = *revolution;
  return std::nullopt;
}

}  // namespace

// Over the first 68 columns each digit adds its value, each minus adds one and any other character
// adds nothing; the check digit is the sum modulo 10.
int ElementLineChecksum(std::string_view line) {
  int sum = 0;
  for (std::size_t i = 0; i < 68 && i < line.size(); ++i) {
    const char c = line[i];
    if (c >= '0' && c <= '9') sum += c - '0';
    if (c == '-') sum += 1;
  }
  return sum % 10;
}

ElementFile ParseElementSets(std::string_view text, const ElementReadOptions& options) {
  std::vector<Line> lines;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // number counts every line, skipped ones included, so notes point at the text's own lines.
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (Trim(line).empty() || line.front() == '#') continue;
    lines.push_back({line, number});
  }

  ElementFile file;
  const Line* name = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (IsSetLine(line.text, '1')) {
      const bool hasTwo = i + 1 < lines.size() && IsSetLine(lines[i + 1].text, '2');
      const int first = name ? name->number : line.number;
      if (!hasTwo) {
        file.notes.push_back("line " + std::to_string(line.number) + ": line 1 of an element set without its line 2");
        // The name goes with the broken set and never passes to a later one.
        name = nullptr;
        continue;
      }
      ElementSet set;
      set.firstLine = first;
      if (name) set.name = std::string(Trim(name->text));
      if (const std::optional<std::string> reason = ReadLines(line.text, lines[i + 1].text, options, set)) {
        // The line the fault is in: line 2 when line 1 reads.
        int at = line.number;
        if (*reason == "wrong checksum" && (!options.checkChecksums || line.text[68] - '0' == ElementLineChecksum(line.text))) {
          at = lines[i + 1].number;
        }
        if (reason->find("line 2") != std::string::npos) at = lines[i + 1].number;
        file.notes.push_back("line " + std::to_string(at) + ": " + *reason);
      } else {
        file.sets.push_back(std::move(set));
      }
      name = nullptr;
      ++i;
    } else if (IsSetLine(line.text, '2')) {
      file.notes.push_back("line " + std::to_string(line.number) + ": line 2 of an element set without its line 1");
      name = nullptr;
    } else {
      // Of two non-set lines in a row only the later can be a name, so the earlier is noted.
      if (name) file.notes.push_back("line " + std::to_string(name->number) + ": not part of an element set");
      name = &line;
    }
  }
  // A name at the end with no set after it is noted too.
  if (name) file.notes.push_back("line " + std::to_string(name->number) + ": not part of an element set");
  return file;
}

bool ReadElementFile(const std::string& path, ElementFile& file, std::string& error, const ElementReadOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  // Only bad() counts as a failed read; an empty file gives an empty ElementFile.
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  file = ParseElementSets(content.str(), options);
  return true;
}

const ElementSet* NearestElementSet(std::span<const ElementSet> sets, int norad, std::int64_t utcMillis) {
  const ElementSet* best = nullptr;
  std::int64_t bestDistance = 0;
  for (const ElementSet& set : sets) {
    if (set.norad != norad) continue;
    const std::int64_t distance =
        set.epochUtcMillis > utcMillis ? set.epochUtcMillis - utcMillis : utcMillis - set.epochUtcMillis;
    // Sets of other satellites are skipped; of two sets equally far from the time the later epoch
    // wins, so a set an hour after it beats one an hour before.
    if (!best || distance < bestDistance || (distance == bestDistance && set.epochUtcMillis > best->epochUtcMillis)) {
      best = &set;
      bestDistance = distance;
    }
  }
  return best;
}

double JulianDateOfMillis(std::int64_t utcMillis) {
  // At 86,400,000 ms per day, 43,200,000 ms gives half a day past kJulianDateOf1970.
  return kJulianDateOf1970 + static_cast<double>(utcMillis) / 86'400'000.0;
}

}  // namespace bt::orbit
