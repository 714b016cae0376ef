// Orbital element sets in the two-line form (TLE), with or without a name line before
// them, several to a file; and the choice of the set to use for a satellite at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bt::orbit {

struct ElementSet {
  std::string name;         // the name line of a three-line set, trimmed; empty for two lines
  int norad = 0;            // catalogue number (the letter form "A0001" reads as 100001)
  char classification = 'U';
  std::string designator;   // international designator, trimmed
  int epochYear = 2000;     // four digits: two-digit years below 57 are 20xx
  double epochDay = 1.0;    // day of the year and its fraction, 1.0 = 1 January 0h UTC
  // The epoch as a Julian date in two parts, for precision: whole days ending at 0h UTC
  // (x.5) and the fraction of the day.
  double epochJdWhole = 2451544.5;
  double epochJdFraction = 0.0;
  std::int64_t epochUtcMillis = 0;  // UTC milliseconds since 1970, rounded
  double meanMotionDot = 0.0;       // rev/day^2, first derivative over two, as written
  double meanMotionDdot = 0.0;      // rev/day^3, second derivative over six
  double bstar = 0.0;               // drag term, 1/earth radii
  double inclinationDeg = 0.0;
  double raanDeg = 0.0;             // right ascension of the ascending node
  double eccentricity = 0.0;
  double argPerigeeDeg = 0.0;
  double meanAnomalyDeg = 0.0;
  double meanMotion = 0.0;          // rev/day
  int elementNumber = 0;
  int revolutionNumber = 0;
  int firstLine = 0;                // line number (from 1) of the set's first line in its text

  double EpochJulianDate() const { return epochJdWhole + epochJdFraction; }
};

struct ElementFile {
  std::vector<ElementSet> sets;
  // One note per skipped set: "line N: reason".
  std::vector<std::string> notes;
};

struct ElementReadOptions {
  // Off only for element sets made to exercise a propagator's error paths, whose lines
  // were edited without a new checksum.
  bool checkChecksums = true;
};

// Reads every set in text. Blank lines and lines starting with '#' are passed over.
// A line 1 must be followed by its line 2; a line that is neither (and stands before a
// line 1) is taken as the next set's name. Columns past 69 are ignored.
ElementFile ParseElementSets(std::string_view text, const ElementReadOptions& options = {});

// Reads the file at path; false with a reason in error when it cannot be read.
bool ReadElementFile(const std::string& path, ElementFile& file, std::string& error,
                     const ElementReadOptions& options = {});

// The checksum digit a line 1 or 2 should carry in column 69: the sum of its digits in
// columns 1-68, each '-' counting 1, modulo 10.
int ElementLineChecksum(std::string_view line);

// The set of that satellite whose epoch is nearest to the time (UTC milliseconds); the
// later one when two are as near. Null when the satellite has none.
const ElementSet* NearestElementSet(std::span<const ElementSet> sets, int norad, std::int64_t utcMillis);

// The Julian date of a UTC millisecond time.
double JulianDateOfMillis(std::int64_t utcMillis);
inline constexpr double kJulianDateOf1970 = 2440587.5;

}  // namespace bt::orbit
